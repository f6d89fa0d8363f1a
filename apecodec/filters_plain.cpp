// The filter kernels in plain C++, for builds without 128-bit vectors (and
// the test build that checks the vector kernels against them).
#include "apecodec/filter_kernels.h"

#if !defined(__SSE2__) || defined(APECODEC_SCALAR)

namespace ape {
namespace kernels {

// The filters' inner products. Sums wrap at 32 bits and coefficients at 16,
// as on decoding, so the vector forms give the same values as the plain ones.
template <uint32_t N>
inline uint32_t dot(const int16_t* c, const int16_t* h) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < N; ++i) sum += static_cast<uint32_t>(c[i] * h[i]);
    return sum;
}

template <uint32_t N>
inline void step(int16_t* c, const int16_t* a, int32_t sign) {
    for (uint32_t i = 0; i < N; ++i) c[i] = static_cast<int16_t>(c[i] + sign * a[i]);
}

}  // namespace kernels

template <uint32_t N, bool Encode>
void AdaptiveFilter::run(int32_t* v, uint32_t count) {
    run_long<N, Encode>(v, count);
}

template <uint32_t N, bool Encode>
void AdaptiveFilter::run_pair(AdaptiveFilter& f0, AdaptiveFilter& f1, int32_t* v0, int32_t* v1,
                              uint32_t count) {
    f0.run_long<N, Encode>(v0, count);
    f1.run_long<N, Encode>(v1, count);
}

APE_KERNEL_INSTANCES()

}  // namespace ape

#endif
