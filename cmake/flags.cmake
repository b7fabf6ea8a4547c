# How the program is compiled and linked: one complete block per toolchain
# family. Which option applies where:
#
#   option                     ELF (GCC)   MinGW   MSVC   WASI   UEFI
#   HELLO_WARNINGS_AS_ERRORS   yes         yes     yes    yes    yes
#   HELLO_STRIP                yes         yes     no (the linker keeps symbols apart, in the .pdb)
#   HELLO_STATIC               yes         -       -      - (always)
#   HELLO_PIE                  yes         -       -      -   (a PE image always has ASLR and relocations)
#   HELLO_HARDEN               yes         -       -      stack protector (DEP and ASLR are always asked for)
#   HELLO_SANITIZE             yes         -       -      -
#
# A UEFI image has no symbols to strip and takes none of the rest: the
# firmware gives it no C runtime to check a stack or report to. Nor does
# a DOS program, which holds no symbols and runs in real mode.
#
# The options themselves, and what they come to (hello_static, ...), are
# in options.cmake.
#
# hello_flags carries the flags, so that the hardening probe in tests/ gets
# exactly the program's treatment; cmake/program.cmake adds what belongs to
# the program file itself.

# GCC's base, for MinGW and ELF alike: no exceptions, no RTTI, only the
# code that is reached, no path of the building machine. Every compiler
# that takes GCC's options takes the first line; the rest the ELF branch
# asks of its toolchain.
set(gnu_compile_options
    -Wall -Wextra -Wpedantic $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>
    $<$<BOOL:${hello_werror}>:-Werror>)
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
  target_compile_options(
    hello_flags
    INTERFACE /W4 /permissive- /GS- /Zl /Gy /Gw $<$<COMPILE_LANGUAGE:CXX>:/GR- /EHs-c->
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
  target_link_options(hello_flags INTERFACE /NXCOMPAT /DYNAMICBASE /OPT:REF /OPT:ICF
                      /MANIFEST:NO $<IF:$<BOOL:${hello_64bit}>,/HIGHENTROPYVA,/SAFESEH>)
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
  target_link_options(hello_flags INTERFACE -Wl,--gc-sections -Wl,--nxcompat
                      -Wl,--dynamicbase $<$<BOOL:${hello_64bit}>:-Wl,--high-entropy-va>)
  set(hello_no_timestamp -Wl,--no-insert-timestamp)
  if(NOT hello_64bit)
    # 32-bit Windows unwinds by its own handler chain, never by tables.
    target_compile_options(hello_flags INTERFACE -fno-asynchronous-unwind-tables)
  endif()

elseif(CMAKE_SYSTEM_NAME STREQUAL "UEFI")
  # A PE image for the firmware, with clang and lld-link, and no library at
  # all. lld-link keeps only what is reached, and asks for DEP and ASLR
  # unless told not to. No stack protector: its check and its cookie would
  # come from a C runtime. The header gets no time, so the same source
  # gives the same bytes.
  target_compile_options(hello_flags INTERFACE ${gnu_compile_options} ${gnu_sections}
                                               ${gnu_prefix_maps})
  target_link_options(hello_flags INTERFACE -Wl,/subsystem:efi_application
                      -Wl,/timestamp:0)

elseif(CMAKE_SYSTEM_NAME STREQUAL "DOS")
  # A .COM image for DOS, from GCC with -m16 and no library at all: the
  # start-up and the linker script are the program's own (program.cmake).
  # No hardening applies: real mode has no protection to ask for.
  target_compile_options(hello_flags INTERFACE ${gnu_compile_options} ${gnu_sections}
                                               ${gnu_prefix_maps})
  target_compile_definitions(hello_flags INTERFACE HELLO_DOS)
  target_link_options(hello_flags INTERFACE -Wl,--gc-sections -Wl,--build-id=none)
  set(HELLO_LINKER_MAP ON)

elseif(CMAKE_SYSTEM_NAME STREQUAL "WASI")
  # WebAssembly, with clang and wasm-ld. A module's code lies outside the
  # memory it can address, so that code can be neither written nor run as
  # data, and there is no address to randomise or table to make read-only:
  # PIE, RELRO and a non-executable stack have nothing to ask for. Every
  # module is static. wasm-ld keeps what is reached and writes the map.
  target_compile_options(hello_flags INTERFACE ${gnu_compile_options} ${gnu_sections}
                                               ${gnu_prefix_maps})
  target_link_options(hello_flags INTERFACE -Wl,--gc-sections)
  set(HELLO_LINKER_MAP ON)
  if(HELLO_HARDEN)
    # The shadow stack is in linear memory, where an overrun would go
    # unseen without it.
    hello_flag(COMPILE -fstack-protector-strong)
  endif()

else()
  # ELF with GCC or Clang, and whatever linker the system has: each option
  # beyond a plain build is asked of the toolchain (hello_flag above).
  target_compile_options(hello_flags INTERFACE ${gnu_compile_options})
  hello_flag(COMPILE ${gnu_sections})
  hello_flag(COMPILE ${gnu_prefix_maps} PROBE -ffile-prefix-map=/a=/b)
  hello_flag(LINK -Wl,--gc-sections)
  if(NOT HELLO_CAN_LINK_STATIC)
    list(APPEND hello_left_out -static) # so HELLO_STATIC is off
  endif()
  # The link map names what the linker took, for the packages' notices.
  # Probed with a name of its own, written in the probe's own folder: -Wl,
  # splits its argument at commas, which a build folder's path may hold.
  check_linker_flag(CXX -Wl,-Map=probe.map HELLO_LINKER_MAP)
  if(NOT HELLO_LINKER_MAP)
    list(APPEND hello_left_out -Wl,-Map)
  endif()

  if(hello_pie)
    hello_flag(COMPILE -fPIE)
    if(hello_static)
      hello_flag(LINK -static-pie)
    else()
      hello_flag(LINK -pie)
    endif()
  else()
    hello_flag(COMPILE -fno-pie)
    hello_flag(LINK -no-pie)
    if(hello_static)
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
    set(hello_fortify 0)
    foreach(flag IN LISTS given)
      if(flag MATCHES "^-U")
        set(hello_fortify 0)
      elseif(flag MATCHES "=([0-9]+)$")
        set(hello_fortify ${CMAKE_MATCH_1})
      else()
        set(hello_fortify 1)
      endif()
    endforeach()
    if(hello_fortify LESS 2)
      set(hello_fortify 2)
      target_compile_options(hello_flags INTERFACE -U_FORTIFY_SOURCE
                                                   -D_FORTIFY_SOURCE=2)
    endif()
    # The target's own: its toolchain file names them. A native build
    # takes the first control-flow protection its compiler knows.
    if(DEFINED hello_harden_flags)
      if(hello_harden_flags)
        hello_flag(COMPILE ${hello_harden_flags})
      endif()
    else()
      foreach(flag -fcf-protection=full -mbranch-protection=standard)
        string(MAKE_C_IDENTIFIER "HELLO_TAKES_${flag}" takes)
        check_cxx_compiler_flag(${flag} ${takes})
        if(${takes})
          target_compile_options(hello_flags INTERFACE ${flag})
          break()
        endif()
      endforeach()
    endif()
    hello_flag(LINK -Wl,-z,relro)
    hello_flag(LINK -Wl,-z,now)
    hello_flag(LINK -Wl,-z,noexecstack)
  endif()
  if(HELLO_SANITIZE)
    target_compile_options(
      hello_flags INTERFACE -fsanitize=${HELLO_SANITIZE} -fno-sanitize-recover=all
                            -fno-omit-frame-pointer)
    target_link_options(hello_flags INTERFACE -fsanitize=${HELLO_SANITIZE})
  endif()
endif()

if(hello_left_out)
  list(JOIN hello_left_out " " left_out)
  if(HELLO_DEVELOPER)
    message(
      FATAL_ERROR "This toolchain rejects ${left_out}, which a preset's build needs")
  endif()
  message(NOTICE
          "This toolchain rejects ${left_out}: the program is built without them")
endif()
