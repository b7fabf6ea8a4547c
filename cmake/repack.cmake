# Run by cpack after it makes the packages (CPACK_POST_BUILD_SCRIPTS):
# packaging/repack.py gives them bytes that depend on their contents alone.
# It takes the Python that cpack-project.cmake found.
set(fields "")
foreach(field IN LISTS HELLO_DEB_FIELDS)
  list(APPEND fields --deb-field "${field}")
endforeach()
execute_process(COMMAND ${HELLO_PYTHON} ${hello_repack} ${fields} ${CPACK_PACKAGE_FILES}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "packaging/repack.py could not rewrite ${CPACK_PACKAGE_FILES}")
endif()
