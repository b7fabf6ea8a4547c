# CPack: a .deb and a .tar.gz from a Linux build, a .zip from a Windows one.
set(CPACK_PACKAGE_NAME hello)
set(CPACK_PACKAGE_VENDOR "The hello developers")
# Whoever packages the program puts their own name and address here.
set(HELLO_MAINTAINER "The hello developers <hello@example.org>" CACHE STRING
  "Maintainer of the packages: Name <address>")
set(CPACK_PACKAGE_CONTACT "${HELLO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
# The same bytes whoever builds them: folders get fixed modes whatever the
# umask, and time stamps come from SOURCE_DATE_EPOCH when it is set.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
set(HELLO_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
# A source tarball carries its commit's time (git archive fills it in).
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/source-date archived LIMIT_COUNT 1)
if(HELLO_SOURCE_DATE_EPOCH STREQUAL "" AND archived MATCHES "^[0-9]+$")
  set(HELLO_SOURCE_DATE_EPOCH ${archived})
endif()
if(HELLO_SOURCE_DATE_EPOCH STREQUAL "" AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE HELLO_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
  endif()
endif()
# cpack's archives are rewritten after it, so that their bytes depend on
# what they hold alone (cmake/repack.cmake).
set(HELLO_REPACK ${PROJECT_SOURCE_DIR}/packaging/repack.py)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/repack.cmake)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  if(HELLO_64BIT)
    set(CPACK_SYSTEM_NAME win64)
  endif()
  # The shipped .zip holds the MinGW program; an MSVC build's is another
  # program, so it gets another name.
  if(MSVC)
    string(APPEND CPACK_SYSTEM_NAME -msvc)
  endif()
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(deb_arch_aarch64 arm64)
  set(deb_arch_x86_64 amd64)
  set(deb_arch_i686 i386)
  set(deb_arch_armv7l armhf)
  set(deb_arch_riscv64 riscv64)
  set(deb_arch_s390x s390x)
  if(CMAKE_CROSSCOMPILING)
    # CPack asks dpkg, which names the build machine, not the target.
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch_${CMAKE_SYSTEM_PROCESSOR}})
  endif()
  # The shipped packages hold the musl program. Another build's packages
  # hold another program, so their names say which C library it links.
  if(NOT HELLO_LIBC STREQUAL "musl")
    set(libc ${HELLO_LIBC})
    if(NOT libc)
      include(CheckCXXSourceCompiles)
      check_cxx_source_compiles("#include <features.h>\n#ifndef __GLIBC__\n#error\n#endif\nint main() { return 0; }"
        HELLO_HAS_GLIBC)
      set(libc native)
      if(HELLO_HAS_GLIBC)
        set(libc glibc)
      endif()
    endif()
    string(APPEND CPACK_SYSTEM_NAME -${libc})
    if(deb_arch_${CMAKE_SYSTEM_PROCESSOR})
      set(CPACK_DEBIAN_FILE_NAME
        "hello_${PROJECT_VERSION}_${deb_arch_${CMAKE_SYSTEM_PROCESSOR}}-${libc}.deb")
    endif()
  endif()
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_PACKAGE_DESCRIPTION "\
hello writes the twelve characters 'hello, world' and a line feed to
standard error in a single unbuffered write, and exits with status 0. It
takes no options, never reads standard input and writes nothing to standard
output; a closed or full standard error, or a pipe without a reader, does
not change its exit status.")
  # The program needs no library at all; let dpkg-shlibdeps prove it.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

  # lintian reads a static-pie program (ET_DYN, no interpreter) as a shared
  # library, and a static one as what it is; both are meant. A dynamic
  # program needs no override of that. Component "debian": no plain cmake
  # --install installs it.
  set(override "# deb-control(5) has Static-Built-Using, which lintian 2.116 does not know yet\n"
    "hello: unknown-field Static-Built-Using\n")
  if(HELLO_STATIC AND HELLO_PIE)
    string(APPEND override "# static-pie: no loader, so no library it could need\n"
      "hello: shared-library-lacks-prerequisites [usr/bin/hello]\n")
  elseif(HELLO_STATIC)
    string(APPEND override "# Static on purpose: without a dynamic loader it starts at the floor.\n"
      "hello: statically-linked-binary [usr/bin/hello]\n")
  endif()
  if(override)
    file(WRITE ${PROJECT_BINARY_DIR}/lintian-override ${override})
    install(FILES ${PROJECT_BINARY_DIR}/lintian-override
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME hello
      COMPONENT debian EXCLUDE_FROM_ALL)
  endif()
endif()

# What packaging/notices.py needs to read the link map: the architecture
# its table's rows name, and on Windows text files a user can open.
set(HELLO_NOTICE_OPTIONS "")
if(WIN32)
  set(HELLO_NOTICE_ARCH win32)
  if(HELLO_64BIT)
    set(HELLO_NOTICE_ARCH win64)
  endif()
  set(HELLO_NOTICE_OPTIONS --suffix=.txt)
else()
  set(HELLO_NOTICE_ARCH ${deb_arch_${CMAKE_SYSTEM_PROCESSOR}})
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/cpack-project.cmake.in cpack-project.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpack-project.cmake)

# package_source only says where the source tarball comes from
# (cpack-project.cmake.in): once.
set(CPACK_SOURCE_GENERATOR TGZ)
# include(CPack) leaves CPACK_GENERATOR holding the source package's
# generators; the tests want the binary ones.
set(HELLO_CPACK_GENERATORS ${CPACK_GENERATOR})
include(CPack)
