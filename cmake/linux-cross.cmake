# Shared part of the Linux cross toolchains, for Debian's g++-<triple>
# packages. The caller sets triple, CMAKE_SYSTEM_PROCESSOR and qemu (the
# qemu-user program that runs the target's code, or nothing where the host
# runs it itself).
set(CMAKE_SYSTEM_NAME Linux)

find_program(CMAKE_CXX_COMPILER NAMES ${triple}-g++)
if(NOT CMAKE_CXX_COMPILER)
  message(FATAL_ERROR "${triple}-g++ not found: apt-get install g++-${triple}")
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
