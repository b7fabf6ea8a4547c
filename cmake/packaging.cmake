# CPack: a .deb and a .tar.gz from a Linux build, a .zip from a Windows one.
set(CPACK_PACKAGE_NAME hello)
set(CPACK_PACKAGE_VENDOR "The hello developers")
set(CPACK_PACKAGE_CONTACT "The hello developers <hello@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  endif()
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  if(CMAKE_CROSSCOMPILING)
    # CPack asks dpkg, which names the build machine, not the target.
    set(deb_arch_aarch64 arm64)
    set(deb_arch_x86_64 amd64)
    set(deb_arch_i686 i386)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch_${CMAKE_SYSTEM_PROCESSOR}})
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
endif()

include(CPack)
