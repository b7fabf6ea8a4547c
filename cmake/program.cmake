# What a program file of ours gets beyond the flags (flags.cmake): its
# sources, resources and link options of its own.

# Where a link of target writes its map. It names every archive member
# the linker took, from which the packages' notices are decided
# (packaging/notices.py); and for MSVC, the initialiser sections the image
# may merge away, which a test reads.
function(hello_link_map_path target out)
  set(${out} $<TARGET_FILE_DIR:${target}>/${target}.map PARENT_SCOPE)
endfunction()

# A Windows program of ours carries no C runtime: its own entry calls main,
# then ExitProcess, and KERNEL32 is the only library it links.
set(hello_windows_startup_sources ${PROJECT_SOURCE_DIR}/src/startup/windows.c)
function(hello_windows_startup target)
  target_sources(${target} PRIVATE ${hello_windows_startup_sources})
  set_target_properties(${target} PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
  target_link_libraries(${target} PRIVATE kernel32)
  if(MSVC)
    hello_link_map_path(${target} map)
    # Windows XP and later, as every 32-bit Windows the program can run on
    # (x64 began with 5.02); lld-link would write 6.00, which XP refuses.
    set(oldest 5.01)
    if(hello_64bit)
      set(oldest 5.02)
    endif()
    target_link_options(${target} PRIVATE /ENTRY:hello_start /NODEFAULTLIB
                        /SUBSYSTEM:CONSOLE,${oldest} /OSVERSION:${oldest} /MAP:${map})
  else()
    # 32-bit C names carry a leading underscore in the object file.
    set(entry hello_start)
    if(NOT hello_64bit)
      set(entry _hello_start)
    endif()
    target_link_options(${target} PRIVATE -nostdlib -Wl,--entry=${entry})
  endif()
endfunction()

# The greeter as a UEFI application: a program of its own, as UEFI has no
# main, no descriptors and no C library.
set(hello_uefi_sources ${PROJECT_SOURCE_DIR}/src/uefi/main.cpp)

# A UEFI image of ours (the greeter, and the tests' own): its entry, its
# link map, and the machine the firmware loads. 32-bit ARM firmware takes
# only 0x1c2 (ARM, Thumb mixed), while lld-link writes 0x1c4 for the same
# Thumb-2 code: a step of ours sets the field after the link.
function(hello_uefi_image target)
  hello_link_map_path(${target} map)
  # -Xlinker passes the path whole; -Wl, would split it at its commas.
  target_link_options(${target} PRIVATE -Wl,/entry:hello_efi_main
                      "SHELL:-Xlinker \"/map:${map}\"")
  if(hello_efi_machine STREQUAL "0x1c2")
    find_package(Python3 3.7 REQUIRED COMPONENTS Interpreter)
    add_custom_command(
      TARGET ${target} POST_BUILD
      COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/workshop/pe.py --set-machine
              ${hello_efi_machine} $<TARGET_FILE:${target}> VERBATIM)
  endif()
endfunction()

# A DOS program of ours: the .COM start-up, and the linker script that
# lays out the image.
set(hello_dos_startup_sources ${PROJECT_SOURCE_DIR}/src/startup/dos.c)
function(hello_dos_image target)
  # CMake's own DOS platform names programs .exe, as OpenWatcom links them.
  set_target_properties(${target} PROPERTIES SUFFIX .com)
  target_sources(${target} PRIVATE ${hello_dos_startup_sources})
  set_target_properties(${target} PROPERTIES C_STANDARD 99 C_EXTENSIONS ON)
  # -Xlinker passes a path whole; -Wl, would split it at its commas.
  target_link_options(${target} PRIVATE
                      "SHELL:-Xlinker \"-T${PROJECT_SOURCE_DIR}/src/dos.ld\"")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
                                                ${PROJECT_SOURCE_DIR}/src/dos.ld)
endfunction()

# The program's flags and language settings, for it and for a twin built
# from the same source (the tests' unstripped one).
function(hello_program_flags target)
  target_link_libraries(${target} PRIVATE hello_flags)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
endfunction()

# What belongs to the program file itself, beyond hello_flags.
function(hello_program target)
  hello_program_flags(${target})
  if(WIN32)
    hello_windows_startup(${target})
    # The header gets no link time, so the same source gives the same
    # bytes; stripping (the packaging stage) then writes SOURCE_DATE_EPOCH.
    target_link_options(${target} PRIVATE ${hello_no_timestamp})
    configure_file(${PROJECT_SOURCE_DIR}/src/hello.rc.in hello.rc @ONLY)
    target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/hello.rc)
  endif()
  if(CMAKE_SYSTEM_NAME STREQUAL "UEFI")
    hello_uefi_image(${target})
    return()
  endif()
  if(CMAKE_SYSTEM_NAME STREQUAL "DOS")
    hello_dos_image(${target})
  endif()
  if(HELLO_LINKER_MAP) # MSVC's start-up above writes its own
    hello_link_map_path(${target} map)
    # -Xlinker passes the path whole; -Wl, would split it at its commas.
    target_link_options(${target} PRIVATE "SHELL:-Xlinker \"-Map=${map}\"")
  endif()
  if(HELLO_STRIP AND NOT MSVC AND NOT CMAKE_SYSTEM_NAME STREQUAL "DOS")
    target_link_options(${target} PRIVATE -s)
  endif()
  if(NOT WIN32 AND CMAKE_OBJCOPY AND NOT CMAKE_SYSTEM_NAME STREQUAL "DOS")
    # The compilers' ident notes say nothing a user needs; Debian's own
    # tools drop them from what they package, and so do we.
    add_custom_command(
      TARGET ${target} POST_BUILD COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment
                                          $<TARGET_FILE:${target}> VERBATIM)
  endif()
endfunction()
