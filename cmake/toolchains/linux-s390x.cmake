# 64-bit big-endian IBM Z Linux (Debian's s390x), run under qemu-user.
set(hello_title "64-bit big-endian IBM Z Linux")
set(triple s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(qemu qemu-s390x)
# Built for the z196 (Debian's s390x baseline, GCC's arch9), which qemu-user
# cannot emulate: it lacks the model's crypto facilities. Its own model runs.
set(musl_triplet s390x-linux-musl)
set(musl_install "apt-get install musl-dev:s390x")
set(hello_deb_arch s390x)
set(hello_rpm_arch s390x)
set(hello_pacman_arch "")
set(hello_oci_platform linux/s390x)
set(hello_startup_syscalls 4)
set(hello_glibc_static_pie OFF)
set(hello_harden_flags "")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
