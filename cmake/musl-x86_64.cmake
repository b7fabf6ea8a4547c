# Native x86-64 Linux build against musl (Debian's musl-tools) instead of
# glibc: its start-up makes the fewest system calls. g++ can use musl's specs
# because the program includes no C++ library header; the C++ runtime
# libraries are left out of the link for the same reason.
set(musl_specs /usr/lib/x86_64-linux-musl/musl-gcc.specs)
if(NOT EXISTS ${musl_specs})
  message(FATAL_ERROR "${musl_specs} not found: apt-get install musl-tools")
endif()
find_program(CMAKE_CXX_COMPILER NAMES g++ REQUIRED)
set(CMAKE_CXX_FLAGS_INIT "-specs=${musl_specs}")
# Link musl's C library alone, after the objects; no C++ runtime (built for
# glibc) may slip in. The compile flags, specs included, reach the link too.
set(CMAKE_CXX_LINK_EXECUTABLE
  "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> -nodefaultlibs <OBJECTS> -o <TARGET> <LINK_LIBRARIES> -lc -lgcc")
