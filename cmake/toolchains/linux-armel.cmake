# 32-bit ARM Linux with soft float, ARMv5TE (Debian's armel), run under qemu-user.
set(hello_title "32-bit ARM Linux, soft float, ARMv5TE")
set(triple arm-linux-gnueabi)
set(CMAKE_SYSTEM_PROCESSOR armv5tel)
set(qemu qemu-arm)
# The oldest CPU its programs are built for: ARMv5TE, Debian's armel baseline:
# qemu's ARM926 (ARMv5TEJ).
set(qemu_cpu arm926)
set(musl_triplet arm-linux-musleabi)
set(musl_install "apt-get install musl-dev:armel")
set(hello_deb_arch armel)
set(hello_rpm_arch "")
set(hello_pacman_arch "")
set(hello_oci_platform linux/arm/v5)
set(hello_startup_syscalls 4)
set(hello_glibc_static_pie OFF)
set(hello_harden_flags "")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
