#include "row_kernels.h"

namespace ostrel {

extern const RowKernels kPlainRowKernels;
#if defined(__x86_64__) || defined(__i386__)
extern const RowKernels kSse2RowKernels;
extern const RowKernels kAvx2RowKernels;
extern const RowKernels kAvx512RowKernels;
#endif

// Asked at every search: the answer is a few loads from the runtime's record
// of the processor, and the module keeps no state of its own.
const RowKernels& row_kernels() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return kAvx512RowKernels;
    if (__builtin_cpu_supports("avx2")) return kAvx2RowKernels;
    return kSse2RowKernels;
#else
    return kPlainRowKernels;
#endif
}

std::vector<const RowKernels*> supported_row_kernels() {
    std::vector<const RowKernels*> all{&kPlainRowKernels};
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    all.push_back(&kSse2RowKernels);
    if (__builtin_cpu_supports("avx2")) all.push_back(&kAvx2RowKernels);
    if (__builtin_cpu_supports("avx512f")) all.push_back(&kAvx512RowKernels);
#endif
    return all;
}

}  // namespace ostrel
