# Float arithmetic must round every operation to its type, so that results are
# the same bit for bit on every target. On 32-bit x86 that takes SSE2: the x87
# stack would hold intermediates in extended precision.
#
# The target is asked of the compiler itself. CMAKE_SYSTEM_PROCESSOR names the
# host, which is x86_64 when a 32-bit environment runs on a 64-bit kernel.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles([=[
#if !defined(__i386__)
#error not a 32-bit x86 target
#endif
int main() { return 0; }
]=] OSTREL_TARGET_IS_I386)

# Public (for an interface target, its interface), so that code including
# the core's headers is compiled the same way (the headers refuse x87
# arithmetic).
function(ostrel_use_sse_math target)
  if(OSTREL_TARGET_IS_I386)
    get_target_property(kind ${target} TYPE)
    if(kind STREQUAL "INTERFACE_LIBRARY")
      target_compile_options(${target} INTERFACE -msse2 -mfpmath=sse)
    else()
      target_compile_options(${target} PUBLIC -msse2 -mfpmath=sse)
    endif()
  endif()
endfunction()
