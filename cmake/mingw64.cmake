# Cross-compiles for Windows x86-64 with Debian's MinGW-w64 (the posix thread model, which gives std::thread and
# std::jthread), linking statically so that a program needs nothing beside it on a Windows PC.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw64.cmake -DVORN_WINDOWS_PREFIX="<prefix>;<prefix>..." ...
# VORN_WINDOWS_PREFIX lists the install folders of the libraries scripts/windows-deps built.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-ar CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-ranlib CACHE FILEPATH "")

if(NOT VORN_WINDOWS_PREFIX AND DEFINED ENV{VORN_WINDOWS_PREFIX})
  set(VORN_WINDOWS_PREFIX "$ENV{VORN_WINDOWS_PREFIX}")
endif()
# Compile checks (try_compile) read this file again in a project of their own: hand them the prefixes too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORN_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${VORN_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test programs run under Wine.
find_program(VORN_WINE wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(VORN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VORN_WINE})
endif()

# The Windows .pc files only: pkg-config's LIBDIR (not PATH) keeps this machine's own ones out.
set(vorn_pc_dirs /usr/x86_64-w64-mingw32/lib/pkgconfig)
set(vorn_link_dirs "")
foreach(prefix ${VORN_WINDOWS_PREFIX})
  list(APPEND vorn_pc_dirs ${prefix}/lib/pkgconfig ${prefix}/share/pkgconfig)
  string(APPEND vorn_link_dirs " -L${prefix}/lib")
endforeach()
string(REPLACE ";" ":" vorn_pc_dirs "${vorn_pc_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${vorn_pc_dirs}")
set(ENV{PKG_CONFIG_PATH} "")

# MinGW ships zlib's import library beside its archive; FindZLIB would take the import library.
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)
# Libraries linked by their plain names (ssl, crypto, argon2) are found in the prefixes' lib folders.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static${vorn_link_dirs}")
