# 32-bit big-endian PowerPC Linux (Debian's powerpc port), run under
# qemu-user.
set(hello_title "32-bit big-endian PowerPC Linux")
set(triple powerpc-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR ppc)
set(qemu qemu-ppc)
set(musl_triplet powerpc-linux-musl)
set(musl_install "bash .ci/musl powerpc")
set(hello_deb_arch powerpc)
set(hello_rpm_arch "")
set(hello_oci_platform "")
set(hello_startup_syscalls 4)
set(hello_glibc_static_pie OFF)
# Debian's compiler makes the old BSS PLT by default, which leaves the
# data segment executable as well as writable.
set(hello_harden_flags -msecure-plt)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
