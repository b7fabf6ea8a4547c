# Shared part of the MinGW cross toolchains; the caller sets mingw_triple,
# CMAKE_SYSTEM_PROCESSOR and mingw_wine (the wine loaders to try, in order).
set(CMAKE_SYSTEM_NAME Windows)

find_program(CMAKE_CXX_COMPILER NAMES ${mingw_triple}-g++-posix ${mingw_triple}-g++)
find_program(CMAKE_C_COMPILER NAMES ${mingw_triple}-gcc-posix ${mingw_triple}-gcc)
find_program(CMAKE_RC_COMPILER NAMES ${mingw_triple}-windres)
if(NOT CMAKE_CXX_COMPILER OR NOT CMAKE_C_COMPILER OR NOT CMAKE_RC_COMPILER)
  string(REPLACE "_" "-" package "g++-mingw-w64-${CMAKE_SYSTEM_PROCESSOR}")
  message(FATAL_ERROR "${mingw_triple}-g++ not found: apt-get install ${package}")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Run the .exe through wine, so the same tests serve every build. Left as a
# bare name when wine is absent, so the tests say what is missing.
find_program(HELLO_WINE NAMES ${mingw_wine} PATHS /usr/lib/wine)
if(NOT HELLO_WINE)
  set(HELLO_WINE wine)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${HELLO_WINE})
