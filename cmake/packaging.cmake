# CPack: a .deb, a .tar.gz and (where rpmbuild is) an .rpm from a Linux
# build, a .zip from a Windows one.
set(CPACK_PACKAGE_NAME hello)
set(CPACK_PACKAGE_VENDOR "The hello developers")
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
set(hello_source_date_epoch "$ENV{SOURCE_DATE_EPOCH}")
# A source tarball carries its commit's time (git archive fills it in).
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/source-date archived LIMIT_COUNT 1)
if(hello_source_date_epoch STREQUAL "" AND archived MATCHES "^[0-9]+$")
  set(hello_source_date_epoch ${archived})
endif()
if(hello_source_date_epoch STREQUAL "" AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE hello_source_date_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
  endif()
endif()
# cpack's archives are made again after it, so that their bytes depend on
# what they hold alone.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/repack.cmake)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  if(hello_64bit)
    set(CPACK_SYSTEM_NAME win64)
  endif()
  # Signed before it is zipped, when the release asks for it.
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/sign-windows.cmake)
  # The shipped .zip holds the MinGW program; an MSVC build's is another
  # program, so it gets another name.
  if(MSVC)
    string(APPEND CPACK_SYSTEM_NAME -msvc)
  endif()
else()
  set(CPACK_GENERATOR DEB TGZ)
  # An RPM too, where rpmbuild is there to make it (packaging/release
  # insists on it).
  find_program(HELLO_RPMBUILD rpmbuild)
  if(HELLO_RPMBUILD)
    list(APPEND CPACK_GENERATOR RPM)
  endif()
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # The architectures: the toolchain file names the target's. A native
  # build's are the machine's, as dpkg and rpm name it.
  if(NOT DEFINED hello_deb_arch AND NOT CMAKE_CROSSCOMPILING)
    find_program(HELLO_DPKG dpkg)
    if(HELLO_DPKG)
      execute_process(COMMAND ${HELLO_DPKG} --print-architecture
        OUTPUT_VARIABLE hello_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
  if(NOT DEFINED hello_rpm_arch)
    set(hello_rpm_arch ${CMAKE_SYSTEM_PROCESSOR})
    find_program(HELLO_RPM rpm)
    if(HELLO_RPM AND NOT CMAKE_CROSSCOMPILING)
      execute_process(COMMAND ${HELLO_RPM} --eval "%{_arch}"
        OUTPUT_VARIABLE hello_rpm_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
  if(hello_deb_arch)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${hello_deb_arch})
  endif()
  # The shipped packages hold the musl program. Another build's packages
  # hold another program, so their names say which C library it links.
  if(NOT hello_libc STREQUAL "musl")
    string(APPEND CPACK_SYSTEM_NAME -${hello_libc})
    if(hello_deb_arch)
      set(CPACK_DEBIAN_FILE_NAME "hello_${PROJECT_VERSION}_${hello_deb_arch}-${hello_libc}.deb")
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
  if(PROJECT_HOMEPAGE_URL)
    set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
    set(CPACK_RPM_PACKAGE_URL "${PROJECT_HOMEPAGE_URL}")
  endif()

  # The RPM: into /usr like the .deb, its licence in /usr/share/licenses,
  # owning no folder but its own; the licence expression comes from the
  # link map (cpack-project.cmake.in). rpm's own time stamps and host are
  # fixed, and it strips nothing itself: the program is stripped already,
  # and a cross build's would need another strip.
  set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
  set(CPACK_RPM_PACKAGE_RELEASE 1)
  set(CPACK_RPM_PACKAGE_ARCHITECTURE ${hello_rpm_arch})
  # Group is deprecated: rpm's own value for a package without one. Not
  # relocatable: it installs into /usr only.
  set(CPACK_RPM_PACKAGE_GROUP "Unspecified")
  set(CPACK_RPM_NO_INSTALL_PREFIX_RELOCATION ON)
  # Its folders' modes, which are otherwise the umask's at staging.
  set(CPACK_RPM_DEFAULT_DIR_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  set(CPACK_RPM_PACKAGE_SUMMARY "${HELLO_SUMMARY}")
  if(hello_static)
    # rpm would read a static-pie program's hash section as a need of the
    # dynamic loader; a static program needs nothing.
    set(CPACK_RPM_PACKAGE_AUTOREQ NO)
  endif()
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/licenses /usr/share/man
    /usr/share/man/man1)
  set(CPACK_RPM_SPEC_MORE_DEFINE "\
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define source_date_epoch_from_changelog 0
%define _buildhost reproducible
%define packager ${HELLO_MAINTAINER}
%define _build_id_links none
%define debug_package %{nil}
%define __os_install_post %{nil}
%define _tmppath %{_topdir}/tmp")
  # The changelog, from the Debian one: each entry's date, author, version
  # and items.
  file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog lines)
  set(rpm_changelog "")
  set(items "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^hello \\(([^)]+)\\)")
      set(entry_version ${CMAKE_MATCH_1})
    elseif(line MATCHES "^  \\* (.*)")
      string(APPEND items "\n- ${CMAKE_MATCH_1}")
    elseif(line MATCHES "^    (.*)")
      string(APPEND items " ${CMAKE_MATCH_1}")
    elseif(line MATCHES "^ -- (.*)  ([A-Z][a-z][a-z]), ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
      string(APPEND rpm_changelog "* ${CMAKE_MATCH_2} ${CMAKE_MATCH_4} ${CMAKE_MATCH_3} "
        "${CMAKE_MATCH_5} ${CMAKE_MATCH_1} - ${entry_version}-1${items}\n\n")
      set(items "")
    endif()
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/rpm-changelog "${rpm_changelog}")
  set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/rpm-changelog)

  # lintian reads a static-pie program (ET_DYN, no interpreter) as a shared
  # library, and a static one as what it is; both are meant. A dynamic
  # program needs no override of that. Component "debian": no plain cmake
  # --install installs it.
  set(override "# deb-control(5) has Static-Built-Using, which lintian 2.116 does not know yet\n"
    "hello: unknown-field Static-Built-Using\n")
  if(hello_static AND hello_pie)
    string(APPEND override "# static-pie: no loader, so no library it could need\n"
      "hello: shared-library-lacks-prerequisites [usr/bin/hello]\n")
  elseif(hello_static)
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
set(hello_notice_options "")
if(WIN32)
  set(hello_notice_arch win32)
  if(hello_64bit)
    set(hello_notice_arch win64)
  endif()
  set(hello_notice_options --suffix=.txt --licence-file=..\\LICENSE.txt)
else()
  set(hello_notice_arch ${hello_deb_arch})
endif()
# Decided once a link: the map is the link's output, and cpack, which reads
# its project file once for each generator, only copies what this writes.
find_program(HELLO_PYTHON NAMES python3 python)
set(notices_json ${PROJECT_BINARY_DIR}/notices.json)
if(HELLO_PYTHON)
  set(notices_command ${HELLO_PYTHON} ${PROJECT_SOURCE_DIR}/packaging/notices.py
    --map ${PROJECT_BINARY_DIR}/hello.map --arch "${hello_notice_arch}"
    --build ${PROJECT_BINARY_DIR} --out ${PROJECT_BINARY_DIR}/notices ${hello_notice_options}
    --tool ${CMAKE_CXX_COMPILER} --tool ${CMAKE_LINKER} --tool ${CMAKE_COMMAND})
else()
  set(notices_command ${CMAKE_COMMAND} -E echo
    "Python 3 is needed to decide the packages' notices (packaging/notices.py)"
    COMMAND ${CMAKE_COMMAND} -E false)
endif()
add_custom_command(OUTPUT ${notices_json}
  COMMAND ${notices_command}
  DEPENDS hello ${PROJECT_SOURCE_DIR}/packaging/notices.py ${PROJECT_SOURCE_DIR}/packaging/licences.tsv
  COMMENT "Deciding the notices of the libraries in the program"
  VERBATIM)
if(HELLO_NOTICES)
  add_custom_target(notices ALL DEPENDS ${notices_json})
else()
  add_custom_target(notices DEPENDS ${notices_json})
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/cpack-project.cmake.in cpack-project.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpack-project.cmake)

# package_source only says where the source tarball comes from
# (cpack-project.cmake.in): once.
set(CPACK_SOURCE_GENERATOR TGZ)
# include(CPack) leaves CPACK_GENERATOR holding the source package's
# generators; the tests want the binary ones.
set(hello_cpack_generators ${CPACK_GENERATOR})
include(CPack)
