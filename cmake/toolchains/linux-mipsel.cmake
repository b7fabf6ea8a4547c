# 32-bit little-endian MIPS Linux (Debian's mipsel), run under qemu-user.
set(hello_title "32-bit little-endian MIPS Linux")
set(triple mipsel-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(qemu qemu-mipsel)
# The oldest CPU its programs are built for: MIPS32 release 2 with an FPU,
# Debian's baseline: qemu's 24Kf.
set(qemu_cpu 24Kf)
set(musl_triplet mipsel-linux-musl)
set(musl_arch mips)
set(musl_install "apt-get install musl-dev:mipsel")
set(hello_deb_arch mipsel)
set(hello_rpm_arch "")
set(hello_pacman_arch "")
set(hello_oci_platform linux/mipsle)
set(hello_startup_syscalls 5)
set(hello_glibc_static_pie OFF)
set(hello_harden_flags "")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
