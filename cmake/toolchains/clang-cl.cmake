# Shared part of the MSVC-compatible toolchains: LLVM's clang-cl and
# lld-link (Debian's clang-tools-14, lld-14, llvm-14), with MinGW-w64's
# Windows headers. CMake takes them for MSVC, so the build's MSVC branch is
# the one a Visual Studio build takes. The caller sets clang_cl_target,
# dlltool_machine, wine_loaders and CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Windows)
include(${CMAKE_CURRENT_LIST_DIR}/missing.cmake)

find_program(CMAKE_C_COMPILER NAMES clang-cl-14 clang-cl)
find_program(CMAKE_LINKER NAMES lld-link-14 lld-link)
find_program(CMAKE_RC_COMPILER NAMES llvm-rc-14 llvm-rc)
find_program(CMAKE_AR NAMES llvm-lib-14 llvm-lib)
find_program(CMAKE_MT NAMES llvm-mt-14 llvm-mt)
find_program(hello_dlltool NAMES llvm-dlltool-14 llvm-dlltool)
set(headers /usr/share/mingw-w64/include)
if(NOT CMAKE_C_COMPILER
   OR NOT CMAKE_LINKER
   OR NOT CMAKE_RC_COMPILER
   OR NOT CMAKE_AR
   OR NOT CMAKE_MT
   OR NOT hello_dlltool)
  hello_missing(clang-cl-14 "apt-get install clang-tools-14 lld-14 llvm-14")
endif()
if(NOT EXISTS ${headers}/windows.h)
  hello_missing("windows.h in ${headers}" "apt-get install mingw-w64-common")
endif()
set(CMAKE_CXX_COMPILER ${CMAKE_C_COMPILER})

# MinGW-w64's headers take a compiler that does not claim to be GCC for
# one that lacks GNU attributes, and then break clang's own intrinsics
# headers; clang has them, so it says so. On 32-bit x86 they need _X86_,
# which GCC defines and the Windows SDK's headers derive from _M_IX86.
set(flags "--target=${clang_cl_target} /clang:-fgnuc-version=4.2.1 -imsvc ${headers}")
if(clang_cl_target MATCHES "^i.86")
  string(APPEND flags " -D_X86_")
endif()
set(CMAKE_C_FLAGS_INIT "${flags}")
set(CMAKE_CXX_FLAGS_INIT "${flags}")
set(CMAKE_RC_FLAGS_INIT "-I ${headers}")

# No C runtime or SDK libraries exist here, so CMake's probes build a
# library instead of linking a program.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# KERNEL32's import library, for the only functions the program imports:
# Debian ships none that lld-link takes for 32-bit x86 with SafeSEH. The
# .def names them as 32-bit x86 links them (stdcall, @ and the argument
# bytes); 64-bit names have no decoration.
get_property(in_probe GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT in_probe)
  set(libdir ${CMAKE_BINARY_DIR}/import-libs)
  file(READ ${CMAKE_CURRENT_LIST_DIR}/kernel32.def def)
  if(NOT clang_cl_target MATCHES "^i.86")
    string(REGEX REPLACE "@[0-9]+" "" def "${def}")
  endif()
  file(WRITE ${libdir}/kernel32.def "${def}")
  execute_process(
    COMMAND ${hello_dlltool} -m ${dlltool_machine} -k -d ${libdir}/kernel32.def -l
            ${libdir}/kernel32.lib RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${hello_dlltool} could not make ${libdir}/kernel32.lib")
  endif()
  set(CMAKE_EXE_LINKER_FLAGS_INIT "\"/LIBPATH:${libdir}\"")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/wine.cmake)
