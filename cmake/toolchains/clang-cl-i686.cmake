# 32-bit x86 Windows with LLVM's MSVC-compatible tools, run under wine.
set(clang_cl_target i686-pc-windows-msvc)
set(dlltool_machine i386)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(wine_loaders wine)
include(${CMAKE_CURRENT_LIST_DIR}/clang-cl.cmake)
