# 32-bit x86 Linux (Debian's i386): an x86-64 kernel runs it itself.
set(triple i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(qemu "")
set(musl_triplet i386-linux-musl)
set(musl_install "apt-get install musl-dev:i386")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
