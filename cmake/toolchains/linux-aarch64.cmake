# 64-bit ARM Linux (Debian's arm64), run under qemu-user.
set(hello_title "64-bit ARM Linux")
set(triple aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(qemu qemu-aarch64)
# The oldest CPU its programs are built for: ARMv8.0-A, Debian's arm64
# baseline: qemu's Cortex-A53.
set(qemu_cpu cortex-a53)
set(musl_triplet aarch64-linux-musl)
set(musl_install "apt-get install musl-dev:arm64")
# GCC's own link line has this erratum fix, which the musl specs replace.
set(musl_link "--fix-cortex-a53-843419")
set(hello_deb_arch arm64)
set(hello_rpm_arch aarch64)
set(hello_pacman_arch aarch64)
set(hello_oci_platform linux/arm64/v8)
set(hello_startup_syscalls 4)
set(hello_glibc_static_pie ON)
set(hello_harden_flags -mbranch-protection=standard)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
