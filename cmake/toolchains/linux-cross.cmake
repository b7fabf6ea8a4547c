# Shared part of the Linux cross toolchains, for Debian's g++-<triple>
# packages. Each target's file states its facts, and nothing else in the
# build decides them by the target's name:
#   hello_title              what it is, as its preset's name begins
#   triple, CMAKE_SYSTEM_PROCESSOR   the GNU triple and the processor
#   qemu                     the qemu-user program that runs the target's
#                            code, or nothing where the host runs it itself
#   hello_no_runner          why nothing on this machine runs the target's
#                            code, where nothing does: its run suites skip
#                            saying so, and no release may ship it
#   qemu_cpu                 the qemu model nearest the oldest CPU the
#                            target's programs are built for (its comment says
#                            which), that every emulated run uses; unset only
#                            where qemu-user cannot emulate that CPU
#   musl_triplet, musl_install, musl_arch, musl_link   see musl.cmake
#   hello_deb_arch, hello_rpm_arch   the packages' architecture names: Debian's
#                            and rpm's, or empty where no such package is made:
#                            a .deb where Debian or its ports build the
#                            architecture, an .rpm where an RPM distribution
#                            ships it
#   hello_pacman_arch        pacman's name for it, or empty: an Arch Linux
#                            package where Arch or one of its ports builds
#                            the architecture
#   hello_arch_without_deb   Debian's name for the architecture where no .deb
#                            is made: the notices' table and dpkg's record
#                            of its musl name it so
#   hello_oci_platform       the container image's platform, os/arch[/variant]
#                            as OCI names it, or empty: not in the image
#   hello_startup_syscalls   the calls a musl run makes, as the tests can
#                            count them: execve, rt_sigprocmask, write,
#                            exit_group, musl's set_tid_address, and where
#                            a call sets the thread pointer (x86, MIPS,
#                            m68k), that call, and where one reads it back
#                            (m68k), that one; qemu's log shows no execve
#   hello_glibc_static_pie   whether glibc has a static-pie start file here
#   hello_no_static_pie      why a musl program cannot be static-pie here,
#                            where it cannot: it is plain static then
#   hello_harden_flags       the target's own hardening flags (HELLO_HARDEN)
set(CMAKE_SYSTEM_NAME Linux)
include(${CMAKE_CURRENT_LIST_DIR}/missing.cmake)

find_program(CMAKE_CXX_COMPILER NAMES ${triple}-g++)
if(NOT CMAKE_CXX_COMPILER)
  hello_missing(${triple}-g++ "apt-get install g++-${triple}")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# -L lets qemu find the target's loader and libraries if the build is
# dynamic; a static build does not need it. Left as a bare name when qemu is
# absent, so the tests say what is missing.
if(qemu AND NOT hello_no_runner)
  find_program(HELLO_QEMU NAMES ${qemu} ${qemu}-static)
  if(NOT HELLO_QEMU)
    set(HELLO_QEMU ${qemu})
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HELLO_QEMU})
  if(qemu_cpu)
    list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -cpu ${qemu_cpu})
  endif()
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -L /usr/${triple})
  set(hello_emulator_kind qemu)
endif()

# musl by default: the program starts faster from a tenth of the size or
# less. -DHELLO_LIBC=glibc builds against glibc instead (the benchmark
# does, to compare).
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HELLO_LIBC)
if("${HELLO_LIBC}" STREQUAL "" OR HELLO_LIBC STREQUAL "musl")
  include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
elseif(HELLO_LIBC STREQUAL "glibc")
  set(hello_libc glibc)
else()
  message(FATAL_ERROR "HELLO_LIBC is '${HELLO_LIBC}': musl or glibc")
endif()
