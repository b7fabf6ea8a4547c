# WebAssembly with WASI (wasm32-wasi, preview 1): clang 14 and wasm-ld
# against Debian's wasi-libc, run by a WASI runtime under node
# (workshop/wasi.mjs). The module imports fd_write and proc_exit alone.
set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
# CMake 3.25 has no platform file for WASI: ours.
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/../platform)
include(${CMAKE_CURRENT_LIST_DIR}/missing.cmake)

find_program(CMAKE_CXX_COMPILER NAMES clang++-14 clang++)
find_program(HELLO_WASM_LD NAMES wasm-ld-14 wasm-ld)
if(NOT CMAKE_CXX_COMPILER OR NOT HELLO_WASM_LD)
  hello_missing("clang++-14 and wasm-ld" "apt-get install clang-14 lld-14")
endif()
set(wasi_sysroot /usr)
if(NOT EXISTS /usr/lib/wasm32-wasi/libc.a OR NOT EXISTS
                                             /usr/include/wasm32-wasi/unistd.h)
  hello_missing("wasi-libc in /usr/lib/wasm32-wasi" "apt-get install wasi-libc")
endif()
# clang's own start-up and arithmetic helpers for the target.
execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} --target=wasm32-wasi -print-libgcc-file-name
  OUTPUT_VARIABLE wasi_builtins OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT EXISTS "${wasi_builtins}")
  hello_missing("${wasi_builtins}" "apt-get install libclang-rt-14-dev-wasm32")
endif()
find_program(CMAKE_STRIP NAMES llvm-strip-14 llvm-strip)
find_program(CMAKE_OBJCOPY NAMES llvm-objcopy-14 llvm-objcopy)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_SYSROOT ${wasi_sysroot})
# No C++ library is installed for the target, and the program needs none.
set(CMAKE_CXX_FLAGS_INIT "-nostdlib++ -fno-exceptions")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib++ -fuse-ld=lld")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# The runtimes: Node's own node:wasi, and a pure-JavaScript one from npm
# (package.json); the launcher takes either.
find_program(HELLO_NODE node)
if(NOT HELLO_NODE)
  set(HELLO_NODE node)
endif()
cmake_path(SET launcher NORMALIZE ${CMAKE_CURRENT_LIST_DIR}/../../workshop/wasi.mjs)
set(CMAKE_CROSSCOMPILING_EMULATOR ${HELLO_NODE} --no-warnings ${launcher})
# The web page's runtime (packaging/web/) is the pure-JavaScript one, as
# npm installed it in workshop/; a release built from a clean tree is told
# where the checkout has it.
cmake_path(
  SET shim NORMALIZE
  ${CMAKE_CURRENT_LIST_DIR}/../../workshop/node_modules/@bjorn3/browser_wasi_shim)
set(HELLO_BROWSER_WASI_SHIM ${shim}
    CACHE PATH "The folder of @bjorn3/browser_wasi_shim, which the web page carries")
set(hello_emulator_kind wasi)
set(hello_wasi_runtimes node shim)
set(hello_libc wasi-libc)
set(hello_deb_arch "")
set(hello_rpm_arch "")
set(hello_pacman_arch "")
set(hello_oci_platform "")
set(hello_static ON)
