# Every install rule. Components: the default one is what any install gets;
# "plain", what only a plain install gets (its copyright); "license", the
# licence text; "notices", which only the packages carry (packaging/
# package.py stages the other three): the notices of the libraries the
# program holds, and the copyright that names them.
include(GNUInstallDirs)

# The README that packages and installs carry names only what they hold:
# what speaks of the source tree (between <!-- source --> and
# <!-- /source -->) goes, <!-- packaged: TEXT --> becomes TEXT, and a link
# that is left becomes plain text.
file(READ README.md readme)
while(TRUE)
  string(FIND "${readme}" "<!-- source -->" start)
  string(FIND "${readme}" "<!-- /source -->" end)
  if(start EQUAL -1 OR end LESS start)
    break()
  endif()
  string(SUBSTRING "${readme}" 0 ${start} before)
  math(EXPR end "${end} + 16")
  string(SUBSTRING "${readme}" ${end} -1 after)
  set(readme "${before}${after}")
endwhile()
string(REGEX REPLACE "<!-- packaged: ([^>]*) -->" "\\1" readme "${readme}")
string(REGEX REPLACE "\n\n\n+" "\n\n" readme "${readme}")
string(REGEX REPLACE "\\[([^]]*)\\]\\(([^):#]+)(#[^)]*)?\\)" "\\1" readme "${readme}")
file(WRITE ${PROJECT_BINARY_DIR}/README.md "${readme}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                       ${PROJECT_SOURCE_DIR}/README.md)

# A README from its template under the title, with its underline as long
# as the title whatever the version (further arguments go to
# configure_file).
function(hello_readme title template out)
  set(hello_readme_title "${title}")
  string(LENGTH "${hello_readme_title}" length)
  string(REPEAT "=" ${length} hello_readme_underline)
  configure_file(${template} ${out} @ONLY ${ARGN})
endfunction()

# A folder of its own (Windows, WASI, UEFI, DOS): its README (README.txt,
# or README NAME), and the licence file and the notices (in notices/, or
# NOTICES_IN FOLDER) beside the program; further arguments go to
# configure_file.
function(hello_folder_texts title template licence)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "README;NOTICES_IN" "")
  set(readme README.txt)
  if(arg_README)
    set(readme ${arg_README})
  endif()
  set(notices notices)
  if(arg_NOTICES_IN)
    set(notices ${arg_NOTICES_IN})
  endif()
  hello_readme("${title}" ${template} ${PROJECT_BINARY_DIR}/${readme}
               ${arg_UNPARSED_ARGUMENTS})
  install(FILES ${PROJECT_BINARY_DIR}/${readme} DESTINATION .)
  install(FILES ${licence} DESTINATION . COMPONENT license)
  install(DIRECTORY ${PROJECT_BINARY_DIR}/notices/ DESTINATION ${notices}
          COMPONENT notices EXCLUDE_FROM_ALL)
endfunction()

if(WIN32)
  # What a Windows user expects in a folder: the program and two texts of
  # its own, with the line ends that every Notepad shows.
  configure_file(LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS hello RUNTIME DESTINATION .)
  hello_folder_texts(
    "hello ${PROJECT_VERSION} for Windows" packaging/README-windows.txt.in
    ${PROJECT_BINARY_DIR}/LICENSE.txt NEWLINE_STYLE CRLF)
  return()
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "DOS")
  # What a DOS user expects: 8.3 names in capitals, and texts in CR LF.
  configure_file(LICENSE ${PROJECT_BINARY_DIR}/LICENSE.TXT @ONLY NEWLINE_STYLE CRLF)
  install(PROGRAMS $<TARGET_FILE:hello> DESTINATION . RENAME HELLO.COM)
  hello_folder_texts(
    "hello ${PROJECT_VERSION} for DOS" packaging/README-dos.txt.in
    ${PROJECT_BINARY_DIR}/LICENSE.TXT README README.TXT NOTICES_IN NOTICES
    NEWLINE_STYLE CRLF)
  return()
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "UEFI")
  # The image named by its architecture, as the release's one folder for
  # every UEFI machine holds it; a text that FAT's readers show anywhere.
  install(PROGRAMS $<TARGET_FILE:hello> DESTINATION .
          RENAME hello-${hello_efi_arch}.efi)
  hello_folder_texts("hello ${PROJECT_VERSION} for UEFI" packaging/README-uefi.txt.in
                     LICENSE NEWLINE_STYLE CRLF)
  return()
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "WASI")
  # One folder for every system: the module, how to run it, its licence
  # and notices.
  install(TARGETS hello RUNTIME DESTINATION .)
  hello_folder_texts("hello ${PROJECT_VERSION} for WebAssembly (WASI)"
                     packaging/README-wasi.txt.in LICENSE)
  # The web page's own text, which its package takes from here, with the
  # runtime's version as npm installed it.
  set(hello_wasi_shim_version "")
  if(EXISTS ${HELLO_BROWSER_WASI_SHIM}/package.json)
    file(READ ${HELLO_BROWSER_WASI_SHIM}/package.json shim_json)
    string(JSON hello_wasi_shim_version ERROR_VARIABLE no_version GET "${shim_json}"
           version)
  endif()
  hello_readme("hello ${PROJECT_VERSION} in a web browser" packaging/README-web.txt.in
               ${PROJECT_BINARY_DIR}/README-web.txt)
  return()
endif()

install(TARGETS hello RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/hello.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/README.md ${PROJECT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The packages' copyright names the notices they carry beside it. A plain
# install carries none (deciding them needs Python and dpkg): its copyright
# says whose code the program holds instead, and promises no file.
file(READ packaging/copyright copyright)
string(CONFIGURE "${copyright}" packaged @ONLY)
file(WRITE ${PROJECT_BINARY_DIR}/copyright "${packaged}")
string(REGEX REPLACE "\nComment:[^\n]*(\n [^\n]*)*" "\nComment: @comment@" copyright
                     "${copyright}")
if(hello_static)
  set(comment
      "The program is statically linked: it also holds code of the C library\n"
      " (${hello_libc}) and of the compiler's support library, each under its own\n"
      " licence, which applies to that code. This install carries none of their\n"
      " notices. The project's packages carry them, in notices/ beside their\n"
      " copyright file.")
else()
  set(comment
      "The program also holds the start-up code and support routines that the\n"
      " compiler links into every program, each under its own licence, which\n"
      " applies to that code. This install carries none of their notices. The\n"
      " project's packages carry them, in notices/ beside their copyright file.")
endif()
string(JOIN "" comment ${comment})
string(CONFIGURE "${copyright}" copyright @ONLY)
file(WRITE ${PROJECT_BINARY_DIR}/copyright-install "${copyright}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                       ${PROJECT_SOURCE_DIR}/packaging/copyright)
install(FILES ${PROJECT_BINARY_DIR}/copyright-install
        DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright COMPONENT plain)
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT notices EXCLUDE_FROM_ALL)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT license)
install(DIRECTORY ${PROJECT_BINARY_DIR}/notices/
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/notices COMPONENT notices EXCLUDE_FROM_ALL)
