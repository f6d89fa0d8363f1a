// The two prediction stages of a frame. The decoder runs the adaptive
// (sign-LMS) filters over the entropy-coded residuals, then the channel
// predictor; the encoder runs each stage's exact inverse, so every value is
// computed with the same integer arithmetic — wrap-arounds included — as
// on decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ape {

// The decoder's sign: -1 for positive, 1 for negative, 0 for zero.
inline int32_t inverse_sign(int32_t x) { return (x < 0) - (x > 0); }

// One adaptive filter of one channel.
class AdaptiveFilter {
public:
    void reset(uint32_t order, uint32_t fractionBits);
    // Residual in, sample out.
    int32_t decode(int32_t input);
    // Sample in, residual out.
    int32_t encode(int32_t output);

private:
    // The scalar product with the current coefficients; then the
    // coefficients move by `sign` times the adaption values.
    int32_t predict_and_adapt(int32_t sign);
    int32_t predict() const;
    void adapt(int32_t sign);
    void remember(int32_t output);

    uint32_t order_ = 0;
    uint32_t fractionBits_ = 0;
    std::vector<int16_t> coeffs_;
    // Adaption values trail the clipped past outputs by `order_` places in
    // one buffer; both windows slide together.
    std::vector<int16_t> history_;
    size_t delay_ = 0;
    size_t adapt_ = 0;
    uint32_t average_ = 0;
};

// The inter-sample predictor of a stereo pair (channel Y then X per sample).
class StereoPredictor {
public:
    void reset(bool insane);
    void decode(int32_t* y, int32_t* x);
    void encode(int32_t* y, int32_t* x);

private:
    struct Terms {
        int64_t a;
        int64_t b;
    };
    Terms prepare(int channel);
    void finish(int channel, int32_t residual, int64_t last, int64_t scaledFilterA);
    void advance();

    bool insane_ = false;
    int64_t lastA_[2];
    int64_t filterA_[2];
    int64_t filterB_[2];
    uint64_t coeffsA_[2][4];
    uint64_t coeffsB_[2][5];
    std::vector<int64_t> history_;
    size_t pos_ = 0;
};

// The predictor of a frame coded as one channel (both channels alike).
class MonoPredictor {
public:
    void reset();
    int32_t decode(int32_t residual);

private:
    int64_t lastA_;
    int64_t filterA_;
    uint64_t coeffsA_[4];
    std::vector<int64_t> history_;
    size_t pos_ = 0;
};

}  // namespace ape
