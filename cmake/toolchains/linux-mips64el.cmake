# 64-bit little-endian MIPS Linux, n64 (Debian's mips64el), run under qemu-user.
set(hello_title "64-bit little-endian MIPS Linux")
set(triple mips64el-linux-gnuabi64)
set(CMAKE_SYSTEM_PROCESSOR mips64el)
set(qemu qemu-mips64el)
# The oldest CPU its programs are built for: MIPS64 release 2, Debian's
# baseline.
set(qemu_cpu MIPS64R2-generic)
set(musl_triplet mips64el-linux-musl)
set(musl_arch mips64)
set(musl_install "apt-get install musl-dev:mips64el")
set(hello_deb_arch mips64el)
set(hello_rpm_arch "")
set(hello_pacman_arch "")
set(hello_oci_platform linux/mips64le)
set(hello_startup_syscalls 5)
set(hello_glibc_static_pie OFF)
set(hello_harden_flags "")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
