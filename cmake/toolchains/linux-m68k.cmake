# Motorola 68020+ Linux (Debian's m68k port), run under qemu-user.
set(hello_title "Motorola 68k Linux")
set(triple m68k-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR m68k)
set(qemu qemu-m68k)
# The oldest CPU its programs are built for: the 68020, Debian's m68k
# baseline.
set(qemu_cpu m68020)
set(musl_triplet m68k-linux-musl)
set(musl_install "bash .ci/musl cmake/toolchains/linux-m68k.cmake")
set(hello_deb_arch m68k)
set(hello_rpm_arch "")
set(hello_pacman_arch "")
set(hello_oci_platform "")
set(hello_startup_syscalls 6)
set(hello_glibc_static_pie OFF)
# Seen with Debian 12's toolchain and qemu 7.2: a static-pie program
# faults in musl's start-up, right after it sets the thread pointer.
set(hello_no_static_pie "a static-pie program faults in musl's start-up on m68k")
set(hello_harden_flags "")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
