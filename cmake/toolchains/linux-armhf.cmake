# 32-bit ARM Linux with hard float (Debian's armhf), run under qemu-user.
set(hello_title "32-bit ARM Linux, hard float")
set(triple arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(qemu qemu-arm)
# The oldest CPU its programs are built for: ARMv7-A with VFPv3-D16, Debian's
# armhf baseline: qemu has no ARMv7 model without NEON, and the Cortex-A8 is
# the oldest it has.
set(qemu_cpu cortex-a8)
set(musl_triplet arm-linux-musleabihf)
set(musl_install "apt-get install musl-dev:armhf")
set(hello_deb_arch armhf)
set(hello_rpm_arch armv7hl)
set(hello_pacman_arch armv7h)
set(hello_oci_platform linux/arm/v7)
set(hello_startup_syscalls 4)
set(hello_glibc_static_pie OFF)
set(hello_harden_flags "")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
