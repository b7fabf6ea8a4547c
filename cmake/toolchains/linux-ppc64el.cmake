# 64-bit little-endian POWER Linux (Debian's ppc64el), run under qemu-user.
set(hello_title "64-bit little-endian POWER Linux")
set(triple powerpc64le-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(qemu qemu-ppc64le)
# The oldest CPU its programs are built for: POWER8, Debian's ppc64el
# baseline.
set(qemu_cpu power8)
set(musl_triplet powerpc64le-linux-musl)
set(musl_arch powerpc64)
set(musl_install "apt-get install musl-dev:ppc64el")
set(hello_deb_arch ppc64el)
set(hello_rpm_arch ppc64le)
set(hello_pacman_arch powerpc64le)
set(hello_oci_platform linux/ppc64le)
set(hello_startup_syscalls 4)
set(hello_glibc_static_pie OFF)
set(hello_harden_flags "")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
