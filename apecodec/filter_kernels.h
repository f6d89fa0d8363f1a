// What the filter kernels of every instruction set share: the steps of one
// sample, the orders, and the plain loop of the long filters. Only the
// filters*.cpp files include it; filters_sse2.cpp or filters_plain.cpp (the
// one a build takes) defines the inner products the loop uses.
#pragma once

#include <cstring>
#include <type_traits>

#include "apecodec/filters.h"

namespace ape {
namespace kernels {

inline int16_t clip16(int32_t v) {
    return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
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

// The orders the levels use, for the kernels' explicit instances.
#define APE_FOR_EACH_ORDER(X) X(16) X(32) X(64) X(256) X(1280)

// The kernels' entry points of every order, made in the kernel file that
// defines them (filters.cpp calls them without their definitions).
#define APE_RUN_INSTANCES(N)                                                                     \
    template void AdaptiveFilter::run<N, false>(int32_t*, uint32_t);                             \
    template void AdaptiveFilter::run<N, true>(int32_t*, uint32_t);                              \
    template void AdaptiveFilter::run_pair<N, false>(AdaptiveFilter&, AdaptiveFilter&, int32_t*, \
                                                     int32_t*, uint32_t);                        \
    template void AdaptiveFilter::run_pair<N, true>(AdaptiveFilter&, AdaptiveFilter&, int32_t*,  \
                                                    int32_t*, uint32_t);
#define APE_KERNEL_INSTANCES() APE_FOR_EACH_ORDER(APE_RUN_INSTANCES)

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

// True when the 256-bit kernels may run (filters.cpp).
bool avx2_usable();

// The filters' inner product and coefficient step in this build's
// instruction set, defined by filters_sse2.cpp or filters_plain.cpp (the one
// that is built) for the loops there.
template <uint32_t N>
inline uint32_t dot(const int16_t* c, const int16_t* h);
template <uint32_t N>
inline void step(int16_t* c, const int16_t* a, int32_t sign);

}  // namespace kernels

using kernels::adaption_value;
using kernels::clip16;
using kernels::pass;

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

template <uint32_t N, bool Encode>
void AdaptiveFilter::run_long(int32_t* v, uint32_t count) {
#if defined(APECODEC_HAVE_AVX2)
    if (N >= 256 && avx2_) {
        run_avx2<Encode>(v, count);
        return;
    }
#endif
    for (uint32_t i = 0; i < count; ++i) {
        // The scalar product of the coefficients and the recent outputs.
        const uint32_t sum = kernels::dot<N>(coeffs_.data(), history_.data() + delay_ - N);
        const int32_t prediction = static_cast<int32_t>(
            (int64_t{static_cast<int32_t>(sum)} + (int64_t{1} << (fractionBits_ - 1))) >>
            fractionBits_);
        const auto [residual, output] = pass<Encode>(v[i], prediction);
        v[i] = Encode ? residual : output;
        // The coefficients move by the adaption values, in the direction of
        // the residual's sign.
        kernels::step<N>(coeffs_.data(), history_.data() + adapt_ - N, inverse_sign(residual));
        remember(output);
    }
}

}  // namespace ape
