# 32-bit big-endian MIPS Release 6 Linux, run under qemu-user as a
# MIPS32 R6 CPU.
set(hello_title "32-bit big-endian MIPS Release 6 Linux")
set(triple mipsisa32r6-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR mipsisa32r6)
set(qemu qemu-mips)
set(qemu_cpu mips32r6-generic)
set(musl_triplet mipsisa32r6-linux-musl)
set(musl_arch mips)
set(musl_install "bash .ci/musl cmake/toolchains/linux-mipsr6.cmake")
# No Debian archive builds mipsr6: no .deb.
set(hello_deb_arch "")
set(hello_arch_without_deb mipsr6)
set(hello_rpm_arch "")
set(hello_oci_platform "")
set(hello_startup_syscalls 5)
set(hello_glibc_static_pie OFF)
set(hello_harden_flags "")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
