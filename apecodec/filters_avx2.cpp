// The long filters (256 and 1280 taps) with 256-bit vectors, taken on
// processors that have them; the same sums and coefficients as the other
// kernels. Only the kernel itself is built for AVX2, so nothing it shares
// with the others can carry AVX2 code onto processors without it.
#include "apecodec/filter_kernels.h"

#if defined(APECODEC_HAVE_AVX2)
#include <immintrin.h>

namespace ape {

template <bool Encode>
__attribute__((target("avx2"))) void AdaptiveFilter::run_avx2(int32_t* v, uint32_t count) {
    const uint32_t n = order_;
    int16_t* c = coeffs_.data();
    const int64_t round = int64_t{1} << (fractionBits_ - 1);
    for (uint32_t i = 0; i < count; ++i) {
        const int16_t* h = history_.data() + delay_ - n;
        __m256i sum = _mm256_setzero_si256();
        for (uint32_t k = 0; k < n; k += 16) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + k));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + k));
            sum = _mm256_add_epi32(sum, _mm256_madd_epi16(a, b));
        }
        __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
        half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0x4E));
        half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0xB1));
        const int32_t prediction =
            static_cast<int32_t>((int64_t{_mm_cvtsi128_si32(half)} + round) >> fractionBits_);

        const auto [residual, output] = pass<Encode>(v[i], prediction);
        v[i] = Encode ? residual : output;
        const int16_t* a = history_.data() + adapt_ - n;
        if (residual != 0) {
            for (uint32_t k = 0; k < n; k += 16) {
                __m256i* p = reinterpret_cast<__m256i*>(c + k);
                const __m256i now = _mm256_loadu_si256(p);
                const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + k));
                _mm256_storeu_si256(
                    p, residual < 0 ? _mm256_add_epi16(now, d) : _mm256_sub_epi16(now, d));
            }
        }
        remember(output);
    }
}

template void AdaptiveFilter::run_avx2<false>(int32_t*, uint32_t);
template void AdaptiveFilter::run_avx2<true>(int32_t*, uint32_t);

}  // namespace ape

#endif
