# SPDX-License-Identifier: MIT
# Coverage guidance for the fuzz targets (TRAMELKA_FUZZ) must reach the code under test,
# not only the harness: the libraries link these PRIVATE, and they are empty otherwise.
# The grid pass gets edge counters only: comparison tracing in its per-pixel loops cost
# most of the run time and gives the fuzzer little (its branches are chosen by the pixel
# format).
add_library(tramelka_fuzz_coverage INTERFACE)
add_library(tramelka_fuzz_coverage_edges INTERFACE)
if(TRAMELKA_FUZZ)
  target_compile_options(tramelka_fuzz_coverage INTERFACE -fsanitize=fuzzer-no-link)
  target_compile_options(tramelka_fuzz_coverage_edges INTERFACE
    -fsanitize=fuzzer-no-link -fno-sanitize-coverage=trace-cmp)
endif()
