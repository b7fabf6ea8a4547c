# UEFI on 32-bit ARM, run by Debian's AAVMF32. The firmware loads only PE
# machine 0x1c2 (ARM, Thumb mixed); lld writes 0x1c4 (ARMv7 Thumb-2, as
# Windows names it), for the same code: a step after the link sets it.
set(uefi_target thumbv7-unknown-windows)
# The firmware leaves the floating-point unit off: code that saves a VFP
# register stops at an undefined instruction.
set(uefi_flags -mfpu=none)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(hello_efi_arch arm)
set(hello_efi_machine 0x1c2)
set(uefi_qemu_program qemu-system-arm)
set(uefi_qemu -machine virt -cpu cortex-a15)
set(uefi_qemu_package qemu-system-arm)
set(hello_firmware /usr/share/AAVMF/AAVMF32_CODE.fd)
set(hello_firmware_vars /usr/share/AAVMF/AAVMF32_VARS.fd)
set(hello_firmware_package qemu-efi-arm)
include(${CMAKE_CURRENT_LIST_DIR}/uefi.cmake)
