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
# exactly the program's treatment; hello_program() adds what belongs to the
# program file itself.

include(CheckLinkerFlag)

option(HELLO_WARNINGS_AS_ERRORS "Fail the build on any compiler warning" ${HELLO_DEVELOPER})
option(HELLO_STRIP "Strip symbols from the linked program" OFF)
# Start-up is all the program does, and a static link skips the dynamic
# loader's work; distributions that want shared libraries can turn it off.
check_linker_flag(CXX -static HELLO_CAN_LINK_STATIC)
option(HELLO_STATIC "Link the program statically" ${HELLO_CAN_LINK_STATIC})
option(HELLO_PIE "Build a position-independent program (static-pie when static)" ON)
option(HELLO_HARDEN "Harden the program: RELRO, stack protector, CET, ..." ON)
set(HELLO_SANITIZE "" CACHE STRING
  "Sanitizers to build with, as for -fsanitize= (address,undefined)")

set(HELLO_64BIT OFF)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(HELLO_64BIT ON)
endif()

# GCC's base, for MinGW and ELF alike: no exceptions, no RTTI, only the
# code that is reached, no path of the building machine.
set(gnu_compile_options -Wall -Wextra -Wpedantic
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>
  -ffunction-sections -fdata-sections
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}/= -ffile-prefix-map=${PROJECT_BINARY_DIR}/=
  $<$<BOOL:${HELLO_WARNINGS_AS_ERRORS}>:-Werror>)

add_library(hello_flags INTERFACE)
target_compile_features(hello_flags INTERFACE cxx_std_17)

if(MSVC)
  # Written for a Visual Studio generator on Windows; untested here.
  target_compile_options(hello_flags INTERFACE /W4 /permissive- /GS-
    $<$<COMPILE_LANGUAGE:CXX>:/GR- /EHs-c->
    $<$<BOOL:${HELLO_WARNINGS_AS_ERRORS}>:/WX>)
  # Without a C runtime nothing supplies the stack-cookie check
  # (__security_check_cookie), hence /GS- above; the Debug build's
  # run-time checks need that runtime too.
  foreach(lang C CXX)
    string(REGEX REPLACE "/RTC[1csu]+" "" CMAKE_${lang}_FLAGS_DEBUG "${CMAKE_${lang}_FLAGS_DEBUG}")
  endforeach()

elseif(MINGW)
  # DEP and ASLR (high-entropy on 64-bit) are asked for, not assumed; the
  # header gets no time stamp, so the same source gives the same bytes.
  target_compile_options(hello_flags INTERFACE ${gnu_compile_options})
  target_link_options(hello_flags INTERFACE -Wl,--gc-sections
    -Wl,--nxcompat -Wl,--dynamicbase -Wl,--no-insert-timestamp
    $<$<BOOL:${HELLO_64BIT}>:-Wl,--high-entropy-va>)
  if(NOT HELLO_64BIT)
    # 32-bit Windows unwinds by its own handler chain, never by tables.
    target_compile_options(hello_flags INTERFACE -fno-asynchronous-unwind-tables)
  endif()

else()
  # ELF with GCC or Clang.
  target_compile_options(hello_flags INTERFACE ${gnu_compile_options})
  target_link_options(hello_flags INTERFACE -Wl,--gc-sections)

  if(HELLO_SANITIZE AND HELLO_STATIC)
    # The sanitizers' runtimes are shared libraries: a static link builds a
    # program that crashes at start.
    message(NOTICE "HELLO_SANITIZE needs dynamic linking: HELLO_STATIC is turned off")
    set(HELLO_STATIC OFF)
  endif()
  if(HELLO_PIE AND HELLO_STATIC)
    # Some C libraries ship no static-pie start file (rcrt1.o).
    check_linker_flag(CXX -static-pie HELLO_CAN_LINK_STATIC_PIE)
    if(NOT HELLO_CAN_LINK_STATIC_PIE)
      message(FATAL_ERROR "This toolchain cannot link a static-pie program. "
        "Choose -DHELLO_PIE=OFF for a static one, or -DHELLO_STATIC=OFF for a dynamic PIE.")
    endif()
  endif()
  if(HELLO_PIE)
    target_compile_options(hello_flags INTERFACE -fPIE)
    target_link_options(hello_flags INTERFACE
      $<IF:$<BOOL:${HELLO_STATIC}>,-static-pie,-pie>)
  else()
    target_compile_options(hello_flags INTERFACE -fno-pie)
    target_link_options(hello_flags INTERFACE -no-pie $<$<BOOL:${HELLO_STATIC}>:-static>)
  endif()
  if(HELLO_HARDEN)
    # The program has no buffer today; whatever code needs these later gets
    # them without anyone having to remember.
    target_compile_options(hello_flags INTERFACE -fstack-protector-strong
      -fstack-clash-protection -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|i.86")
      target_compile_options(hello_flags INTERFACE -fcf-protection=full)
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64")
      target_compile_options(hello_flags INTERFACE -mbranch-protection=standard)
    endif()
    target_link_options(hello_flags INTERFACE -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)
  endif()
  if(HELLO_SANITIZE)
    target_compile_options(hello_flags INTERFACE -fsanitize=${HELLO_SANITIZE}
      -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(hello_flags INTERFACE -fsanitize=${HELLO_SANITIZE})
  endif()
endif()

# A Windows program of ours carries no C runtime: its own entry calls main,
# then ExitProcess, and KERNEL32 is the only library it links.
function(hello_windows_startup target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/startup/windows.c)
  set_target_properties(${target} PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
  target_link_libraries(${target} PRIVATE kernel32)
  if(MSVC)
    target_link_options(${target} PRIVATE /ENTRY:hello_start /NODEFAULTLIB /SUBSYSTEM:CONSOLE)
  else()
    # 32-bit C names carry a leading underscore in the object file.
    set(entry hello_start)
    if(NOT HELLO_64BIT)
      set(entry _hello_start)
    endif()
    target_link_options(${target} PRIVATE -nostdlib -Wl,--entry=${entry})
  endif()
endfunction()

# What belongs to the program file itself, beyond hello_flags.
function(hello_program target)
  target_link_libraries(${target} PRIVATE hello_flags)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  if(WIN32)
    hello_windows_startup(${target})
    configure_file(${PROJECT_SOURCE_DIR}/src/hello.rc.in hello.rc @ONLY)
    target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/hello.rc)
  endif()
  if(HELLO_STRIP AND NOT MSVC)
    target_link_options(${target} PRIVATE -s)
  endif()
  if(NOT WIN32 AND CMAKE_OBJCOPY)
    # The compilers' ident notes say nothing a user needs; Debian's own
    # tools drop them from what they package, and so do we.
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:${target}>
      VERBATIM)
  endif()
endfunction()
