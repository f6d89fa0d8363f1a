// The two prediction stages of a frame. The decoder runs the adaptive
// (sign-LMS) filters over the entropy-coded residuals, then the channel
// predictor; the encoder runs each stage's exact inverse, so every value is
// computed with the same integer arithmetic — wrap-arounds included — as
// on decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__) && !defined(APECODEC_SCALAR)
#define APECODEC_HAVE_AVX2 1
#endif

namespace ape {

template <uint32_t N>
struct ShortCoefficients;
struct Registers16;

// The filter kernels a coder runs: the widest the processor has (the
// 256-bit ones where it has AVX2), or the 128-bit ones even there, which
// must give the same files (tests hold the two to each other).
enum class Kernels : uint8_t { Widest, No256Bit };

// The decoder's sign: -1 for positive, 1 for negative, 0 for zero.
inline int32_t inverse_sign(int32_t x) { return (x < 0) - (x > 0); }

// One adaptive filter of one channel.
class AdaptiveFilter {
public:
    // Once, before the first reset: the kernels this filter runs.
    void use(Kernels kernels);
    // order: 16, 32, 64, 256 or 1280, the orders the levels use.
    void reset(uint32_t order, uint32_t fractionBits);
    // `count` values in place: residuals to samples (one channel, or two
    // filters of the same order side by side), or samples to residuals.
    void decode(int32_t* values, uint32_t count);
    void encode(int32_t* values, uint32_t count);
    static void decode_pair(AdaptiveFilter& f0, AdaptiveFilter& f1, int32_t* v0, int32_t* v1,
                            uint32_t count);
    static void encode_pair(AdaptiveFilter& f0, AdaptiveFilter& f1, int32_t* v0, int32_t* v1,
                            uint32_t count);

private:
    template <uint32_t N, bool Encode>
    void run(int32_t* values, uint32_t count);
    template <uint32_t N, bool Encode>
    static void run_pair(AdaptiveFilter& f0, AdaptiveFilter& f1, int32_t* v0, int32_t* v1,
                         uint32_t count);
    template <uint32_t N, bool Encode>
    int32_t short_step(ShortCoefficients<N>& c, int32_t value);
    Registers16 load16() const;
    void store16(const Registers16& r);
    template <uint32_t N, bool Encode>
    void run_long(int32_t* values, uint32_t count);
#if defined(APECODEC_HAVE_AVX2)
    template <bool Encode>
    void run_avx2(int32_t* values, uint32_t count);
#endif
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
    bool avx2_ = false;  // the 256-bit kernels run (long orders only)
};

// The inter-sample predictor of a stereo pair (channel Y then X per sample).
class StereoPredictor {
public:
    void reset(bool insane);
    // `count` samples of both channels, in place.
    void decode(int32_t* y, int32_t* x, uint32_t count);
    void encode(int32_t* y, int32_t* x, uint32_t count);

    // The state the loops keep in locals (it then lives in registers).
    struct State {
        int64_t lastA[2];
        int64_t filterA[2];
        int64_t filterB[2];
        uint64_t coeffsA[2][4];
        uint64_t coeffsB[2][5];
        size_t pos;
    };

private:
    template <bool Insane, bool Encode>
    void run(int32_t* y, int32_t* x, uint32_t count);

    bool insane_ = false;
    State state_;
    std::vector<int64_t> history_;
};

// The predictor of a frame coded as one channel (both channels alike).
class MonoPredictor {
public:
    void reset();
    int32_t decode(int32_t residual);
    int32_t encode(int32_t sample);

private:
    // The prediction from the history, with the newest value taken in.
    int64_t predict();
    void finish(int32_t residual);

    int64_t lastA_;
    int64_t filterA_;
    uint64_t coeffsA_[4];
    std::vector<int64_t> history_;
    size_t pos_ = 0;
};

}  // namespace ape
