// The filter kernels with 128-bit vectors (every x86-64 processor has them).
#include "apecodec/filter_kernels.h"

#if defined(__SSE2__) && !defined(APECODEC_SCALAR)
#include <emmintrin.h>

namespace ape {
namespace kernels {

// The filters' inner products. Sums wrap at 32 bits and coefficients at 16,
// as on decoding, so the vector forms give the same values as the plain ones.
template <uint32_t N>
inline uint32_t dot(const int16_t* c, const int16_t* h) {
    __m128i sum = _mm_setzero_si128();
    for (uint32_t i = 0; i < N; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
        sum = _mm_add_epi32(sum, _mm_madd_epi16(a, b));
    }
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
}

template <uint32_t N>
inline void step(int16_t* c, const int16_t* a, int32_t sign) {
    if (sign == 0) return;
    for (uint32_t i = 0; i < N; i += 8) {
        __m128i* p = reinterpret_cast<__m128i*>(c + i);
        const __m128i v = _mm_loadu_si128(p);
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        _mm_storeu_si128(p, sign > 0 ? _mm_add_epi16(v, d) : _mm_sub_epi16(v, d));
    }
}

}  // namespace kernels

// Short filters keep their coefficients in registers through the loop: each
// sample's prediction needs the coefficients the sample before left.
template <uint32_t N>
struct ShortCoefficients {
    static constexpr uint32_t kLanes = N / 8;
    __m128i c[kLanes];

    void load(const int16_t* from) {
        for (uint32_t k = 0; k < kLanes; ++k) {
            c[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 8 * k));
        }
    }
    void store(int16_t* to) const {
        for (uint32_t k = 0; k < kLanes; ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 8 * k), c[k]);
    }
    int32_t dot(const int16_t* h) const {
        __m128i sum = _mm_setzero_si128();
        for (uint32_t k = 0; k < kLanes; ++k) {
            const __m128i past = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 8 * k));
            sum = _mm_add_epi32(sum, _mm_madd_epi16(c[k], past));
        }
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
        return _mm_cvtsi128_si32(sum);
    }
    void adapt(const int16_t* a, int32_t residual) {
        if (residual < 0) {
            for (uint32_t k = 0; k < kLanes; ++k) {
                c[k] = _mm_add_epi16(c[k],
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * k)));
            }
        } else if (residual > 0) {
            for (uint32_t k = 0; k < kLanes; ++k) {
                c[k] = _mm_sub_epi16(c[k],
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * k)));
            }
        }
    }
};

template <uint32_t N, bool Encode>
inline int32_t AdaptiveFilter::short_step(ShortCoefficients<N>& c, int32_t value) {
    const int32_t sum = c.dot(history_.data() + delay_ - N);
    const int32_t prediction =
        static_cast<int32_t>((int64_t{sum} + (int64_t{1} << (fractionBits_ - 1))) >> fractionBits_);
    const auto [residual, output] = pass<Encode>(value, prediction);
    c.adapt(history_.data() + adapt_ - N, residual);
    remember(output);
    return Encode ? residual : output;
}

// The 16-tap filter whole in registers: coefficients, past outputs and
// adaption values. Each sample's loads would otherwise wait for the stores
// of the sample before.
struct Registers16 {
    __m128i c0, c1;  // coefficients
    __m128i d0, d1;  // the last 16 clipped outputs, oldest first
    __m128i a0, a1;  // their adaption values, oldest first
    uint32_t average;
    uint32_t fractionBits;
};

inline __m128i load8(const int16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store8(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Drops the oldest value of a 16-value window and puts `value` last.
inline void slide(__m128i* oldest, __m128i* newest, int16_t value) {
    *oldest = _mm_or_si128(_mm_srli_si128(*oldest, 2), _mm_slli_si128(*newest, 14));
    *newest = _mm_insert_epi16(_mm_srli_si128(*newest, 2), value, 7);
}

template <bool Encode>
inline int32_t step16(Registers16& r, int32_t value) {
    __m128i sum = _mm_add_epi32(_mm_madd_epi16(r.c0, r.d0), _mm_madd_epi16(r.c1, r.d1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    const int32_t prediction = static_cast<int32_t>(
        (int64_t{_mm_cvtsi128_si32(sum)} + (int64_t{1} << (r.fractionBits - 1))) >> r.fractionBits);
    const auto [residual, output] = pass<Encode>(value, prediction);
    if (residual < 0) {
        r.c0 = _mm_add_epi16(r.c0, r.a0);
        r.c1 = _mm_add_epi16(r.c1, r.a1);
    } else if (residual > 0) {
        r.c0 = _mm_sub_epi16(r.c0, r.a0);
        r.c1 = _mm_sub_epi16(r.c1, r.a1);
    }
    // The adaption values one, two and eight places back are halved.
    const __m128i halve = _mm_set_epi16(-1, -1, 0, 0, 0, 0, 0, -1);
    r.a1 =
        _mm_or_si128(_mm_andnot_si128(halve, r.a1), _mm_and_si128(halve, _mm_srai_epi16(r.a1, 1)));
    const int16_t adapt = adaption_value(output, &r.average);
    slide(&r.a0, &r.a1, adapt);
    slide(&r.d0, &r.d1, clip16(output));
    return Encode ? residual : output;
}

inline Registers16 AdaptiveFilter::load16() const {
    const int16_t* h = history_.data();
    return Registers16{load8(coeffs_.data()),
                       load8(coeffs_.data() + 8),
                       load8(h + delay_ - 16),
                       load8(h + delay_ - 8),
                       load8(h + adapt_ - 16),
                       load8(h + adapt_ - 8),
                       average_,
                       fractionBits_};
}

// The windows go back to the start of the buffer, where a wrap would put them.
inline void AdaptiveFilter::store16(const Registers16& r) {
    int16_t* h = history_.data();
    store8(coeffs_.data(), r.c0);
    store8(coeffs_.data() + 8, r.c1);
    store8(h, r.a0);
    store8(h + 8, r.a1);
    store8(h + 16, r.d0);
    store8(h + 24, r.d1);
    delay_ = 32;
    adapt_ = 16;
    average_ = r.average;
}

template <uint32_t N, bool Encode>
void AdaptiveFilter::run(int32_t* v, uint32_t count) {
    if constexpr (N > 64) {
        run_long<N, Encode>(v, count);
    } else if constexpr (N == 16) {
        Registers16 r = load16();
        for (uint32_t i = 0; i < count; ++i) v[i] = step16<Encode>(r, v[i]);
        store16(r);
    } else {
        ShortCoefficients<N> c;
        c.load(coeffs_.data());
        for (uint32_t i = 0; i < count; ++i) v[i] = short_step<N, Encode>(c, v[i]);
        c.store(coeffs_.data());
    }
}

// Both channels in one loop: their chains don't depend on each other, so
// the processor works on both at once.
template <uint32_t N, bool Encode>
void AdaptiveFilter::run_pair(AdaptiveFilter& f0, AdaptiveFilter& f1, int32_t* v0, int32_t* v1,
                              uint32_t count) {
    if constexpr (N > 64) {
        f0.run_long<N, Encode>(v0, count);
        f1.run_long<N, Encode>(v1, count);
    } else if constexpr (N == 16) {
        Registers16 r0 = f0.load16();
        Registers16 r1 = f1.load16();
        for (uint32_t i = 0; i < count; ++i) {
            v0[i] = step16<Encode>(r0, v0[i]);
            v1[i] = step16<Encode>(r1, v1[i]);
        }
        f0.store16(r0);
        f1.store16(r1);
    } else {
        ShortCoefficients<N> c0, c1;
        c0.load(f0.coeffs_.data());
        c1.load(f1.coeffs_.data());
        for (uint32_t i = 0; i < count; ++i) {
            v0[i] = f0.short_step<N, Encode>(c0, v0[i]);
            v1[i] = f1.short_step<N, Encode>(c1, v1[i]);
        }
        c0.store(f0.coeffs_.data());
        c1.store(f1.coeffs_.data());
    }
}

APE_KERNEL_INSTANCES()

}  // namespace ape

#endif
