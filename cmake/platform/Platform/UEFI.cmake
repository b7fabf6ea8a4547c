# UEFI, which CMake does not know: an application is one PE file of its
# own subsystem, linked whole, with no libraries.
set(CMAKE_EXECUTABLE_SUFFIX .efi)
set(CMAKE_STATIC_LIBRARY_PREFIX "")
set(CMAKE_STATIC_LIBRARY_SUFFIX .lib)
set(CMAKE_CXX_OUTPUT_EXTENSION .obj)
