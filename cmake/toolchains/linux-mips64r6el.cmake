# 64-bit little-endian MIPS Release 6 Linux, n64, run under qemu-user as
# an I6400.
set(hello_title "64-bit little-endian MIPS Release 6 Linux")
set(triple mipsisa64r6el-linux-gnuabi64)
set(CMAKE_SYSTEM_PROCESSOR mipsisa64r6el)
set(qemu qemu-mips64el)
set(qemu_cpu I6400)
set(musl_triplet mipsisa64r6el-linux-musl)
set(musl_arch mips64)
set(musl_install "bash .ci/musl cmake/toolchains/linux-mips64r6el.cmake")
# No Debian archive builds mips64r6el: no .deb.
set(hello_deb_arch "")
set(hello_arch_without_deb mips64r6el)
set(hello_rpm_arch "")
set(hello_oci_platform "")
set(hello_startup_syscalls 5)
set(hello_glibc_static_pie OFF)
set(hello_harden_flags "")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
