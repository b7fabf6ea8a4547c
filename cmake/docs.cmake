# The manual page and the Debian-style changelog, compressed the way Debian
# ships them (gzip -n: no name or time stamp, so the bytes are repeatable).
find_program(HELLO_GZIP gzip REQUIRED)

# The newest changelog entry must be the version being built; its date is
# the manual page's, so an edit to it configures again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                       ${PROJECT_SOURCE_DIR}/packaging/changelog)
file(STRINGS packaging/changelog top LIMIT_COUNT 1)
string(REPLACE "\\;" ";" top "${top}") # file(STRINGS) escapes the line's ";"
if(NOT top MATCHES "^hello \\(${PROJECT_VERSION}\\)")
  message(FATAL_ERROR "packaging/changelog starts with '${top}', "
                      "not an entry for version ${PROJECT_VERSION}")
endif()
file(STRINGS packaging/changelog signed REGEX "^ -- " LIMIT_COUNT 1)
if(NOT signed MATCHES ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "packaging/changelog: no date in '${signed}'")
endif()
set(day ${CMAKE_MATCH_1})
set(year ${CMAKE_MATCH_3})
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${CMAKE_MATCH_2} month)
math(EXPR month "${month} + 1")
string(REGEX REPLACE "^(.)$" "0\\1" month ${month})
string(REGEX REPLACE "^(.)$" "0\\1" day ${day})
set(hello_release_date "${year}-${month}-${day}")

# The greeting as roff spells it, and as tr a-z A-Z shows it.
function(hello_roff text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REPLACE "\"" "\\(dq" text "${text}")
  if(text MATCHES "^[.']") # else roff takes the line for a request
    string(PREPEND text "\\&")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
hello_roff("${hello_greeting_text}" hello_greeting_roff)
string(TOUPPER "${hello_greeting_text}" upper)
hello_roff("${upper}" hello_greeting_roff_upper)
configure_file(doc/hello.1.in hello.1 @ONLY)
set(manpage ${CMAKE_CURRENT_BINARY_DIR}/hello.1)
set(docs_gz ${CMAKE_CURRENT_BINARY_DIR}/hello.1.gz
            ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${docs_gz}
  COMMAND ${HELLO_GZIP} -9n -c ${manpage} > hello.1.gz
  COMMAND ${HELLO_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > changelog.gz
  DEPENDS ${manpage} ${PROJECT_SOURCE_DIR}/packaging/changelog
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  VERBATIM)
add_custom_target(docs ALL DEPENDS ${docs_gz})
