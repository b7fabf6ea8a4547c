# 64-bit ARM Linux (Debian's arm64), run under qemu-user.
set(triple aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(qemu qemu-aarch64)
set(musl_triplet aarch64-linux-musl)
set(musl_install "apt-get install musl-dev:arm64")
# GCC's own link line has this erratum fix, which the musl specs replace.
set(musl_link "--fix-cortex-a53-843419")
set(hello_deb_arch arm64)
set(hello_rpm_arch aarch64)
set(hello_startup_syscalls 4)
set(hello_glibc_static_pie ON)
set(hello_harden_flags -mbranch-protection=standard)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
