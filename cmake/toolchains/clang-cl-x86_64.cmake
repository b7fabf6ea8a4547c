# 64-bit x86 Windows with LLVM's MSVC-compatible tools, run under wine64
# (for the reason mingw-x86_64.cmake gives).
set(clang_cl_target x86_64-pc-windows-msvc)
set(dlltool_machine i386:x86-64)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(wine_loaders wine64 wine)
include(${CMAKE_CURRENT_LIST_DIR}/clang-cl.cmake)
