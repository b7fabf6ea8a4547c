# Cross build for 32-bit x86 Windows with Debian's g++-mingw-w64-i686.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(triple i686-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${triple}-g++-posix ${triple}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${triple}-windres REQUIRED)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Run the .exe through wine, so the same tests serve both builds.
# Left as a bare name when wine is absent, so the tests say what is missing.
find_program(HELLO_WINE NAMES wine)
if(NOT HELLO_WINE)
  set(HELLO_WINE wine)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${HELLO_WINE})
