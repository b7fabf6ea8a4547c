# A static program against musl instead of glibc: its start-up makes the
# fewest system calls, and the program is a tenth of the size or less.
# Shared by the toolchain files; the caller has found CMAKE_CXX_COMPILER
# and sets musl_triplet (musl's name for the target, which Debian's folders
# use), musl_install (how to install it: "apt-get install PACKAGE", or
# "bash .ci/musl" and the toolchain file where Debian 12 has none; .ci/install
# runs either, and stops on another form), musl_cflags where .ci/musl must
# build musl with flags of the target's own, musl_arch where musl's source
# names the architecture
# otherwise than the triplet does (mips for mipsel) and, if the target
# needs any, musl_link (link options of its own).
#
# g++ can compile against musl's headers because the program includes no
# C++ library header; the C++ runtime, built for glibc, is left out of the
# link for the same reason. The specs point g++ at musl's headers, start
# files and library, and know both static and static-pie links.
include(${CMAKE_CURRENT_LIST_DIR}/missing.cmake)
set(musl_lib /usr/lib/${musl_triplet})
set(musl_include /usr/include/${musl_triplet})
if(NOT EXISTS ${musl_lib}/libc.a OR NOT EXISTS ${musl_lib}/rcrt1.o)
  hello_missing("musl in ${musl_lib}" "${musl_install}")
endif()
set(hello_libc musl)
# musl's own name for the architecture, as its source tree's folders:
# musl_arch where the triplet's first word is not it.
set(hello_musl_arch "${musl_arch}")
if(NOT hello_musl_arch)
  string(REGEX REPLACE "-.*" "" hello_musl_arch ${musl_triplet})
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/musl.specs.in ${CMAKE_BINARY_DIR}/musl.specs
               @ONLY)
# The compile flags reach the link line too, so the specs are named once.
set(CMAKE_CXX_FLAGS_INIT "\"-specs=${CMAKE_BINARY_DIR}/musl.specs\"")
# musl's C library alone, after the objects; and a static link even for
# CMake's own probes, since the specs take no other.
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> -nodefaultlibs <OBJECTS> -o <TARGET> <LINK_LIBRARIES> -lc -lgcc"
)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
