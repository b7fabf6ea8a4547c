# What a target with no operating system's library is (UEFI, DOS): no C
# library, one static image, and none of the Linux packages or platforms.
set(hello_libc none)
set(hello_deb_arch "")
set(hello_rpm_arch "")
set(hello_pacman_arch "")
set(hello_oci_platform "")
set(hello_static ON)
