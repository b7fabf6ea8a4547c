# 32-bit ARM Linux with hard float (Debian's armhf), run under qemu-user.
set(triple arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(qemu qemu-arm)
set(musl_triplet arm-linux-musleabihf)
set(musl_install "apt-get install musl-dev:armhf")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
