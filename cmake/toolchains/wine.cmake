# Run a Windows program through wine, so the same tests serve every build.
# The caller sets wine_loaders, the loaders to try in order. Left as a bare
# name when wine is absent, so the tests say what is missing.
find_program(HELLO_WINE NAMES ${wine_loaders} PATHS /usr/lib/wine)
if(NOT HELLO_WINE)
  set(HELLO_WINE wine)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${HELLO_WINE})
set(hello_emulator_kind wine)
