/*
 * Predicts samples and swaps them in place for residuals, or back again. AdaptiveFilter only picks
 * the kernel for its order here; StereoPredictor and MonoPredictor do their own arithmetic. All of
 * them adapt by the residual, which both directions know, so an encoder and a decoder that start
 * from the same reset() stay in step. State carries over from call to call, and sums wrap instead
 * of overflowing, because any difference between the two sides would spoil the samples that
 * follow.
 */
#include "apecodec/filters.h"

#include "apecodec/filter_kernels.h"

namespace ape {

namespace {

// Samples a history can take before its live end is moved back to the front.
constexpr size_t kWindow = 512;

// Places in the predictor's history, relative to the current sample.
constexpr size_t kPredictorSpan = 50;
// Indexed by channel. Each place is the newest entry of a run going downwards, 4 long for A and 5
// for B: channel 0 reads 50 to 47 and 42 to 38. Runs within one sample must not overlap.
constexpr int kDelayA[2] = {50, 34};
constexpr int kDelayB[2] = {42, 26};
constexpr int kAdaptA[2] = {18, 14};
constexpr int kAdaptB[2] = {10, 5};
const int64_t kInitialA[4] = {360, 317, -109, 98};

inline int64_t wrap_add(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t wrap_sub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
inline int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
// Takes 31/32 of v, rounded down: 100 gives 3100 >> 5 = 96, and -100 gives -97.
inline int64_t scaled31(int64_t v) {
    return static_cast<int64_t>(static_cast<uint64_t>(v) * 31u) >> 5;
}

}  // namespace

namespace kernels {

#if defined(APECODEC_HAVE_AVX2)
// The runtime asked the processor at start-up; this reads what it kept.
bool avx2_usable() { return __builtin_cpu_supports("avx2"); }
#else
bool avx2_usable() { return false; }
#endif

}  // namespace kernels

using kernels::with_order;

// --- adaptive filter -------------------------------------------------------
// The kernels (run, run_pair) are in filters_sse2.cpp or filters_plain.cpp,
// the long ones also in filters_avx2.cpp.

void AdaptiveFilter::use(Kernels kernels) {
    avx2_ = kernels == Kernels::Widest && kernels::avx2_usable();
}

void AdaptiveFilter::reset(uint32_t order, uint32_t fractionBits) {
    order_ = order;
    fractionBits_ = fractionBits;
    coeffs_.assign(order, 0);
    // Holds two runs of the last `order` entries: outputs below delay_ and adaption values below
    // adapt_. For order 16 that is 544 entries with delay_ at 32, so after 512 outputs remember()
    // copies the last 32 to the front and starts again.
    history_.assign(kWindow + 2 * order, 0);
    delay_ = 2 * order;
    adapt_ = order;
    average_ = 0;
}

void AdaptiveFilter::decode(int32_t* v, uint32_t count) {
    // with_order() runs any order but 16, 32, 64 and 256 as 1280, so reset() must have been given
    // one of those five, or the kernel would read past the coefficients.
    with_order(order_, [&](auto n) { run<decltype(n)::value, false>(v, count); });
}

void AdaptiveFilter::encode(int32_t* v, uint32_t count) {
    with_order(order_, [&](auto n) { run<decltype(n)::value, true>(v, count); });
}

void AdaptiveFilter::decode_pair(AdaptiveFilter& f0, AdaptiveFilter& f1, int32_t* v0, int32_t* v1,
                                 uint32_t count) {
    // The order of f0 serves both filters, so they must have been reset to the same one.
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
    // The previous sample's value becomes a difference once a newer one arrives: after 100 and
    // then 130, the top two entries are 130 and 30. Its sign entry is therefore taken anew below.
    b[dA - 1] = wrap_sub(b[dA], b[dA - 1]);
    b[aA - 1] = inverse_sign(low32(b[dA - 1]));
    uint64_t a = 0;
    for (int i = 0; i < 4; ++i) a += static_cast<uint64_t>(b[dA - i]) * st.coeffsA[C][i];

    // The other channel's output, less 31/32 of the one before it, which filterB kept. Channel 0
    // runs first, so it sees channel 1's previous sample, while channel 1 sees channel 0's current
    // one.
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
    // The shift makes a coefficient of 1024 count as one for a, and 2048 for b. With the starting
    // coefficients, a first value of 1000 after zeros gives (360 + 317) * 1000 >> 10 = 661.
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
    // Undoes the decoder's last step first. For sample 100, scaled 60 and term 30, target is 40
    // and d is 10; the decoder then gets 10 + 30 = 40, and 40 + 60 = 100.
    const uint32_t target = static_cast<uint32_t>(sample) - static_cast<uint32_t>(scaled);
    const int32_t d = static_cast<int32_t>(target - static_cast<uint32_t>(term));
    // Insane keeps 64 bits on decoding, so the sum is formed again the same way; target has lost
    // the upper half.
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
            // Channel 0 must come before channel 1, whose prediction uses its new output.
            y[i] = encode_one<0, Insane>(st, b, y[i]);
            x[i] = encode_one<1, Insane>(st, b, x[i]);
        } else {
            y[i] = decode_one<0, Insane>(st, b, y[i]);
            x[i] = decode_one<1, Insane>(st, b, x[i]);
        }
        if (++st.pos == kWindow) {
            // Carries over entries 0 to 49 as seen from the new position. Entry 50 isn't needed,
            // since the next prepare() writes it before anything reads it.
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
    // Writes the history at pos_ without moving on, so each predict() needs exactly one finish()
    // after it.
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
    // predict() stores the old lastA_ in the history before the sum replaces it.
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
    // Rebuilt from the residual as decode() does it, so both sides hold the same 64-bit value.
    lastA_ = wrap_add(residual, term);
    finish(residual);
    filterA_ = wrap_add(lastA_, scaled);
    return residual;
}

}  // namespace ape
