# 32-bit big-endian MIPS Linux, o32 (Debian's mips, which Debian 12 no
# longer builds), run under qemu-user.
set(hello_title "32-bit big-endian MIPS Linux")
set(triple mips-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(qemu qemu-mips)
# The oldest CPU its programs are built for: MIPS32 release 2 with an FPU,
# Debian's baseline: qemu's 24Kf.
set(qemu_cpu 24Kf)
set(musl_triplet mips-linux-musl)
set(musl_install "bash .ci/musl cmake/toolchains/linux-mips.cmake")
# No Debian archive builds mips: no .deb.
set(hello_deb_arch "")
set(hello_arch_without_deb mips)
set(hello_rpm_arch "")
set(hello_pacman_arch "")
set(hello_oci_platform linux/mips)
set(hello_startup_syscalls 5)
set(hello_glibc_static_pie OFF)
set(hello_harden_flags "")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
