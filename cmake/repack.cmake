# Run by cpack after it makes the packages (CPACK_POST_BUILD_SCRIPTS): each
# is made again by the tool of its kind, so that its bytes depend on what it
# holds alone. cpack stores the builder as owner, members in the order the
# disk lists them, folders with the umask's modes, and counts a .deb's
# Installed-Size from the folders' sizes on that disk. Times come from
# SOURCE_DATE_EPOCH, which cpack-project.cmake sets when it can.
set(epoch "$ENV{SOURCE_DATE_EPOCH}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "cannot remake the package: ${command}: ${failed}")
  endif()
endfunction()

function(find_tool variable name package)
  find_program(${variable} ${name})
  if(NOT ${variable})
    message(FATAL_ERROR "${name} is needed to make the packages (Debian: ${package})")
  endif()
endfunction()

# The unpacked tree's modes: folders and programs rwxr-xr-x, the rest
# rw-r--r--, whatever the umask was when cpack staged it.
function(fix_modes tree)
  run(chmod -R u=rwX,go=rX "${tree}")
endfunction()

# deb-substvars(5): Installed-Size as dpkg-gencontrol counts it, which only
# a source package's build can run: each regular file and symlink in KiB,
# rounded up, and 1 for every other object, the top folder included.
function(installed_size tree variable)
  file(GLOB_RECURSE objects LIST_DIRECTORIES true "${tree}/*")
  set(total 1)
  foreach(object IN LISTS objects)
    if(IS_SYMLINK "${object}")
      file(READ_SYMLINK "${object}" target)
      string(LENGTH "${target}" size)
    elseif(IS_DIRECTORY "${object}")
      set(size -1)
    else()
      file(SIZE "${object}" size)
    endif()
    if(size LESS 0)
      math(EXPR total "${total} + 1")
    else()
      math(EXPR total "${total} + (${size} + 1023) / 1024")
    endif()
  endforeach()
  set(${variable} ${total} PARENT_SCOPE)
endfunction()

function(remake_deb package tree)
  find_tool(HELLO_DPKG_DEB dpkg-deb dpkg)
  run(${HELLO_DPKG_DEB} --raw-extract "${package}" "${tree}")
  file(RENAME "${tree}/DEBIAN" "${tree}.control")
  installed_size("${tree}" size)
  file(READ "${tree}.control/control" control)
  string(REGEX REPLACE "(^|\n)Installed-Size:[^\n]*" "" control "${control}")
  # Fields go before the description, which has to stay last for its
  # continuation lines.
  set(fields "Installed-Size: ${size}\n")
  foreach(field IN LISTS HELLO_DEB_FIELDS)
    string(FIND "${field}" "=" at)
    string(SUBSTRING "${field}" 0 ${at} name)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${field}" ${at} -1 value)
    string(APPEND fields "${name}: ${value}\n")
  endforeach()
  string(REGEX REPLACE "(^|\n)Description:" "\\1${fields}Description:" control "${control}")
  file(WRITE "${tree}.control/control" "${control}")
  file(RENAME "${tree}.control" "${tree}/DEBIAN")
  fix_modes("${tree}")
  run(${HELLO_DPKG_DEB} --root-owner-group -Zgzip -z9 --build "${tree}" "${package}.new")
endfunction()

function(remake_tar package tree)
  find_tool(HELLO_TAR tar tar)
  find_tool(HELLO_GZIP gzip gzip)
  # -p: the modes as stored, not as the umask would have them.
  run(${HELLO_TAR} -xpf "${package}" -C "${tree}")
  fix_modes("${tree}")
  file(GLOB tops RELATIVE "${tree}" "${tree}/*")
  set(when "")
  if(epoch)
    set(when --mtime=@${epoch})
  endif()
  execute_process(
    COMMAND ${HELLO_TAR} --create --file=- --format=gnu --sort=name
      --owner=root:0 --group=root:0 ${when} -C "${tree}" ${tops}
    COMMAND ${HELLO_GZIP} -9 --no-name
    OUTPUT_FILE "${package}.new" RESULTS_VARIABLE results)
  if(NOT results STREQUAL "0;0")
    message(FATAL_ERROR "cannot remake ${package} with tar and gzip: ${results}")
  endif()
endfunction()

function(remake_zip package tree)
  find_tool(HELLO_ZIP zip zip)
  run(${CMAKE_COMMAND} -E chdir "${tree}" ${CMAKE_COMMAND} -E tar xf "${package}")
  fix_modes("${tree}")
  # Every folder and file, each folder right before what it holds.
  file(GLOB_RECURSE members LIST_DIRECTORIES true RELATIVE "${tree}" "${tree}/*")
  list(SORT members)
  if(epoch)
    run(touch -h -d @${epoch} ${members} WORKING_DIRECTORY "${tree}")
  endif()
  list(JOIN members "\n" list)
  file(WRITE "${tree}.list" "${list}\n")
  # -X: no extra fields, which would hold the builder's owner and times.
  execute_process(COMMAND ${HELLO_ZIP} -X -9 -q "${package}.new" -@
    WORKING_DIRECTORY "${tree}" INPUT_FILE "${tree}.list" RESULT_VARIABLE failed)
  file(REMOVE "${tree}.list")
  if(failed)
    message(FATAL_ERROR "cannot remake ${package} with zip: ${failed}")
  endif()
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}" "${tree}.control")
  file(MAKE_DIRECTORY "${tree}")
  if(package MATCHES "[.]deb$")
    remake_deb("${package}" "${tree}")
  elseif(package MATCHES "[.]tar[.]gz$")
    remake_tar("${package}" "${tree}")
  elseif(package MATCHES "[.]zip$")
    remake_zip("${package}" "${tree}")
  else()
    file(REMOVE_RECURSE "${tree}")
    continue()
  endif()
  file(REMOVE_RECURSE "${tree}")
  # A failed step must not leave half a package under its own name.
  file(RENAME "${package}.new" "${package}")
endforeach()
