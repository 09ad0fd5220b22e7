# The flags every target of the project compiles with, in one interface
# target: the core, both Python modules, the C++ tests and the fuzzer link
# ostrel_build_flags, so a flag is set here once.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/sse_math.cmake)

option(OSTREL_WERROR "Treat compiler warnings as errors" OFF)
option(OSTREL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

add_library(ostrel_build_flags INTERFACE)
# Scores must come out bit for bit the same on every build: no fused
# multiply-add, and on 32-bit x86 no x87 arithmetic.
target_compile_options(ostrel_build_flags INTERFACE -ffp-contract=off -Wall -Wextra -Wconversion)
ostrel_use_sse_math(ostrel_build_flags)
if(OSTREL_WERROR)
  target_compile_options(ostrel_build_flags INTERFACE -Werror)
endif()
if(OSTREL_SANITIZE)
  # Any undefined behaviour stops the process, and frame pointers keep the
  # reports' stacks whole. For the sanitizer test leg and the fuzzer.
  set(OSTREL_SANITIZE_FLAGS
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_compile_options(ostrel_build_flags INTERFACE ${OSTREL_SANITIZE_FLAGS})
  target_link_options(ostrel_build_flags INTERFACE ${OSTREL_SANITIZE_FLAGS})
endif()
