# 64-bit big-endian MIPS Linux, n64, run under qemu-user.
set(hello_title "64-bit big-endian MIPS Linux")
set(triple mips64-linux-gnuabi64)
set(CMAKE_SYSTEM_PROCESSOR mips64)
set(qemu qemu-mips64)
# The oldest CPU its programs are built for: MIPS64 release 2, Debian's
# baseline.
set(qemu_cpu MIPS64R2-generic)
set(musl_triplet mips64-linux-musl)
set(musl_install "bash .ci/musl cmake/toolchains/linux-mips64.cmake")
# No Debian archive builds mips64: no .deb.
set(hello_deb_arch "")
set(hello_arch_without_deb mips64)
set(hello_rpm_arch "")
set(hello_pacman_arch "")
set(hello_oci_platform linux/mips64)
set(hello_startup_syscalls 5)
set(hello_glibc_static_pie OFF)
set(hello_harden_flags "")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
