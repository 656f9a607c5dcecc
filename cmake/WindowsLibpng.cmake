# SPDX-License-Identifier: MIT
# libpng for the Windows build. Debian has none built for mingw-w64: scripts/mingw-libpng
# builds one, statically, from Debian's source package against Debian's mingw-w64 zlib, the
# same libpng and zlib as the Linux build's, so that both write the same bytes. It keeps
# what it built (outside the tracked files) and returns at once when that is there, so it
# runs on every configure and a fresh checkout needs nothing more than scripts/setup.
set(TRAMELKA_MINGW_LIBPNG_DIR "${CMAKE_SOURCE_DIR}/build/mingw-w64-libpng" CACHE PATH
    "Where scripts/mingw-libpng builds libpng for mingw-w64")
execute_process(COMMAND "${CMAKE_SOURCE_DIR}/scripts/mingw-libpng" "${TRAMELKA_MINGW_LIBPNG_DIR}"
                RESULT_VARIABLE tramelka_mingw_libpng_result)
if(NOT tramelka_mingw_libpng_result EQUAL 0)
  message(FATAL_ERROR "scripts/mingw-libpng could not build libpng for mingw-w64 (see above); "
                      "or configure with -DTRAMELKA_PNG=OFF for a Windows build without PNG files")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH "${TRAMELKA_MINGW_LIBPNG_DIR}/x86_64-w64-mingw32")
# Linked into the program, as everything is on Windows: libz.a, not zlib1.dll's import library.
set(ZLIB_USE_STATIC_LIBS ON)
