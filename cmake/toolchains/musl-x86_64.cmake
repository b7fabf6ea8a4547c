# Native x86-64 Linux, against musl (Debian's musl-tools) instead of glibc.
find_program(CMAKE_CXX_COMPILER NAMES g++ REQUIRED)
set(musl_triplet x86_64-linux-musl)
set(musl_install "apt-get install musl-tools")
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
