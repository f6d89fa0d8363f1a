// The format's entropy coder: a carry-propagating range coder over bytes
// and the adaptive model of each residual (an overflow symbol of fixed
// frequencies, then the remainder below a pivot that follows the recent
// magnitudes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ape {

// The adaptive state of one channel's residuals.
struct ValueModel {
    uint32_t k;
    uint32_t kSum;
    ValueModel();
    void update(uint32_t x);
    uint32_t pivot() const { return (kSum >> 5) ? (kSum >> 5) : 1; }
};

class RangeEncoder {
public:
    explicit RangeEncoder(std::vector<uint8_t>* out);
    // A residual of the channel whose model is `m`.
    void encode_value(int32_t value, ValueModel* m);
    // The last bytes; the decoder may read up to four past the last symbol.
    void finish();

private:
    inline void normalize();
    void put(uint8_t byte) { out_->push_back(byte); }
    void encode_shift(uint32_t width, uint32_t start, int shift);
    void encode_freq(uint32_t start, uint32_t total);

    std::vector<uint8_t>* out_;
    uint32_t low_;
    uint32_t range_;
    uint32_t pending_;  // bytes of 0xFF waiting for a possible carry
    uint32_t buffer_;
};

class RangeDecoder {
public:
    // `data` starts at the coder's first byte.
    RangeDecoder(const uint8_t* data, size_t length);
    int32_t decode_value(ValueModel* m);
    // True when the stream ended before the symbols did.
    bool overrun() const { return overrun_; }

private:
    void normalize();
    uint32_t next_byte();
    uint32_t decode_shift(int shift);
    uint32_t decode_freq(uint32_t total);
    void update(uint32_t width, uint32_t start);

    const uint8_t* p_;
    const uint8_t* end_;
    uint32_t low_;
    uint32_t range_;
    uint32_t help_;
    uint32_t buffer_;
    bool overrun_;
};

}  // namespace ape
