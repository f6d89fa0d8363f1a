#include "apecodec/filters.h"

#include <cstring>
#include <type_traits>

#if defined(__SSE2__) && !defined(APECODEC_SCALAR)
#include <emmintrin.h>
#endif
#if defined(APECODEC_HAVE_AVX2)
#include <immintrin.h>
#endif

namespace ape {

namespace {

constexpr size_t kWindow = 512;

// Places in the predictor's history, relative to the current sample.
constexpr size_t kPredictorSpan = 50;
constexpr int kDelayA[2] = {50, 34};
constexpr int kDelayB[2] = {42, 26};
constexpr int kAdaptA[2] = {18, 14};
constexpr int kAdaptB[2] = {10, 5};
const int64_t kInitialA[4] = {360, 317, -109, 98};

inline int16_t clip16(int32_t v) {
    return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

inline int64_t wrap_add(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t wrap_sub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
inline int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
inline int64_t scaled31(int64_t v) {
    return static_cast<int64_t>(static_cast<uint64_t>(v) * 31u) >> 5;
}

// One sample through a filter: encoding takes the sample and gives its
// residual, decoding takes the residual and gives the sample. 32-bit sums
// wrap, as on decoding.
struct Pass {
    int32_t residual, output;
};
template <bool Encode>
inline Pass pass(int32_t value, int32_t prediction) {
    const uint32_t v = static_cast<uint32_t>(value), p = static_cast<uint32_t>(prediction);
    if (Encode) return {static_cast<int32_t>(v - p), value};
    return {value, static_cast<int32_t>(p + v)};
}

// The filters' inner products. Sums wrap at 32 bits and coefficients at 16,
// as on decoding, so the vector forms give the same values as the plain ones.
#if defined(__SSE2__) && !defined(APECODEC_SCALAR)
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
#else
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
#endif

// Calls f with the filter order as a compile-time constant (the kernels are
// written for each order the levels use).
template <typename F>
inline void with_order(uint32_t order, F&& f) {
    switch (order) {
        case 16:
            f(std::integral_constant<uint32_t, 16>{});
            break;
        case 32:
            f(std::integral_constant<uint32_t, 32>{});
            break;
        case 64:
            f(std::integral_constant<uint32_t, 64>{});
            break;
        case 256:
            f(std::integral_constant<uint32_t, 256>{});
            break;
        default:
            f(std::integral_constant<uint32_t, 1280>{});
            break;
    }
}

bool g_avx2Avoided = false;

#if defined(APECODEC_HAVE_AVX2)
// The processor is asked once.
bool avx2_usable() {
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported && !g_avx2Avoided;
}
#endif

}  // namespace

void avoid_avx2_kernels() { g_avx2Avoided = true; }

// --- adaptive filter -------------------------------------------------------

void AdaptiveFilter::reset(uint32_t order, uint32_t fractionBits) {
    order_ = order;
    fractionBits_ = fractionBits;
    coeffs_.assign(order, 0);
    history_.assign(kWindow + 2 * order, 0);
    delay_ = 2 * order;
    adapt_ = order;
    average_ = 0;
}

inline int32_t AdaptiveFilter::predict() const {
    const int16_t* c = coeffs_.data();
    const int16_t* h = history_.data() + delay_ - order_;
    uint32_t sum = 0;
    with_order(order_, [&](auto n) { sum = dot<decltype(n)::value>(c, h); });
    const int64_t rounded =
        int64_t{static_cast<int32_t>(sum)} + (int64_t{1} << (fractionBits_ - 1));
    return static_cast<int32_t>(rounded >> fractionBits_);
}

inline void AdaptiveFilter::adapt(int32_t sign) {
    int16_t* c = coeffs_.data();
    const int16_t* a = history_.data() + adapt_ - order_;
    with_order(order_, [&](auto n) { step<decltype(n)::value>(c, a, sign); });
}

// The adaption value of a new output, as the average of the recent
// magnitudes moves on.
inline int16_t adaption_value(int32_t output, uint32_t* average) {
    const uint32_t avg = *average;
    const uint32_t magnitude =
        output < 0 ? 0u - static_cast<uint32_t>(output) : static_cast<uint32_t>(output);
    int16_t value = 0;
    if (magnitude) {
        const int step = (int64_t{magnitude} > int64_t{avg} * 3) + (magnitude > avg + avg / 3);
        value = static_cast<int16_t>(inverse_sign(output) * (8 << step));
    }
    *average = avg + static_cast<uint32_t>(static_cast<int32_t>(magnitude - avg) / 16);
    return value;
}

inline void AdaptiveFilter::remember(int32_t output) {
    int16_t* h = history_.data();
    h[delay_++] = clip16(output);
    h[adapt_] = adaption_value(output, &average_);
    h[adapt_ - 1] = static_cast<int16_t>(h[adapt_ - 1] >> 1);
    h[adapt_ - 2] = static_cast<int16_t>(h[adapt_ - 2] >> 1);
    h[adapt_ - 8] = static_cast<int16_t>(h[adapt_ - 8] >> 1);
    ++adapt_;

    if (delay_ == history_.size()) {
        memmove(h, h + delay_ - 2 * order_, 2 * order_ * sizeof *h);
        delay_ = 2 * order_;
        adapt_ = order_;
    }
}

#if defined(__SSE2__) && !defined(APECODEC_SCALAR)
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
#else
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
#endif

template <uint32_t N, bool Encode>
void AdaptiveFilter::run_long(int32_t* v, uint32_t count) {
#if defined(APECODEC_HAVE_AVX2)
    if (N >= 256 && avx2_usable()) {
        run_avx2<Encode>(v, count);
        return;
    }
#endif
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t prediction = predict();
        const auto [residual, output] = pass<Encode>(v[i], prediction);
        v[i] = Encode ? residual : output;
        adapt(inverse_sign(residual));
        remember(output);
    }
}

#if defined(APECODEC_HAVE_AVX2)
// The long filters with 256-bit vectors, on processors that have them; the
// same sums and coefficients as above.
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
#endif

void AdaptiveFilter::decode(int32_t* v, uint32_t count) {
    with_order(order_, [&](auto n) { run<decltype(n)::value, false>(v, count); });
}

void AdaptiveFilter::encode(int32_t* v, uint32_t count) {
    with_order(order_, [&](auto n) { run<decltype(n)::value, true>(v, count); });
}

void AdaptiveFilter::decode_pair(AdaptiveFilter& f0, AdaptiveFilter& f1, int32_t* v0, int32_t* v1,
                                 uint32_t count) {
    with_order(f0.order_,
               [&](auto n) { run_pair<decltype(n)::value, false>(f0, f1, v0, v1, count); });
}

void AdaptiveFilter::encode_pair(AdaptiveFilter& f0, AdaptiveFilter& f1, int32_t* v0, int32_t* v1,
                                 uint32_t count) {
    with_order(f0.order_,
               [&](auto n) { run_pair<decltype(n)::value, true>(f0, f1, v0, v1, count); });
}

// --- stereo predictor ------------------------------------------------------

void StereoPredictor::reset(bool insane) {
    insane_ = insane;
    State& st = state_;
    for (int c = 0; c < 2; ++c) {
        st.lastA[c] = st.filterA[c] = st.filterB[c] = 0;
        for (int i = 0; i < 4; ++i) st.coeffsA[c][i] = static_cast<uint64_t>(kInitialA[i]);
        for (int i = 0; i < 5; ++i) st.coeffsB[c][i] = 0;
    }
    st.pos = 0;
    history_.assign(kWindow + kPredictorSpan, 0);
}

namespace {

struct Terms {
    int64_t a;
    int64_t b;
};

// The history entries of channel C for this sample, and its two predictions.
template <int C>
inline Terms prepare(StereoPredictor::State& st, int64_t* b) {
    constexpr int dA = kDelayA[C], dB = kDelayB[C], aA = kAdaptA[C], aB = kAdaptB[C];
    b[dA] = st.lastA[C];
    b[aA] = inverse_sign(low32(b[dA]));
    b[dA - 1] = wrap_sub(b[dA], b[dA - 1]);
    b[aA - 1] = inverse_sign(low32(b[dA - 1]));
    uint64_t a = 0;
    for (int i = 0; i < 4; ++i) a += static_cast<uint64_t>(b[dA - i]) * st.coeffsA[C][i];

    b[dB] = wrap_sub(st.filterA[C ^ 1], scaled31(st.filterB[C]));
    b[aB] = inverse_sign(low32(b[dB]));
    b[dB - 1] = wrap_sub(b[dB], b[dB - 1]);
    b[aB - 1] = inverse_sign(low32(b[dB - 1]));
    st.filterB[C] = st.filterA[C ^ 1];
    uint64_t bb = 0;
    for (int i = 0; i < 5; ++i) bb += static_cast<uint64_t>(b[dB - i]) * st.coeffsB[C][i];
    return Terms{static_cast<int64_t>(a), static_cast<int64_t>(bb)};
}

// The coefficients follow the sign of the residual.
template <int C>
inline void finish(StereoPredictor::State& st, const int64_t* b, int32_t residual, int64_t last,
                   int64_t scaledFilterA) {
    st.lastA[C] = last;
    st.filterA[C] = wrap_add(last, scaledFilterA);
    const int64_t sign = inverse_sign(residual);
    for (int i = 0; i < 4; ++i) st.coeffsA[C][i] += static_cast<uint64_t>(b[kAdaptA[C] - i] * sign);
    for (int i = 0; i < 5; ++i) st.coeffsB[C][i] += static_cast<uint64_t>(b[kAdaptB[C] - i] * sign);
}

// Below insane the prediction is taken to 32 bits before it is scaled.
template <bool Insane>
inline int64_t scaled_term(const Terms& t) {
    if (Insane) return wrap_add(t.a, t.b >> 1) >> 10;
    return low32(int64_t{low32(t.a)} + (int64_t{low32(t.b)} >> 1)) >> 10;
}

template <int C, bool Insane>
inline int32_t decode_one(StereoPredictor::State& st, int64_t* b, int32_t d) {
    const int64_t term = scaled_term<Insane>(prepare<C>(st, b));
    const int64_t last = Insane ? wrap_add(d, term) : int64_t{low32(int64_t{d} + term)};
    finish<C>(st, b, d, last, scaled31(st.filterA[C]));
    return low32(st.filterA[C]);
}

// The residual that makes the decoder's output the sample.
template <int C, bool Insane>
inline int32_t encode_one(StereoPredictor::State& st, int64_t* b, int32_t sample) {
    const int64_t term = scaled_term<Insane>(prepare<C>(st, b));
    const int64_t scaled = scaled31(st.filterA[C]);
    const uint32_t target = static_cast<uint32_t>(sample) - static_cast<uint32_t>(scaled);
    const int32_t d = static_cast<int32_t>(target - static_cast<uint32_t>(term));
    const int64_t last = Insane ? wrap_add(d, term) : int64_t{static_cast<int32_t>(target)};
    finish<C>(st, b, d, last, scaled);
    return d;
}

}  // namespace

template <bool Insane, bool Encode>
void StereoPredictor::run(int32_t* y, int32_t* x, uint32_t count) {
    State st = state_;
    int64_t* history = history_.data();
    for (uint32_t i = 0; i < count; ++i) {
        int64_t* b = history + st.pos;
        if (Encode) {
            y[i] = encode_one<0, Insane>(st, b, y[i]);
            x[i] = encode_one<1, Insane>(st, b, x[i]);
        } else {
            y[i] = decode_one<0, Insane>(st, b, y[i]);
            x[i] = decode_one<1, Insane>(st, b, x[i]);
        }
        if (++st.pos == kWindow) {
            memmove(history, history + st.pos, kPredictorSpan * sizeof(int64_t));
            st.pos = 0;
        }
    }
    state_ = st;
}

void StereoPredictor::decode(int32_t* y, int32_t* x, uint32_t count) {
    if (insane_) {
        run<true, false>(y, x, count);
    } else {
        run<false, false>(y, x, count);
    }
}

void StereoPredictor::encode(int32_t* y, int32_t* x, uint32_t count) {
    if (insane_) {
        run<true, true>(y, x, count);
    } else {
        run<false, true>(y, x, count);
    }
}

// --- mono predictor --------------------------------------------------------

void MonoPredictor::reset() {
    lastA_ = filterA_ = 0;
    for (int i = 0; i < 4; ++i) coeffsA_[i] = static_cast<uint64_t>(kInitialA[i]);
    history_.assign(kWindow + kPredictorSpan, 0);
    pos_ = 0;
}

int64_t MonoPredictor::predict() {
    int64_t* b = history_.data() + pos_;
    constexpr int dA = kDelayA[0];
    b[dA] = lastA_;
    b[dA - 1] = wrap_sub(b[dA], b[dA - 1]);
    uint64_t a = 0;
    for (int i = 0; i < 4; ++i) a += static_cast<uint64_t>(b[dA - i]) * coeffsA_[i];
    return static_cast<int64_t>(a) >> 10;
}

void MonoPredictor::finish(int32_t residual) {
    int64_t* b = history_.data() + pos_;
    constexpr int dA = kDelayA[0], aA = kAdaptA[0];
    b[aA] = inverse_sign(low32(b[dA]));
    b[aA - 1] = inverse_sign(low32(b[dA - 1]));
    const int64_t sign = inverse_sign(residual);
    for (int i = 0; i < 4; ++i) coeffsA_[i] += static_cast<uint64_t>(b[aA - i] * sign);
    if (++pos_ == kWindow) {
        memmove(history_.data(), history_.data() + pos_, kPredictorSpan * sizeof(int64_t));
        pos_ = 0;
    }
}

int32_t MonoPredictor::decode(int32_t residual) {
    lastA_ = wrap_add(residual, predict());
    finish(residual);
    filterA_ = wrap_add(lastA_, scaled31(filterA_));
    return low32(filterA_);
}

int32_t MonoPredictor::encode(int32_t sample) {
    const int64_t term = predict();
    const int64_t scaled = scaled31(filterA_);
    const int32_t residual =
        static_cast<int32_t>(static_cast<uint32_t>(sample) - static_cast<uint32_t>(scaled) -
                             static_cast<uint32_t>(term));
    lastA_ = wrap_add(residual, term);
    finish(residual);
    filterA_ = wrap_add(lastA_, scaled);
    return residual;
}

}  // namespace ape
