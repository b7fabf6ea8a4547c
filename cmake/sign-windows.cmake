# Run by cpack after it installs and strips the program, before it zips it
# (CPACK_PRE_BUILD_SCRIPTS): with HELLO_SIGN_PKCS12 set, the program is
# signed with Authenticode by osslsigncode, at the time SOURCE_DATE_EPOCH
# says, so that the same build gives the same bytes. A passphrase comes from
# the file HELLO_SIGN_PASSFILE names, never from a command line. With
# HELLO_SIGN_TIMESTAMP, the timestamp authority at that address (RFC 3161)
# countersigns, so that the signature outlives the certificate.
if(NOT DEFINED ENV{HELLO_SIGN_PKCS12})
  return()
endif()
find_program(HELLO_OSSLSIGNCODE osslsigncode)
if(NOT HELLO_OSSLSIGNCODE)
  message(FATAL_ERROR "HELLO_SIGN_PKCS12 is set, but osslsigncode is not installed")
endif()
set(pass "")
set(time "")
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(time -time "$ENV{SOURCE_DATE_EPOCH}")
endif()
if(DEFINED ENV{HELLO_SIGN_PASSFILE})
  set(pass -readpass "$ENV{HELLO_SIGN_PASSFILE}")
endif()
set(timestamp "")
if(NOT "$ENV{HELLO_SIGN_TIMESTAMP}" STREQUAL "")
  set(timestamp -ts "$ENV{HELLO_SIGN_TIMESTAMP}")
endif()
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.exe")
foreach(program IN LISTS programs)
  execute_process(COMMAND ${HELLO_OSSLSIGNCODE} sign -pkcs12 "$ENV{HELLO_SIGN_PKCS12}" ${pass}
      -h sha256 -n "${CPACK_PACKAGE_NAME}" ${time} ${timestamp}
      -in "${program}" -out "${program}.signed"
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "osslsigncode could not sign ${program}")
  endif()
  file(RENAME "${program}.signed" "${program}")
endforeach()
