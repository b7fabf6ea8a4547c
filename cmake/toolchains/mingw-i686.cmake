# Cross build for 32-bit x86 Windows with Debian's g++-mingw-w64-i686.
set(mingw_triple i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(wine_loaders wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
