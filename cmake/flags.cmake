# How the program is compiled and linked: the options, then one complete
# block per toolchain family. Which option applies where:
#
#   option                     ELF (GCC)   MinGW   MSVC
#   HELLO_WARNINGS_AS_ERRORS   yes         yes     yes
#   HELLO_STRIP                yes         yes     no (the linker keeps symbols apart, in the .pdb)
#   HELLO_STATIC               yes         -       -   (a Windows build links only KERNEL32)
#   HELLO_PIE                  yes         -       -   (a PE image always has ASLR and relocations)
#   HELLO_HARDEN               yes         -       -   (DEP and ASLR are always asked for)
#   HELLO_SANITIZE             yes         -       -
#
# hello_flags carries the flags, so that the hardening probe in tests/ gets
# exactly the program's treatment; cmake/program.cmake adds what belongs to
# the program file itself.

include(CheckLinkerFlag)

# Empty follows HELLO_DEVELOPER, also when that changes in a build folder.
set(HELLO_WARNINGS_AS_ERRORS "" CACHE STRING
  "Fail the build on any compiler warning: ON, OFF, or empty to follow HELLO_DEVELOPER")
set(hello_werror "${HELLO_WARNINGS_AS_ERRORS}")
if("${hello_werror}" STREQUAL "")
  set(hello_werror ${HELLO_DEVELOPER})
endif()
option(HELLO_STRIP "Strip symbols from the linked program" OFF)
# Start-up is all the program does, and a static link skips the dynamic
# loader's work; distributions that want shared libraries can turn it off.
check_linker_flag(CXX -static HELLO_CAN_LINK_STATIC)
option(HELLO_STATIC "Link the program statically" ${HELLO_CAN_LINK_STATIC})
option(HELLO_PIE "Build a position-independent program (static-pie when static)" ON)
option(HELLO_HARDEN "Harden the program: RELRO, stack protector, CET, ..." ON)
# Set by the toolchain files that choose one; the tests expect what it has.
set(HELLO_LIBC "" CACHE STRING "The C library the program links: musl or glibc (empty: the toolchain's own)")
set(HELLO_SANITIZE "" CACHE STRING
  "Sanitizers to build with, as for -fsanitize= (address,undefined)")

set(HELLO_64BIT OFF)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(HELLO_64BIT ON)
endif()

# GCC's base, for MinGW and ELF alike: no exceptions, no RTTI, only the
# code that is reached, no path of the building machine. Every compiler
# that takes GCC's options takes the first line; the rest the ELF branch
# asks of its toolchain.
set(gnu_compile_options -Wall -Wextra -Wpedantic
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti> $<$<BOOL:${hello_werror}>:-Werror>)
set(gnu_sections -ffunction-sections -fdata-sections)
set(gnu_prefix_maps -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
  -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)

add_library(hello_flags INTERFACE)
target_compile_features(hello_flags INTERFACE cxx_std_17)

# hello_flag(COMPILE|LINK flag... [PROBE flag]): the flags go to hello_flags
# if the toolchain takes them (PROBE: what to try instead, for a flag that
# names a path). What it rejects is left out, and hello_left_out says so:
# a preset's build (developer mode) stops on it, a user's plain build goes
# on without it.
include(CheckCXXCompilerFlag)
set(hello_left_out "")
function(hello_flag kind)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PROBE" "")
  set(probe "${arg_PROBE}")
  if(NOT probe)
    string(JOIN " " probe ${arg_UNPARSED_ARGUMENTS})
  endif()
  string(MAKE_C_IDENTIFIER "HELLO_TAKES_${probe}" takes)
  if(kind STREQUAL "LINK")
    check_linker_flag(CXX "${probe}" ${takes})
  else()
    check_cxx_compiler_flag("${probe}" ${takes})
  endif()
  if(${takes} AND kind STREQUAL "LINK")
    target_link_options(hello_flags INTERFACE ${arg_UNPARSED_ARGUMENTS})
  elseif(${takes})
    target_compile_options(hello_flags INTERFACE ${arg_UNPARSED_ARGUMENTS})
  else()
    set(hello_left_out ${hello_left_out} ${probe} PARENT_SCOPE)
  endif()
endfunction()

if(MSVC)
  # cl.exe or clang-cl, with link.exe or lld-link. No C runtime: its
  # stack-cookie check (__security_check_cookie) is missing, hence /GS-, and
  # so is what the Debug build's run-time checks call. /Zl names no C
  # runtime library in the objects, and the program links KERNEL32 alone,
  # not CMake's usual list of SDK libraries. /Gy /Gw let the linker drop
  # what is never reached, as -ffunction-sections does for GCC.
  target_compile_options(hello_flags INTERFACE /W4 /permissive- /GS- /Zl /Gy /Gw
    $<$<COMPILE_LANGUAGE:CXX>:/GR- /EHs-c->
    $<$<BOOL:${hello_werror}>:/WX>)
  set(CMAKE_MSVC_RUNTIME_LIBRARY "")
  # cl.exe warns (D9025) when a flag overrides CMake's defaults (/EHsc,
  # /GR): those are dropped rather than overridden, and so are the run-time
  # checks (/RTC1) of the Debug build.
  foreach(flags CMAKE_C_FLAGS CMAKE_CXX_FLAGS CMAKE_C_FLAGS_DEBUG CMAKE_CXX_FLAGS_DEBUG)
    separate_arguments(words NATIVE_COMMAND "${${flags}}")
    list(FILTER words EXCLUDE REGEX "^/(EHsc|GR|RTC[1csu]+)$")
    list(JOIN words " " ${flags})
  endforeach()
  set(CMAKE_C_STANDARD_LIBRARIES "")
  set(CMAKE_CXX_STANDARD_LIBRARIES "")
  # DEP and ASLR (high-entropy on 64-bit) are asked for, not assumed, and
  # SafeSEH on 32-bit. No manifest, like the MinGW program: the program
  # asks for nothing one could grant.
  target_link_options(hello_flags INTERFACE /NXCOMPAT /DYNAMICBASE /OPT:REF /OPT:ICF /MANIFEST:NO
    $<IF:$<BOOL:${HELLO_64BIT}>,/HIGHENTROPYVA,/SAFESEH>)
  # Where the linker would write the time: lld-link writes 0, link.exe a
  # hash of the image.
  if(CMAKE_LINKER MATCHES "lld-link")
    set(hello_no_timestamp /timestamp:0)
  else()
    set(hello_no_timestamp /Brepro)
  endif()

elseif(MINGW)
  # MinGW's linker is GNU ld (or lld in its MinGW mode): its options need
  # no asking. DEP and ASLR (high-entropy on 64-bit) are asked for, not
  # assumed.
  target_compile_options(hello_flags INTERFACE ${gnu_compile_options} ${gnu_sections}
    ${gnu_prefix_maps})
  set(HELLO_LINKER_MAP ON)
  target_link_options(hello_flags INTERFACE -Wl,--gc-sections
    -Wl,--nxcompat -Wl,--dynamicbase
    $<$<BOOL:${HELLO_64BIT}>:-Wl,--high-entropy-va>)
  set(hello_no_timestamp -Wl,--no-insert-timestamp)
  if(NOT HELLO_64BIT)
    # 32-bit Windows unwinds by its own handler chain, never by tables.
    target_compile_options(hello_flags INTERFACE -fno-asynchronous-unwind-tables)
  endif()

else()
  # ELF with GCC or Clang, and whatever linker the system has: each option
  # beyond a plain build is asked of the toolchain (hello_flag above).
  target_compile_options(hello_flags INTERFACE ${gnu_compile_options})
  hello_flag(COMPILE ${gnu_sections})
  hello_flag(COMPILE ${gnu_prefix_maps} PROBE -ffile-prefix-map=/a=/b)
  hello_flag(LINK -Wl,--gc-sections)
  if(NOT HELLO_CAN_LINK_STATIC)
    list(APPEND hello_left_out -static)  # so HELLO_STATIC is off
  endif()
  # The link map names what the linker took, for the packages' notices.
  check_linker_flag(CXX -Wl,-Map=${PROJECT_BINARY_DIR}/probe.map HELLO_LINKER_MAP)
  if(NOT HELLO_LINKER_MAP)
    list(APPEND hello_left_out -Wl,-Map)
  endif()

  if(HELLO_SANITIZE AND HELLO_STATIC)
    # The sanitizers' runtimes are shared libraries: a static link builds a
    # program that crashes at start.
    message(NOTICE "HELLO_SANITIZE needs dynamic linking: HELLO_STATIC is turned off")
    set(HELLO_STATIC OFF)
  endif()
  if(HELLO_PIE AND HELLO_STATIC)
    # Some C libraries ship no static-pie start file (rcrt1.o).
    check_linker_flag(CXX -static-pie HELLO_CAN_LINK_STATIC_PIE)
    if(NOT HELLO_CAN_LINK_STATIC_PIE AND HELLO_DEVELOPER)
      message(FATAL_ERROR "This toolchain cannot link a static-pie program. "
        "Choose -DHELLO_PIE=OFF for a static one, or -DHELLO_STATIC=OFF for a dynamic PIE.")
    elseif(NOT HELLO_CAN_LINK_STATIC_PIE)
      message(NOTICE "This toolchain cannot link a static-pie program: "
        "the program is static, not position-independent (-DHELLO_PIE=OFF)")
      set(HELLO_PIE OFF)
    endif()
  endif()
  if(HELLO_PIE)
    hello_flag(COMPILE -fPIE)
    if(HELLO_STATIC)
      hello_flag(LINK -static-pie)
    else()
      hello_flag(LINK -pie)
    endif()
  else()
    hello_flag(COMPILE -fno-pie)
    hello_flag(LINK -no-pie)
    if(HELLO_STATIC)
      hello_flag(LINK -static)
    endif()
  endif()
  if(HELLO_HARDEN)
    # The program has no buffer today; whatever code needs these later gets
    # them without anyone having to remember.
    hello_flag(COMPILE -fstack-protector-strong)
    hello_flag(COMPILE -fstack-clash-protection)
    # Checked copies at level 2 at least: a higher level from the user's
    # or distribution's flags (the last one given counts) is kept.
    string(TOUPPER "${CMAKE_BUILD_TYPE}" type)
    string(REGEX MATCHALL "-[DU] ?_FORTIFY_SOURCE(=[0-9]*)?" given
      "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${type}}")
    set(HELLO_FORTIFY 0)
    foreach(flag IN LISTS given)
      if(flag MATCHES "^-U")
        set(HELLO_FORTIFY 0)
      elseif(flag MATCHES "=([0-9]+)$")
        set(HELLO_FORTIFY ${CMAKE_MATCH_1})
      else()
        set(HELLO_FORTIFY 1)
      endif()
    endforeach()
    if(HELLO_FORTIFY LESS 2)
      set(HELLO_FORTIFY 2)
      target_compile_options(hello_flags INTERFACE -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
    endif()
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|i.86")
      hello_flag(COMPILE -fcf-protection=full)
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64")
      hello_flag(COMPILE -mbranch-protection=standard)
    endif()
    hello_flag(LINK -Wl,-z,relro)
    hello_flag(LINK -Wl,-z,now)
    hello_flag(LINK -Wl,-z,noexecstack)
  endif()
  if(HELLO_SANITIZE)
    target_compile_options(hello_flags INTERFACE -fsanitize=${HELLO_SANITIZE}
      -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(hello_flags INTERFACE -fsanitize=${HELLO_SANITIZE})
  endif()
endif()

if(hello_left_out)
  list(JOIN hello_left_out " " left_out)
  if(HELLO_DEVELOPER)
    message(FATAL_ERROR "This toolchain rejects ${left_out}, which a preset's build needs")
  endif()
  message(NOTICE "This toolchain rejects ${left_out}: the program is built without them")
endif()
