// AVX-512 version of the row kernels, sixteen floats at a time; built with
// -mavx512f and run only where the processor reports AVX-512F.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "row_kernels_impl.h"

namespace ostrel {

namespace {

struct Avx512 {
    using F = __m512;
    using Bad = __mmask16;
    static constexpr std::size_t kWidth = 16;
    static constexpr bool kCompresses = true;
    // Packs the lanes set in `bits` to the front and stores whole vectors.
    static void compress_store(std::uint32_t* columns, float* values, unsigned bits,
                               std::size_t first, F v) {
        const __mmask16 m = static_cast<__mmask16>(bits);
        const __m512i index = _mm512_add_epi32(
            _mm512_set1_epi32(static_cast<int>(first)),
            _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
        _mm512_storeu_si512(columns, _mm512_maskz_compress_epi32(m, index));
        _mm512_storeu_ps(values, _mm512_maskz_compress_ps(m, v));
    }
    static F load(const float* p) { return _mm512_loadu_ps(p); }
    static void store(float* p, F v) { _mm512_storeu_ps(p, v); }
    static F splat(float v) { return _mm512_set1_ps(v); }
    // a > b ? a : b; the masked form spares GCC 12 a false uninitialised warning.
    static F max(F a, F b) { return _mm512_mask_max_ps(a, 0xFFFF, a, b); }
    static F min(F a, F b) { return _mm512_mask_min_ps(a, 0xFFFF, a, b); }  // a < b ? a : b
    static F add(F a, F b) { return _mm512_add_ps(a, b); }
    static unsigned equal_bits(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_EQ_OQ); }
    static unsigned above_bits(F v, F bar) { return _mm512_cmp_ps_mask(v, bar, _CMP_GT_OQ); }
    static unsigned not_below_bits(F v, F bound) { return _mm512_cmp_ps_mask(v, bound, _CMP_NLT_UQ); }
    static Bad no_bad() { return 0; }
    static Bad mark_bad(Bad) { return 0xFFFF; }
    static Bad add_bad(Bad bad, F v) {
        const __m512i exponent = _mm512_set1_epi32(0x7F800000);
        return static_cast<Bad>(
            bad | _mm512_cmpeq_epi32_mask(_mm512_and_si512(_mm512_castps_si512(v), exponent), exponent));
    }
    static bool any_bad(Bad bad) { return bad != 0; }
    static float reduce_max(F v) {
        float lanes[16];
        _mm512_storeu_ps(lanes, v);
        float m = lanes[0];
        for (int i = 1; i < 16; ++i) m = lanes[i] > m ? lanes[i] : m;
        return m;
    }
    static float reduce_min(F v) {
        float lanes[16];
        _mm512_storeu_ps(lanes, v);
        float m = lanes[0];
        for (int i = 1; i < 16; ++i) m = lanes[i] < m ? lanes[i] : m;
        return m;
    }
};

}  // namespace

extern const RowKernels kAvx512RowKernels = VectorKernels<Avx512>::table("avx512");

}  // namespace ostrel
#endif
