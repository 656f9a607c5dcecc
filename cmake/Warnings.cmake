# SPDX-License-Identifier: MIT
# Warnings every target of ours builds with (linked PRIVATE).
add_library(tramelka_warnings INTERFACE)
target_compile_options(tramelka_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
  -Wnull-dereference -Wimplicit-fallthrough)
# GCC (the mingw-w64 build) takes the data() of a std::vector it cannot prove non-empty
# for a possible null and warns at every write through it; clang does not.
target_compile_options(tramelka_warnings INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-null-dereference>)
# GCC also wants every member named in a designated initialiser; the tests' builders name
# only what differs from the defaults.
target_compile_options(tramelka_warnings INTERFACE
  $<$<CXX_COMPILER_ID:GNU>:-Wno-missing-field-initializers>)
