# Run by cpack after it makes the packages (CPACK_POST_BUILD_SCRIPTS):
# packaging/repack.py gives them bytes that depend on their contents alone.
# Python is looked for here, not at configure: a build that makes no
# package needs none.
find_program(HELLO_PYTHON NAMES python3 python)
if(NOT HELLO_PYTHON)
  message(FATAL_ERROR "Python 3 is needed to make the packages (packaging/repack.py)")
endif()
set(fields "")
foreach(field IN LISTS HELLO_DEB_FIELDS)
  list(APPEND fields --deb-field "${field}")
endforeach()
execute_process(COMMAND ${HELLO_PYTHON} ${HELLO_REPACK} ${fields} ${CPACK_PACKAGE_FILES}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "packaging/repack.py could not rewrite ${CPACK_PACKAGE_FILES}")
endif()
