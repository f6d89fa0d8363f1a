// One frame: up to blocks_per_frame() samples of both channels, coded on
// their own (every frame starts the filters and the coder afresh).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "apecodec/filters.h"
#include "apecodec/format.h"

namespace ape {

enum class FrameStatus { Ok, Corrupt, CrcMismatch };

class FrameCodec {
public:
    explicit FrameCodec(int32_t level, Kernels kernels = Kernels::Widest);

    // `pcm` holds `blocks` samples of 16-bit little-endian stereo. The
    // frame's bytes, as stored (a multiple of four), are appended to *out.
    void encode(const uint8_t* pcm, uint32_t blocks, std::vector<uint8_t>* out);

    // `stored` is the frame as stored in the file, its first byte `skip`
    // bytes into its first 32-bit word. The samples go to `pcm` (blocks * 4
    // bytes), also when the CRC doesn't match.
    FrameStatus decode(const uint8_t* stored, size_t length, uint32_t skip, uint32_t blocks,
                       uint8_t* pcm);

private:
    void reset_filters();

    int32_t level_;
    const FilterStage* stages_;
    uint32_t stageCount_;
    AdaptiveFilter filters_[3][2];
    StereoPredictor stereo_;
    MonoPredictor mono_;
    std::vector<int32_t> y_, x_;
    std::vector<uint8_t> stream_;
};

}  // namespace ape
