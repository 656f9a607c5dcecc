# SPDX-License-Identifier: MIT
# Every option of the build, in one place.
option(TRAMELKA_UI "Build the window (Qt; on Windows, Win32)" ON)
option(TRAMELKA_FUZZ "Build the libFuzzer targets (clang)" OFF)
option(TRAMELKA_BENCH "Build the benchmarks" ON)
# PNG files, through libpng (on Windows, one built for the build: cmake/WindowsLibpng.cmake).
option(TRAMELKA_PNG "Read and mark PNG files (libpng)" ON)
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer; any report
# aborts the process, so a test that trips one fails.
option(TRAMELKA_SANITIZE "Build with ASan + UBSan" OFF)
# Where the public BMP test suite lives beside a checkout; tests skip when it is absent.
set(TRAMELKA_CORPUS_DIR "${CMAKE_SOURCE_DIR}/../shared/corpora/bmpsuite" CACHE PATH "bmpsuite folder")
# The PngSuite (suite/) and libpng's test pictures (libpng-testpngs/), likewise.
set(TRAMELKA_PNG_CORPUS_DIR "${CMAKE_SOURCE_DIR}/../shared/corpora/pngsuite" CACHE PATH "PNG corpus folder")
# The Linux build's tramelka-cli, which the Windows build's
# cli.windows.marks_the_bmp_suite_as_the_linux_build_does compares with.
set(TRAMELKA_LINUX_CLI "" CACHE FILEPATH "The Linux build's tramelka-cli (Windows builds)")
