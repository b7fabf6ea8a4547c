# 32-bit big-endian PowerPC Linux (Debian's powerpc port), run under
# qemu-user.
set(hello_title "32-bit big-endian PowerPC Linux")
set(triple powerpc-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR ppc)
set(qemu qemu-ppc)
# The oldest CPU its programs are built for: the 32-bit PowerPC of Debian's
# powerpc port: qemu's 750 (G3).
set(qemu_cpu 750)
set(musl_triplet powerpc-linux-musl)
set(musl_install "bash .ci/musl cmake/toolchains/linux-powerpc.cmake")
set(hello_deb_arch powerpc)
set(hello_rpm_arch "")
set(hello_pacman_arch "")
set(hello_oci_platform "")
set(hello_startup_syscalls 4)
set(hello_glibc_static_pie OFF)
# Debian's compiler makes the old BSS PLT by default, which leaves the
# data segment executable as well as writable.
set(hello_harden_flags -msecure-plt)
# musl's long double is double on PowerPC; Debian's compilers default to
# IBM's 128-bit one, which musl's configure refuses (Debian's rules say
# the same for ppc64el).
set(musl_cflags -mlong-double-64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
