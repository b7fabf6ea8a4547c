# What the UEFI toolchains share: clang 14 and lld-link (Debian's
# clang-14, lld-14, llvm-14) for a Windows target, as UEFI takes the PE
# format, with no headers or libraries at all: the program declares what
# it uses (src/uefi/efi.h). Its tests boot it under qemu-system-* with
# Debian's firmware. The caller sets uefi_target (clang's), hello_efi_arch
# (UEFI's name of the architecture, as in BOOTX64.EFI), hello_efi_machine
# (the PE machine the firmware loads), uefi_qemu_program, uefi_qemu (the
# machine and CPU: the oldest the firmware runs on), uefi_qemu_package, uefi_firmware,
# hello_firmware, hello_firmware_vars (empty: none), hello_firmware_package
# and uefi_flags (the target's own compile flags, if any).
set(CMAKE_SYSTEM_NAME UEFI)
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/../platform)
include(${CMAKE_CURRENT_LIST_DIR}/missing.cmake)

find_program(CMAKE_CXX_COMPILER NAMES clang++-14 clang++)
find_program(HELLO_LLD_LINK NAMES lld-link-14 lld-link)
if(NOT CMAKE_CXX_COMPILER OR NOT HELLO_LLD_LINK)
  hello_missing("clang++-14 and lld-link" "apt-get install clang-14 lld-14")
endif()
# Nothing to link but the program's own code, so CMake's probes build a
# library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# The target in the flags, not CMAKE_CXX_COMPILER_TARGET: CMake takes clang
# for a Windows target as MSVC's stand-in, and then passes no target.
set(CMAKE_CXX_FLAGS_INIT
    "--target=${uefi_target} -ffreestanding -fno-exceptions -fno-rtti ${uefi_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "--target=${uefi_target} -nostdlib -fuse-ld=lld")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# The machine that boots it, with the firmware, is the tests' emulator;
# where either is missing, they say so and which package has it.
set(CMAKE_CROSSCOMPILING_EMULATOR ${uefi_qemu_program} ${uefi_qemu})
set(hello_emulator_kind firmware)
set(hello_emulator_package ${uefi_qemu_package})
include(${CMAKE_CURRENT_LIST_DIR}/bare.cmake)
