# SPDX-License-Identifier: MIT
# TRAMELKA_SANITIZE builds everything with AddressSanitizer and UndefinedBehaviorSanitizer;
# any report aborts the process, so a test that trips one fails.
option(TRAMELKA_SANITIZE "Build with ASan + UBSan" OFF)
add_library(tramelka_sanitizers INTERFACE)
if(TRAMELKA_SANITIZE)
  target_compile_options(tramelka_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(tramelka_sanitizers INTERFACE -fsanitize=address,undefined)
endif()
