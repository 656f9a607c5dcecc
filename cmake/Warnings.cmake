# SPDX-License-Identifier: MIT
# Warnings every target of ours builds with (linked PRIVATE).
add_library(tramelka_warnings INTERFACE)
target_compile_options(tramelka_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
  -Wnull-dereference -Wimplicit-fallthrough)
