/*
 * Turns a frame of 16-bit stereo PCM into stored bytes and back. Encoding picks a silent, mono or
 * stereo form, then runs the channel predictor, the adaptive filters and the range coder; decoding
 * goes the other way and ends by checking the CRC of the PCM it wrote. A frame with coded samples
 * resets predictor and filters first, so both directions start from the same state. The work
 * buffers are members reused from frame to frame, so one codec object handles one frame at a time.
 */
#include "apecodec/frame.h"

#include <cstring>

#include "apecodec/checksums.h"
#include "apecodec/rangecoder.h"

namespace ape {

namespace {

// The CRC is stored shifted right by one, which frees bit 31 to announce a flags word.
constexpr uint32_t kFlagsFollow = 0x80000000u;

// Here `i` counts single samples, not blocks: block n has left at 2n and right at 2n + 1. The cast
// restores the sign, so bytes FF FF give -1.
inline int16_t sample_at(const uint8_t* pcm, size_t i) {
    return static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
}
// Keeps the low 16 bits without clamping.
inline void store_sample(uint8_t* pcm, size_t i, int32_t v) {
    pcm[2 * i] = static_cast<uint8_t>(v);
    pcm[2 * i + 1] = static_cast<uint8_t>(v >> 8);
}
void put_be32(std::vector<uint8_t>* out, uint32_t v) {
    out->push_back(static_cast<uint8_t>(v >> 24));
    out->push_back(static_cast<uint8_t>(v >> 16));
    out->push_back(static_cast<uint8_t>(v >> 8));
    out->push_back(static_cast<uint8_t>(v));
}
uint32_t get_be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
// Stored frames are 32-bit words in little-endian order.
void swap_words(uint8_t* p, size_t length) {
    // The swap is its own inverse, so both directions use it. One to three leftover bytes would
    // stay unswapped, hence the padding beforehand.
    for (size_t i = 0; i + 4 <= length; i += 4) {
        uint8_t t = p[i];
        p[i] = p[i + 3];
        p[i + 3] = t;
        t = p[i + 1];
        p[i + 1] = p[i + 2];
        p[i + 2] = t;
    }
}

}  // namespace

FrameCodec::FrameCodec(int32_t level, Kernels kernels) : level_(level) {
    stages_ = filter_stages(level, &stageCount_);
    for (auto& stage : filters_)
        for (auto& f : stage) f.use(kernels);
}

void FrameCodec::reset_filters() {
    for (uint32_t s = 0; s < stageCount_; ++s) {
        for (auto& f : filters_[s]) f.reset(stages_[s].order, stages_[s].fractionBits);
    }
}

// Appends to `out`, which may already hold data; padding and swapping therefore count from
// `start`. Zero blocks come out as a silent frame.
void FrameCodec::encode(const uint8_t* pcm, uint32_t blocks, std::vector<uint8_t>* out) {
    const size_t start = out->size();
    const uint32_t crc = ~crc32_update(kCrcStart, pcm, size_t{blocks} * kBlockBytes) >> 1;

    bool silent = true;
    bool mono = true;
    for (size_t i = 0; i < blocks && (silent || mono); ++i) {
        const uint8_t* b = pcm + 4 * i;
        silent = silent && (b[0] | b[1] | b[2] | b[3]) == 0;
        mono = mono && b[0] == b[2] && b[1] == b[3];
    }

    RangeEncoder coder(out);
    if (silent) {
        put_be32(out, crc | kFlagsFollow);
        put_be32(out, kFrameStereoSilence);
    } else if (mono) {
        // Both channels alike: one is coded.
        put_be32(out, crc | kFlagsFollow);
        put_be32(out, kFramePseudoStereo);
        y_.resize(blocks);
        mono_.reset();
        for (uint32_t i = 0; i < blocks; ++i) y_[i] = mono_.encode(sample_at(pcm, 2 * size_t{i}));
        reset_filters();
        // Counts down safely with an unsigned index: three stages give 2, 1, 0, and no stages skip
        // the loop.
        for (uint32_t s = stageCount_; s-- > 0;) filters_[s][0].encode(y_.data(), blocks);
        ValueModel my;
        for (uint32_t i = 0; i < blocks; ++i) coder.encode_value(y_[i], &my);
    } else {
        put_be32(out, crc);
        y_.resize(blocks);
        x_.resize(blocks);
        // Side and mid: Y = R - L, X = L + Y / 2 (rounded toward zero).
        for (uint32_t i = 0; i < blocks; ++i) {
            const int32_t l = sample_at(pcm, 2 * size_t{i});
            const int32_t r = sample_at(pcm, 2 * size_t{i} + 1);
            // L = 10, R = 7 gives Y = -3 and X = 10 + (-1) = 9. A right shift would round -3 / 2
            // to -2 and break the match with decoding.
            y_[i] = r - l;
            x_[i] = l + y_[i] / 2;
        }
        stereo_.reset(level_ == 5000);
        stereo_.encode(y_.data(), x_.data(), blocks);
        reset_filters();
        for (uint32_t s = stageCount_; s-- > 0;) {
            AdaptiveFilter::encode_pair(filters_[s][0], filters_[s][1], y_.data(), x_.data(),
                                        blocks);
        }
        // Each channel has its own model, but the values interleave Y, X in one stream, so
        // decoding must read them in this order.
        ValueModel my, mx;
        for (uint32_t i = 0; i < blocks; ++i) {
            coder.encode_value(y_[i], &my);
            coder.encode_value(x_[i], &mx);
        }
    }
    // Needed for silent frames too: their eight header bytes alone fall short of the ten that
    // decoding demands.
    coder.finish();
    while ((out->size() - start) % 4) out->push_back(0);
    swap_words(out->data() + start, out->size() - start);
}

// `skip` counts bytes in the swapped stream, so it can't simply be added to `stored`. `pcm` needs
// room for four bytes per block, and on a CRC mismatch it holds the decoded samples.
FrameStatus FrameCodec::decode(const uint8_t* stored, size_t length, uint32_t skip, uint32_t blocks,
                               uint8_t* pcm) {
    // Judged before the stream exists: an empty one has no bytes to point into.
    const size_t padded = (length + 3) & ~size_t{3};
    // Ten bytes cover the CRC, an optional flags word and two more, so both header reads stay
    // inside the buffer.
    if (skip > 3 || padded < skip + 10) return FrameStatus::Corrupt;
    // Back to the byte stream, a partial last word padded with zeros.
    stream_.assign(stored, stored + length);
    stream_.resize(padded, 0);
    swap_words(stream_.data(), stream_.size());
    const uint8_t* p = stream_.data() + skip;
    const uint8_t* end = stream_.data() + stream_.size();

    uint32_t crc = get_be32(p);
    p += 4;
    uint32_t flags = 0;
    if (crc & kFlagsFollow) {
        crc &= ~kFlagsFollow;
        flags = get_be32(p);
        p += 4;
    }

    const size_t values = size_t{blocks} * 2;
    RangeDecoder coder(p, static_cast<size_t>(end - p));
    // With the mono flag, either silence bit is enough; without it both are required. So 5 means
    // silence, while 1 is decoded as ordinary stereo.
    if (flags & kFramePseudoStereo) {
        // One channel coded, played on both.
        if (flags & kFrameStereoSilence) {
            memset(pcm, 0, values * 2);
        } else {
            y_.resize(blocks);
            ValueModel my;
            // Stopping at an overrun keeps a truncated frame from running through all its blocks.
            for (uint32_t i = 0; i < blocks && !coder.overrun(); ++i)
                y_[i] = coder.decode_value(&my);
            if (coder.overrun()) return FrameStatus::Corrupt;
            reset_filters();
            for (uint32_t s = 0; s < stageCount_; ++s) filters_[s][0].decode(y_.data(), blocks);
            mono_.reset();
            for (uint32_t i = 0; i < blocks; ++i) {
                const int32_t v = mono_.decode(y_[i]);
                store_sample(pcm, 2 * size_t{i}, v);
                store_sample(pcm, 2 * size_t{i} + 1, v);
            }
        }
    } else if ((flags & kFrameStereoSilence) == kFrameStereoSilence) {
        memset(pcm, 0, values * 2);
    } else {
        y_.resize(blocks);
        x_.resize(blocks);
        ValueModel my, mx;
        for (uint32_t i = 0; i < blocks && !coder.overrun(); ++i) {
            y_[i] = coder.decode_value(&my);
            x_[i] = coder.decode_value(&mx);
        }
        if (coder.overrun()) return FrameStatus::Corrupt;
        reset_filters();
        for (uint32_t s = 0; s < stageCount_; ++s) {
            AdaptiveFilter::decode_pair(filters_[s][0], filters_[s][1], y_.data(), x_.data(),
                                        blocks);
        }
        stereo_.reset(level_ == 5000);
        stereo_.decode(y_.data(), x_.data(), blocks);
        for (uint32_t i = 0; i < blocks; ++i) {
            // Unsigned sums let damaged values wrap without undefined behaviour, while the halving
            // stays signed to match the encoder. Y = -3, X = 9 gives left 9 + 1 = 10 and right 10
            // - 3 = 7.
            const uint32_t side = static_cast<uint32_t>(y_[i]);
            const uint32_t left = static_cast<uint32_t>(x_[i]) - static_cast<uint32_t>(y_[i] / 2);
            store_sample(pcm, 2 * size_t{i}, static_cast<int32_t>(left));
            store_sample(pcm, 2 * size_t{i} + 1, static_cast<int32_t>(left + side));
        }
    }
    if (coder.overrun()) return FrameStatus::Corrupt;
    const uint32_t actual = ~crc32_update(kCrcStart, pcm, values * 2) >> 1;
    return actual == crc ? FrameStatus::Ok : FrameStatus::CrcMismatch;
}

}  // namespace ape
