# The program's greeting, whose one statement is src/greeting.txt: its
# bytes, exactly. Everything that greets or says what the greeting is
# (the program, the faulty greeters, the benchmark's floors and peers, the
# manual page, the packages' texts) is made from it here.
#
# Sets, for configure_file and the build's description:
#   hello_greeting_bytes   the bytes as decimal numbers, a list
#   hello_greeting_length  how many there are
#   hello_greeting_text    the greeting without its closing line feed
#   hello_greeting_count   how many characters that is, as a word where the
#                          texts spell one ("twelve")
# hello_greeting_include(file C|ASM|SH) writes it out for a program: C, a
# brace initializer of character constants; ASM, a GNU assembler .byte
# line and greeting_length; SH, a shell script that prints it to standard
# error. hello_greeting_wat(template file) fills in a WebAssembly text
# file's @greeting@ (its bytes) and @length@ (a 32-bit little-endian word).
set(hello_greeting_file ${CMAKE_CURRENT_LIST_DIR}/../src/greeting.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${hello_greeting_file})
file(READ ${hello_greeting_file} hex HEX)
string(REGEX MATCHALL ".." pairs "${hex}")
set(hello_greeting_bytes "")
foreach(pair IN LISTS pairs)
  math(EXPR byte "0x${pair}")
  list(APPEND hello_greeting_bytes ${byte})
endforeach()
list(LENGTH hello_greeting_bytes hello_greeting_length)

# The texts say it in words, so it must be a line of printable ASCII.
set(text_bytes ${hello_greeting_bytes})
list(POP_BACK text_bytes last)
set(printable ON)
foreach(byte IN LISTS text_bytes)
  if(byte LESS 32 OR byte GREATER 126)
    set(printable OFF)
  endif()
endforeach()
if(NOT printable OR NOT text_bytes OR NOT last EQUAL 10)
  message(FATAL_ERROR "src/greeting.txt must be one line of printable ASCII, "
                      "ending in a single line feed")
endif()
string(ASCII ${text_bytes} hello_greeting_text)
list(LENGTH text_bytes hello_greeting_count)
set(words one two three four five six seven eight nine ten eleven twelve thirteen
          fourteen fifteen sixteen seventeen eighteen nineteen twenty)
list(LENGTH words known)
if(hello_greeting_count LESS_EQUAL known)
  math(EXPR at "${hello_greeting_count} - 1")
  list(GET words ${at} hello_greeting_count)
endif()

function(hello_greeting_include file form)
  # Built as strings, not lists: the greeting may hold a semicolon.
  set(out "")
  set(separator "")
  foreach(byte IN LISTS hello_greeting_bytes)
    math(EXPR hex "${byte} + 256" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${hex}" 3 2 hex)
    string(ASCII ${byte} char)
    if(form STREQUAL "C")
      # Printable characters as themselves, the line feed and the rest as
      # escapes.
      if(byte EQUAL 10)
        set(item "'\\n'")
      elseif(char STREQUAL "'" OR char STREQUAL "\\")
        set(item "'\\${char}'")
      elseif(byte GREATER_EQUAL 32 AND byte LESS 127)
        set(item "'${char}'")
      else()
        set(item "'\\x${hex}'")
      endif()
      string(APPEND out "${separator}${item}")
      set(separator ", ")
    elseif(form STREQUAL "ASM")
      string(APPEND out "${separator}${byte}")
      set(separator ", ")
    elseif(form STREQUAL "SH")
      # Octal escapes, which every printf(1) reads.
      math(EXPR high "${byte} / 64")
      math(EXPR middle "${byte} / 8 % 8")
      math(EXPR low "${byte} % 8")
      string(APPEND out "\\${high}${middle}${low}")
    else()
      message(FATAL_ERROR "hello_greeting_include: no form ${form}")
    endif()
  endforeach()
  if(form STREQUAL "C")
    file(WRITE ${file} "{${out}}\n")
  elseif(form STREQUAL "ASM")
    file(
      WRITE ${file}
      "        .byte   ${out}\n        .set    greeting_length, ${hello_greeting_length}\n"
    )
  elseif(form STREQUAL "SH")
    file(WRITE ${file} "#!/bin/sh\nprintf '${out}' >&2\n")
    file(CHMOD ${file} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endfunction()

function(hello_greeting_wat template file)
  set(greeting "")
  foreach(byte IN LISTS hello_greeting_bytes)
    math(EXPR hex "${byte} + 256" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${hex}" 3 2 hex)
    string(APPEND greeting "\\${hex}")
  endforeach()
  set(length "")
  set(rest ${hello_greeting_length})
  foreach(i RANGE 3)
    math(EXPR hex "${rest} % 256 + 256" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${hex}" 3 2 hex)
    string(APPEND length "\\${hex}")
    math(EXPR rest "${rest} / 256")
  endforeach()
  configure_file(${template} ${file} @ONLY)
endfunction()
