# Run by cpack after it makes a package (CPACK_POST_BUILD_SCRIPTS). CPack
# gives the .deb's ar members the modes that the umask gave the files it
# archived, so the same build made under umask 002 and 022 would differ.
# Each member header's mode is set to what dpkg-deb writes, 100644.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(mode ${package}.mode)
  file(WRITE ${mode} "100644  ")
  file(SIZE ${package} size)
  set(at 8)  # past "!<arch>\n"; a header is 60 bytes, its data 2-aligned
  while(at LESS size)
    file(READ ${package} header OFFSET ${at} LIMIT 60)
    string(SUBSTRING "${header}" 48 10 length)
    string(STRIP "${length}" length)
    if(NOT length MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${package}: no ar member header at byte ${at}")
    endif()
    math(EXPR field "${at} + 40")
    execute_process(COMMAND dd of=${package} bs=1 seek=${field} count=8 conv=notrunc status=none
      INPUT_FILE ${mode} RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${package}: dd could not set the mode of the member at byte ${at}")
    endif()
    math(EXPR at "${at} + 60 + ${length} + ${length} % 2")
  endwhile()
  file(REMOVE ${mode})
endforeach()
