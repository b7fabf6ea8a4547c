# UEFI on 32-bit x86, run by OVMF's 32-bit build, which Debian ships only
# with Secure Boot, and that needs SMM and a secure flash.
set(uefi_target i686-unknown-windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(hello_efi_arch ia32)
set(hello_efi_machine 0x14c)
set(uefi_qemu_program qemu-system-i386)
set(uefi_qemu -machine q35,smm=on -global driver=cfi.pflash01,property=secure,value=on
              -cpu qemu32)
set(uefi_qemu_package qemu-system-x86)
set(hello_firmware /usr/share/OVMF/OVMF32_CODE_4M.secboot.fd)
set(hello_firmware_vars /usr/share/OVMF/OVMF32_VARS_4M.fd)
set(hello_firmware_package ovmf-ia32)
include(${CMAKE_CURRENT_LIST_DIR}/uefi.cmake)
