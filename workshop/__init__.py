"""The Python that the packaging, the benchmark and the tests share: the
presets and build descriptions as CMake states them, the ELF and PE
readers, wine's relay log, and how to start the program under its
emulator. It runs from the source tree, with nothing but the standard
library."""
