# Native x86-64 Linux, against musl (Debian's musl-tools) instead of glibc.
find_program(CMAKE_CXX_COMPILER NAMES g++ REQUIRED)
set(musl_triplet x86_64-linux-musl)
set(musl_install "apt-get install musl-tools")
# The facts linux-cross.cmake lists, for this target.
set(hello_deb_arch amd64)
set(hello_rpm_arch x86_64)
set(hello_pacman_arch x86_64)
set(hello_oci_platform linux/amd64)
set(hello_startup_syscalls 6)
set(hello_harden_flags -fcf-protection=full)
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
