# Adds the row kernels to `target`: the plain version everywhere, and on x86 the
# SSE2, AVX2 and AVX-512 versions, each file with its own instruction-set flag.
# The processor is asked at run time which one to use, so nothing built here
# assumes more than the baseline of the target architecture.
function(ostrel_add_row_kernels target core_dir)
  target_sources(${target} PRIVATE
    ${core_dir}/row_kernels.cpp
    ${core_dir}/row_kernels_plain.cpp)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86|x86)$")
    target_sources(${target} PRIVATE
      ${core_dir}/row_kernels_sse2.cpp
      ${core_dir}/row_kernels_avx2.cpp
      ${core_dir}/row_kernels_avx512.cpp)
    set_source_files_properties(${core_dir}/row_kernels_avx2.cpp PROPERTIES COMPILE_OPTIONS "-mavx2")
    set_source_files_properties(${core_dir}/row_kernels_avx512.cpp PROPERTIES COMPILE_OPTIONS "-mavx512f")
  endif()
endfunction()
