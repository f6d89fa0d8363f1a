#include "apecodec/filters.h"

#include <cstring>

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

}  // namespace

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

int32_t AdaptiveFilter::predict() const {
    const int16_t* c = coeffs_.data();
    const int16_t* h = history_.data() + delay_ - order_;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < order_; ++i) sum += static_cast<uint32_t>(c[i] * h[i]);
    const int64_t rounded = int64_t{static_cast<int32_t>(sum)} + (int64_t{1} << (fractionBits_ - 1));
    return static_cast<int32_t>(rounded >> fractionBits_);
}

void AdaptiveFilter::adapt(int32_t sign) {
    int16_t* c = coeffs_.data();
    const int16_t* a = history_.data() + adapt_ - order_;
    if (sign > 0) {
        for (uint32_t i = 0; i < order_; ++i) c[i] = static_cast<int16_t>(c[i] + a[i]);
    } else if (sign < 0) {
        for (uint32_t i = 0; i < order_; ++i) c[i] = static_cast<int16_t>(c[i] - a[i]);
    }
}

void AdaptiveFilter::remember(int32_t output) {
    int16_t* h = history_.data();
    h[delay_++] = clip16(output);

    const uint32_t magnitude =
        output < 0 ? 0u - static_cast<uint32_t>(output) : static_cast<uint32_t>(output);
    if (magnitude) {
        const int step = (int64_t{magnitude} > int64_t{average_} * 3) +
                         (magnitude > average_ + average_ / 3);
        h[adapt_] = static_cast<int16_t>(inverse_sign(output) * (8 << step));
    } else {
        h[adapt_] = 0;
    }
    average_ += static_cast<uint32_t>(static_cast<int32_t>(magnitude - average_) / 16);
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

int32_t AdaptiveFilter::decode(int32_t input) {
    const int32_t prediction = predict();
    adapt(inverse_sign(input));
    const int32_t output =
        static_cast<int32_t>(static_cast<uint32_t>(prediction) + static_cast<uint32_t>(input));
    remember(output);
    return output;
}

int32_t AdaptiveFilter::encode(int32_t output) {
    const int32_t prediction = predict();
    const int32_t input =
        static_cast<int32_t>(static_cast<uint32_t>(output) - static_cast<uint32_t>(prediction));
    adapt(inverse_sign(input));
    remember(output);
    return input;
}

// --- stereo predictor ------------------------------------------------------

void StereoPredictor::reset(bool insane) {
    insane_ = insane;
    for (int c = 0; c < 2; ++c) {
        lastA_[c] = filterA_[c] = filterB_[c] = 0;
        for (int i = 0; i < 4; ++i) coeffsA_[c][i] = static_cast<uint64_t>(kInitialA[i]);
        for (int i = 0; i < 5; ++i) coeffsB_[c][i] = 0;
    }
    history_.assign(kWindow + kPredictorSpan, 0);
    pos_ = 0;
}

StereoPredictor::Terms StereoPredictor::prepare(int c) {
    int64_t* b = history_.data() + pos_;
    const int dA = kDelayA[c], dB = kDelayB[c], aA = kAdaptA[c], aB = kAdaptB[c];

    b[dA] = lastA_[c];
    b[aA] = inverse_sign(low32(b[dA]));
    b[dA - 1] = wrap_sub(b[dA], b[dA - 1]);
    b[aA - 1] = inverse_sign(low32(b[dA - 1]));
    uint64_t a = 0;
    for (int i = 0; i < 4; ++i) a += static_cast<uint64_t>(b[dA - i]) * coeffsA_[c][i];

    b[dB] = wrap_sub(filterA_[c ^ 1], scaled31(filterB_[c]));
    b[aB] = inverse_sign(low32(b[dB]));
    b[dB - 1] = wrap_sub(b[dB], b[dB - 1]);
    b[aB - 1] = inverse_sign(low32(b[dB - 1]));
    filterB_[c] = filterA_[c ^ 1];
    uint64_t bb = 0;
    for (int i = 0; i < 5; ++i) bb += static_cast<uint64_t>(b[dB - i]) * coeffsB_[c][i];

    return Terms{static_cast<int64_t>(a), static_cast<int64_t>(bb)};
}

void StereoPredictor::finish(int c, int32_t residual, int64_t last, int64_t scaledFilterA) {
    lastA_[c] = last;
    filterA_[c] = wrap_add(last, scaledFilterA);
    const int64_t* b = history_.data() + pos_;
    const int64_t sign = inverse_sign(residual);
    for (int i = 0; i < 4; ++i) coeffsA_[c][i] += static_cast<uint64_t>(b[kAdaptA[c] - i] * sign);
    for (int i = 0; i < 5; ++i) coeffsB_[c][i] += static_cast<uint64_t>(b[kAdaptB[c] - i] * sign);
}

void StereoPredictor::advance() {
    if (++pos_ == kWindow) {
        memmove(history_.data(), history_.data() + pos_, kPredictorSpan * sizeof(int64_t));
        pos_ = 0;
    }
}

void StereoPredictor::decode(int32_t* y, int32_t* x) {
    int32_t* v[2] = {y, x};
    for (int c = 0; c < 2; ++c) {
        const Terms t = prepare(c);
        const int32_t d = *v[c];
        int64_t last;
        if (insane_) {
            const int64_t term = wrap_add(t.a, t.b >> 1) >> 10;
            last = wrap_add(d, term);
        } else {
            const int32_t term = low32(int64_t{low32(t.a)} + (int64_t{low32(t.b)} >> 1)) >> 10;
            last = low32(int64_t{d} + term);
        }
        finish(c, d, last, scaled31(filterA_[c]));
        *v[c] = low32(filterA_[c]);
    }
    advance();
}

void StereoPredictor::encode(int32_t* y, int32_t* x) {
    int32_t* v[2] = {y, x};
    for (int c = 0; c < 2; ++c) {
        const Terms t = prepare(c);
        const int64_t scaled = scaled31(filterA_[c]);
        const uint32_t target = static_cast<uint32_t>(*v[c]) - static_cast<uint32_t>(scaled);
        int32_t d;
        int64_t last;
        if (insane_) {
            const int64_t term = wrap_add(t.a, t.b >> 1) >> 10;
            d = static_cast<int32_t>(target - static_cast<uint32_t>(term));
            last = wrap_add(d, term);
        } else {
            const int32_t term = low32(int64_t{low32(t.a)} + (int64_t{low32(t.b)} >> 1)) >> 10;
            last = static_cast<int32_t>(target);
            d = static_cast<int32_t>(target - static_cast<uint32_t>(term));
        }
        finish(c, d, last, scaled);
        *v[c] = d;
    }
    advance();
}

// --- mono predictor --------------------------------------------------------

void MonoPredictor::reset() {
    lastA_ = filterA_ = 0;
    for (int i = 0; i < 4; ++i) coeffsA_[i] = static_cast<uint64_t>(kInitialA[i]);
    history_.assign(kWindow + kPredictorSpan, 0);
    pos_ = 0;
}

int32_t MonoPredictor::decode(int32_t residual) {
    int64_t* b = history_.data() + pos_;
    const int dA = kDelayA[0], aA = kAdaptA[0];
    b[dA] = lastA_;
    b[dA - 1] = wrap_sub(b[dA], b[dA - 1]);
    uint64_t a = 0;
    for (int i = 0; i < 4; ++i) a += static_cast<uint64_t>(b[dA - i]) * coeffsA_[i];
    lastA_ = wrap_add(residual, static_cast<int64_t>(a) >> 10);
    b[aA] = inverse_sign(low32(b[dA]));
    b[aA - 1] = inverse_sign(low32(b[dA - 1]));
    const int64_t sign = inverse_sign(residual);
    for (int i = 0; i < 4; ++i) coeffsA_[i] += static_cast<uint64_t>(b[aA - i] * sign);
    if (++pos_ == kWindow) {
        memmove(history_.data(), history_.data() + pos_, kPredictorSpan * sizeof(int64_t));
        pos_ = 0;
    }
    filterA_ = wrap_add(lastA_, scaled31(filterA_));
    return low32(filterA_);
}

}  // namespace ape
