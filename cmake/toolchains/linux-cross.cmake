# Shared part of the Linux cross toolchains, for Debian's g++-<triple>
# packages. The caller sets triple, CMAKE_SYSTEM_PROCESSOR, qemu (the
# qemu-user program that runs the target's code, or nothing where the host
# runs it itself), musl_triplet and musl_install, and musl_link if the
# target needs one (see musl.cmake).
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
if(qemu)
  find_program(HELLO_QEMU NAMES ${qemu} ${qemu}-static)
  if(NOT HELLO_QEMU)
    set(HELLO_QEMU ${qemu})
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HELLO_QEMU} -L /usr/${triple})
endif()

# musl: the program starts faster from a tenth of the size or less.
# -DHELLO_LIBC=glibc builds against glibc instead (the benchmark does, to
# compare).
set(HELLO_LIBC musl CACHE STRING "The C library the program links: musl or glibc")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HELLO_LIBC)
if(HELLO_LIBC STREQUAL "musl")
  include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
elseif(NOT HELLO_LIBC STREQUAL "glibc")
  message(FATAL_ERROR "HELLO_LIBC is '${HELLO_LIBC}': musl or glibc")
endif()
