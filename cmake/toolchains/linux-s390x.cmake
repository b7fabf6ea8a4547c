# 64-bit big-endian IBM Z Linux (Debian's s390x), run under qemu-user.
set(triple s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(qemu qemu-s390x)
set(musl_triplet s390x-linux-musl)
set(musl_install "apt-get install musl-dev:s390x")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
