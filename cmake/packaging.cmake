# What the packages need to know of this build, for hello-build.json, and
# the notices they carry. packaging/package.py makes them from a staged
# install; the `package` target runs it into build/<preset>/packages.

# The time stamps of the packages: SOURCE_DATE_EPOCH when it is set, else
# a source tarball's commit time (git archive fills it in), else the last
# commit's.
set(hello_source_date_epoch "$ENV{SOURCE_DATE_EPOCH}")
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/source-date archived LIMIT_COUNT 1)
if(hello_source_date_epoch STREQUAL "" AND archived MATCHES "^[0-9]+$")
  set(hello_source_date_epoch ${archived})
endif()
if(hello_source_date_epoch STREQUAL "" AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(
      COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE hello_source_date_epoch
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()

# The architectures: the toolchain file names the target's. A native
# build's are the machine's, as dpkg and rpm name it; none, where neither
# is here.
if(NOT WIN32 AND NOT CMAKE_CROSSCOMPILING)
  if(NOT DEFINED hello_deb_arch)
    set(hello_deb_arch "")
    find_program(HELLO_DPKG dpkg)
    if(HELLO_DPKG)
      execute_process(
        COMMAND ${HELLO_DPKG} --print-architecture OUTPUT_VARIABLE hello_deb_arch
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
  if(NOT DEFINED hello_rpm_arch)
    set(hello_rpm_arch ${CMAKE_SYSTEM_PROCESSOR})
    find_program(HELLO_RPM rpm)
    if(HELLO_RPM)
      execute_process(
        COMMAND ${HELLO_RPM} --eval "%{_arch}" OUTPUT_VARIABLE hello_rpm_arch
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
endif()

# pacman's, for a native build, as this machine's makepkg names it.
if(NOT DEFINED hello_pacman_arch)
  set(hello_pacman_arch "")
  if(NOT WIN32 AND NOT CMAKE_CROSSCOMPILING AND EXISTS /etc/makepkg.conf)
    file(STRINGS /etc/makepkg.conf carch REGEX "^CARCH=" LIMIT_COUNT 1)
    string(REGEX REPLACE "^CARCH=[\"']?([A-Za-z0-9_]*).*" "\\1" hello_pacman_arch
                         "${carch}")
  endif()
endif()

# The shipped packages hold the musl or MinGW program. Another build's
# hold another program, so their names and versions say which.
set(hello_flavour "")
if(MSVC)
  set(hello_flavour msvc)
elseif(NOT WIN32 AND NOT hello_libc STREQUAL "musl" AND NOT CMAKE_SYSTEM_NAME MATCHES
                                                        "^(WASI|UEFI|DOS)$")
  set(hello_flavour ${hello_libc})
endif()

# The architecture as the notices' table names it, which is also what
# the archives' names say of a Windows build; a Linux archive names the
# system and processor.
if(WIN32)
  set(hello_notice_arch win32)
  if(hello_windows_width STREQUAL "x64")
    set(hello_notice_arch win64)
  endif()
  set(hello_archive_system ${hello_notice_arch})
  set(hello_notice_options --suffix=.txt --licence-file=..\\LICENSE.txt)
elseif(CMAKE_SYSTEM_NAME STREQUAL "DOS")
  set(hello_notice_arch dos)
  set(hello_archive_system dos)
  set(hello_notice_options --suffix=.TXT --licence-file=..\\LICENSE.TXT)
elseif(CMAKE_SYSTEM_NAME STREQUAL "UEFI")
  # Named as UEFI names the architecture (BOOTX64.EFI, BOOTAA64.EFI, ...).
  set(hello_notice_arch uefi-${hello_efi_arch})
  set(hello_archive_system uefi-${hello_efi_arch})
  set(hello_notice_options --licence-file=../LICENSE)
elseif(CMAKE_SYSTEM_NAME STREQUAL "WASI")
  # One module for every system: named by its target, as WASI names it.
  set(hello_notice_arch ${CMAKE_SYSTEM_PROCESSOR})
  set(hello_archive_system ${CMAKE_SYSTEM_PROCESSOR}-wasi)
  set(hello_notice_options --licence-file=../LICENSE)
else()
  set(hello_notice_arch "${hello_deb_arch}")
  if(NOT hello_notice_arch)
    set(hello_notice_arch "${hello_arch_without_deb}")
  endif()
  set(hello_archive_system ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
  set(hello_notice_options "")
endif()

# Decided once a link, from the link map; the packages only copy it.
find_program(HELLO_PYTHON NAMES python3 python)
set(notices_json ${PROJECT_BINARY_DIR}/notices.json)
if(HELLO_PYTHON)
  set(notices_command
      ${HELLO_PYTHON} ${PROJECT_SOURCE_DIR}/packaging/notices.py --map
      ${PROJECT_BINARY_DIR}/hello.map --arch "${hello_notice_arch}" --build
      ${PROJECT_BINARY_DIR} --out ${PROJECT_BINARY_DIR}/notices ${hello_notice_options}
      --tool ${CMAKE_CXX_COMPILER} --tool ${CMAKE_LINKER} --tool ${CMAKE_COMMAND})
  set(package_command ${HELLO_PYTHON} ${PROJECT_SOURCE_DIR}/packaging/package.py
                      ${PROJECT_BINARY_DIR} --out ${PROJECT_BINARY_DIR}/packages)
else()
  set(notices_command
      ${CMAKE_COMMAND} -E echo
      "Python 3 is needed to decide the packages' notices (packaging/notices.py)"
      COMMAND ${CMAKE_COMMAND} -E false)
  set(package_command
      ${CMAKE_COMMAND} -E echo
      "Python 3 is needed to make the packages (packaging/package.py)" COMMAND
      ${CMAKE_COMMAND} -E false)
endif()
add_custom_command(
  OUTPUT ${notices_json}
  COMMAND ${notices_command}
  DEPENDS hello ${PROJECT_SOURCE_DIR}/packaging/notices.py
          ${PROJECT_SOURCE_DIR}/packaging/licences.tsv
  COMMENT "Deciding the notices of the libraries in the program"
  VERBATIM)
if(HELLO_NOTICES)
  add_custom_target(notices ALL DEPENDS ${notices_json})
else()
  add_custom_target(notices DEPENDS ${notices_json})
endif()

# `cmake --build BUILD --target package`: every package of this build.
add_custom_target(
  package COMMAND ${package_command}
  COMMENT "Making the packages in ${PROJECT_BINARY_DIR}/packages" USES_TERMINAL
                                                                  VERBATIM)
add_dependencies(package hello notices)
if(TARGET docs)
  add_dependencies(package docs)
endif()
