# SPDX-License-Identifier: MIT
# AddressSanitizer and UndefinedBehaviorSanitizer where TRAMELKA_SANITIZE asks for them.
add_library(tramelka_sanitizers INTERFACE)
if(TRAMELKA_SANITIZE)
  target_compile_options(tramelka_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(tramelka_sanitizers INTERFACE -fsanitize=address,undefined)
endif()
