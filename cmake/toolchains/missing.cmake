# How a toolchain file stops when a tool or library it needs is missing:
# the message names the package to install, and missing-toolchain.txt in
# the build folder says the same to whatever probes a preset (a test).
function(hello_missing what package)
  file(WRITE ${CMAKE_BINARY_DIR}/missing-toolchain.txt
       "${what} not found (${package})\n")
  message(FATAL_ERROR "${what} not found: ${package}")
endfunction()
