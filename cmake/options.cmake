# The build's options, each declared here alone, and what they come to.
# Names: an option, and the cache entry that a check or find_program
# leaves, is upper case (HELLO_...); a value the build works out is lower
# case (hello_...), and the lower-case values below are what the rest of
# the build reads.
# (HELLO_HOMEPAGE_URL is declared in CMakeLists.txt, which project() needs
# it in.) Which option applies to which toolchain is in flags.cmake.

# A plain configure is a consumer's build: no tests, no Python, and a new
# compiler's warning fails nothing. The presets turn developer mode on.
option(HELLO_DEVELOPER "Developer mode: warnings are errors, and the tests are built"
       OFF)
option(
  HELLO_SOURCE_CHECKS
  "Also test the sources themselves: lint, reproducibility, faulty greeters (one preset is enough)"
  OFF)
if(HELLO_SOURCE_CHECKS AND NOT HELLO_DEVELOPER)
  message(
    FATAL_ERROR "HELLO_SOURCE_CHECKS=ON adds tests, which only developer mode builds: "
                "add -DHELLO_DEVELOPER=ON")
endif()
# Empty follows HELLO_DEVELOPER, also when that changes in a build folder.
set(HELLO_WARNINGS_AS_ERRORS
    ""
    CACHE
      STRING
      "Fail the build on any compiler warning: ON, OFF, or empty to follow HELLO_DEVELOPER"
)
option(HELLO_STRIP "Strip symbols from the linked program" OFF)
# Start-up is all the program does, and a static link skips the dynamic
# loader's work; distributions that want shared libraries can turn it off.
include(CheckLinkerFlag)
check_linker_flag(CXX -static HELLO_CAN_LINK_STATIC)
option(HELLO_STATIC "Link the program statically" ${HELLO_CAN_LINK_STATIC})
option(HELLO_PIE "Build a position-independent program (static-pie when static)" ON)
option(HELLO_HARDEN "Harden the program: RELRO, stack protector, CET, ..." ON)
set(HELLO_LIBC
    ""
    CACHE
      STRING
      "The C library the program links, where the toolchain offers a choice (the Linux cross toolchains): musl or glibc; empty: the toolchain's own"
)
set(HELLO_SANITIZE ""
    CACHE STRING "Sanitizers to build with, as for -fsanitize= (address,undefined)")
# Whoever packages the program puts their own name and address here.
set(HELLO_MAINTAINER "The hello developers <hello@example.org>"
    CACHE STRING "Maintainer of the packages: Name <address>")
# The packages' notices come from the link map (packaging/notices.py, with
# Python and dpkg). In a developer's build they are part of the build, so
# that the packaging and the tests only read them; otherwise the package
# target has them built.
option(HELLO_NOTICES
       "Decide the packages' notices as part of the build (needs Python and dpkg)"
       ${HELLO_DEVELOPER})
# The presets whose packages a release ships say so (CMakePresets.json).
option(HELLO_SHIPPED "This build's packages are the ones a release ships" OFF)
# Nothing ships that was not run here.
if(HELLO_SHIPPED AND hello_no_runner)
  message(
    FATAL_ERROR
      "HELLO_SHIPPED is on, but nothing on this machine runs this target's "
      "programs (${hello_no_runner}), so its tests cannot run them: a release "
      "cannot ship it. Its preset inherits linux-cross alone, not shipped.")
endif()

# What they come to.
set(hello_werror "${HELLO_WARNINGS_AS_ERRORS}")
if("${hello_werror}" STREQUAL "")
  set(hello_werror ${HELLO_DEVELOPER})
endif()

set(hello_64bit OFF)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(hello_64bit ON)
endif()
# The Windows width, as the tests and the packages name it: x86 or x64.
set(hello_windows_width "")
if(WIN32)
  set(hello_windows_width x86)
  if(hello_64bit)
    set(hello_windows_width x64)
  endif()
endif()

# The C library: the toolchain file's (cmake/toolchains/), or for a native
# build, glibc or whatever else the compiler has. A Windows program links
# none.
if(WIN32)
  set(hello_libc none)
elseif(NOT hello_libc)
  include(CheckCXXSourceCompiles)
  check_cxx_source_compiles(
    "#include <features.h>\n#ifndef __GLIBC__\n#error\n#endif\nint main() { return 0; }"
    HELLO_HAS_GLIBC)
  set(hello_libc native)
  if(HELLO_HAS_GLIBC)
    set(hello_libc glibc)
  endif()
endif()
if(HELLO_LIBC AND NOT HELLO_LIBC STREQUAL hello_libc)
  message(
    FATAL_ERROR "HELLO_LIBC is '${HELLO_LIBC}', but this toolchain links ${hello_libc}")
endif()

set(hello_static ${HELLO_STATIC})
set(hello_pie ${HELLO_PIE})
if(CMAKE_SYSTEM_NAME MATCHES "^(WASI|UEFI|DOS)$")
  # One module or image, linked whole: a UEFI image is always relocatable,
  # and a module or a .COM program has no addresses to randomise.
  set(hello_static ON)
  set(hello_pie OFF)
elseif(NOT WIN32)
  if(HELLO_SANITIZE AND hello_static)
    # The sanitizers' runtimes are shared libraries: a static link builds a
    # program that crashes at start.
    message(NOTICE "HELLO_SANITIZE needs dynamic linking: HELLO_STATIC is turned off")
    set(hello_static OFF)
  endif()
  if(hello_pie AND hello_static AND hello_no_static_pie)
    # The toolchain file knows why this target cannot have it.
    message(NOTICE "No static-pie here: ${hello_no_static_pie}. "
            "The program is static, not position-independent.")
    set(hello_pie OFF)
  elseif(hello_pie AND hello_static)
    # Some C libraries ship no static-pie start file (rcrt1.o).
    check_linker_flag(CXX -static-pie HELLO_CAN_LINK_STATIC_PIE)
    if(NOT HELLO_CAN_LINK_STATIC_PIE AND HELLO_DEVELOPER)
      message(
        FATAL_ERROR
          "This toolchain cannot link a static-pie program. "
          "Choose -DHELLO_PIE=OFF for a static one, or -DHELLO_STATIC=OFF for a dynamic PIE."
      )
    elseif(NOT HELLO_CAN_LINK_STATIC_PIE)
      message(NOTICE "This toolchain cannot link a static-pie program: "
              "the program is static, not position-independent (-DHELLO_PIE=OFF)")
      set(hello_pie OFF)
    endif()
  endif()
endif()
