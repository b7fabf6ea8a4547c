# The manual page and the Debian-style documents, compressed the way Debian
# ships them (gzip -n: no name or time stamp, so the bytes are repeatable).
find_program(HELLO_GZIP gzip REQUIRED)

# The newest changelog entry must be the version being built.
file(STRINGS packaging/changelog top LIMIT_COUNT 1)
if(NOT top MATCHES "^hello \\(${PROJECT_VERSION}\\)")
  message(FATAL_ERROR "packaging/changelog starts with '${top}', "
    "not an entry for version ${PROJECT_VERSION}")
endif()

configure_file(doc/hello.1.in hello.1 @ONLY)
set(manpage ${CMAKE_CURRENT_BINARY_DIR}/hello.1)
set(docs_gz ${CMAKE_CURRENT_BINARY_DIR}/hello.1.gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${docs_gz}
  COMMAND ${HELLO_GZIP} -9n -c ${manpage} > hello.1.gz
  COMMAND ${HELLO_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > changelog.gz
  DEPENDS ${manpage} ${PROJECT_SOURCE_DIR}/packaging/changelog
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  VERBATIM)
add_custom_target(docs ALL DEPENDS ${docs_gz})

install(FILES ${CMAKE_CURRENT_BINARY_DIR}/hello.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The release binary is static on purpose; say so where lintian looks.
install(FILES packaging/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME hello)
