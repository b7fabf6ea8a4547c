# 64-bit RISC-V Linux (Debian's riscv64), run under qemu-user.
set(hello_title "64-bit RISC-V Linux")
set(triple riscv64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(qemu qemu-riscv64)
# The oldest CPU its programs are built for: RV64GC, Debian's riscv64
# baseline: qemu's generic rv64.
set(qemu_cpu rv64)
set(musl_triplet riscv64-linux-musl)
# Debian 12 builds no musl-dev for riscv64, but its musl source package
# builds for it: .ci/musl does that.
set(musl_install "bash .ci/musl cmake/toolchains/linux-riscv64.cmake")
set(hello_deb_arch riscv64)
set(hello_rpm_arch riscv64)
set(hello_pacman_arch riscv64)
set(hello_oci_platform linux/riscv64)
set(hello_startup_syscalls 4)
set(hello_glibc_static_pie OFF)
set(hello_harden_flags "")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
