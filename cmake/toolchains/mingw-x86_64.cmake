# Cross build for 64-bit x86 Windows with Debian's g++-mingw-w64-x86-64.
set(mingw_triple x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
# Debian's "wine" script starts the 32-bit loader, which hands a 64-bit
# program to wine64 in a second process and does not always pass its exit
# status back (with standard input and error closed it says 1). Run the
# 64-bit loader itself.
set(wine_loaders wine64 wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
