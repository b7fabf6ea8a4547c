# DOS, as a .COM program: Debian's own GCC with -m16, which writes 32-bit
# code with size prefixes for the 16-bit segment a .COM runs in, so the
# oldest CPU is the 386. No library: the program makes its two DOS calls
# itself, and src/dos.ld lays out the image. Its tests run it under
# dosbox, headless, through a test program of ours that nasm builds.
set(CMAKE_SYSTEM_NAME DOS)
set(CMAKE_SYSTEM_PROCESSOR i386)
include(${CMAKE_CURRENT_LIST_DIR}/missing.cmake)

find_program(CMAKE_CXX_COMPILER NAMES g++-12 g++)
find_program(CMAKE_C_COMPILER NAMES gcc-12 gcc)
if(NOT CMAKE_CXX_COMPILER OR NOT CMAKE_C_COMPILER)
  hello_missing("gcc and g++" "apt-get install g++")
endif()
# Nothing to link but the program's own code, so CMake's probes build a
# library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(flags "-m16 -march=i386 -ffreestanding -fno-pie -fno-stack-protector")
string(APPEND flags " -fno-asynchronous-unwind-tables -fcf-protection=none")
set(CMAKE_C_FLAGS_INIT "${flags}")
set(CMAKE_ASM_FLAGS_INIT "-m16 -march=i386")
set(CMAKE_CXX_FLAGS_INIT "${flags} -fno-exceptions -fno-rtti")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m16 -nostdlib -static -no-pie")

# Where dosbox or nasm is missing, the tests say so, and which package.
find_program(HELLO_NASM nasm)
set(CMAKE_CROSSCOMPILING_EMULATOR dosbox)
set(hello_emulator_kind dos)
set(hello_emulator_package dosbox)
include(${CMAKE_CURRENT_LIST_DIR}/bare.cmake)
