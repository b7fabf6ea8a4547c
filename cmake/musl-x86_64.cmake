# Native x86-64 Linux build against musl (Debian's musl-tools) instead of
# glibc: its start-up makes the fewest system calls. g++ can compile against
# musl's headers because the program includes no C++ library header; the C++
# runtime (built for glibc) is left out of the link for the same reason.
#
# musl-x86_64.specs points g++ at musl's headers, start files and library,
# and knows both static and static-pie links.
set(musl_lib /usr/lib/x86_64-linux-musl)
if(NOT EXISTS ${musl_lib}/libc.a OR NOT EXISTS ${musl_lib}/rcrt1.o)
  message(FATAL_ERROR "musl not found in ${musl_lib}: apt-get install musl-tools")
endif()
find_program(CMAKE_CXX_COMPILER NAMES g++ REQUIRED)
# The compile flags reach the link line too, so the specs are named once.
set(CMAKE_CXX_FLAGS_INIT "-specs=${CMAKE_CURRENT_LIST_DIR}/musl-x86_64.specs")
# musl's C library alone, after the objects; and a static link even for
# CMake's own probes, since the specs take no other.
set(CMAKE_CXX_LINK_EXECUTABLE
  "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> -nodefaultlibs <OBJECTS> -o <TARGET> <LINK_LIBRARIES> -lc -lgcc")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
