# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu; the
# tests run the program under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(triple aarch64-linux-gnu)

find_program(CMAKE_CXX_COMPILER NAMES ${triple}-g++)
if(NOT CMAKE_CXX_COMPILER)
  message(FATAL_ERROR "${triple}-g++ not found: apt-get install g++-${triple}")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# -L lets qemu find the target's loader and libraries if the build is
# dynamic; a static build does not need it.
find_program(HELLO_QEMU NAMES qemu-aarch64 qemu-aarch64-static)
if(NOT HELLO_QEMU)
  set(HELLO_QEMU qemu-aarch64)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${HELLO_QEMU} -L /usr/${triple})
