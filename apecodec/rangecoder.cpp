/*
 * Signed residuals become unsigned numbers, each split by a pivot into a quotient (the overflow)
 * and a remainder (the base), which are range coded one after the other. The pivot comes from a
 * model that every value updates, so the decoder must read values in the order they were written,
 * with models in the same state. The encoder holds back a byte and counts the 0xFF bytes after it
 * until it knows whether a carry reaches them; finish() releases them and must come last. In the
 * decoder each lookup must be followed by its update() before the next.
 */
#include "apecodec/rangecoder.h"

namespace ape {

namespace {

constexpr uint32_t kTop = 1u << 31;
constexpr uint32_t kBottom = kTop >> 8;
constexpr int kShiftBits = 23;
constexpr int kExtraBits = 7;

// Symbols 0..20 of the overflow have these frequencies out of 65536; 21..62
// have one each above them, and 63 escapes to a 32-bit overflow.
constexpr uint32_t kSymbols = 21;
const uint16_t kStart[kSymbols + 1] = {0,     19578, 36160, 48417, 56323, 60899, 63265, 64435,
                                       64971, 65232, 65351, 65416, 65447, 65466, 65476, 65482,
                                       65485, 65488, 65490, 65491, 65492, 65493};
constexpr uint32_t kEscape = 63;
// Symbol 21 starts at 65472 + 21 = 65493, where the table ends, and the escape 63 takes the last
// count, 65535.
constexpr uint32_t kSingleBase = 65472;  // start of symbols 21..63, width 1

// A pivot above 16 bits is coded in two parts: its top 16 bits (`high`)
// and the bits below them (the count returned).
int split_pivot(uint32_t pivot, uint32_t* high) {
    int bits = 0;
    while (pivot & ~0xFFFFu) {
        pivot >>= 1;
        ++bits;
    }
    *high = pivot;
    return bits;
}

}  // namespace

// The first pivot is 16384 >> 5 = 512.
ValueModel::ValueModel() : k(10), kSum(16u << 10) {}

void ValueModel::update(uint32_t x) {
    const uint32_t floor = k ? (1u << (k + 4)) : 0;
    // The sum gains half of x and loses a 32nd of itself, so it settles near 16 times the mean of
    // x and the pivot near half that mean. From the start, x = 100 gives 16384 + 50 - 512 = 15922,
    // which is below the floor of 16384, so k drops to 9.
    kSum += (x + 1) / 2 - ((kSum + 16) >> 5);
    if (kSum < floor) {
        --k;
    } else if (kSum >= (1u << (k + 5)) && k < 24) {
        ++k;
    }
}

// --- encoder ---------------------------------------------------------------

RangeEncoder::RangeEncoder(std::vector<uint8_t>* out)
    : out_(out), low_(0), range_(kTop), pending_(0), buffer_(0) {}

inline void RangeEncoder::normalize() {
    while (range_ <= kBottom) {
        // Below 0xFF in the top byte no later carry can pass through, so the held byte is final.
        // With bit 31 set the carry has come: the held byte goes up by one and the waiting 0xFF
        // bytes turn to 0x00. Otherwise the byte is 0xFF itself and has to wait.
        if (low_ < (0xFFu << kShiftBits)) {
            put(static_cast<uint8_t>(buffer_));
            for (; pending_; --pending_) put(0xFF);
            buffer_ = low_ >> kShiftBits;
        } else if (low_ & kTop) {
            put(static_cast<uint8_t>(buffer_ + 1));
            for (; pending_; --pending_) put(0x00);
            buffer_ = (low_ >> kShiftBits) & 0xFF;
        } else {
            ++pending_;
        }
        low_ = (low_ << 8) & (kTop - 1);
        range_ <<= 8;
    }
}

inline void RangeEncoder::encode_shift(uint32_t width, uint32_t start, int shift) {
    normalize();
    const uint32_t r = range_ >> shift;
    low_ += r * start;
    range_ = r * width;
}

inline void RangeEncoder::encode_freq(uint32_t start, uint32_t total) {
    normalize();
    const uint32_t r = range_ / total;
    low_ += r * start;
    range_ = r;
}

void RangeEncoder::encode_value(int32_t value, ValueModel* m) {
    // Positive values are odd, the others even.
    const uint32_t v = static_cast<uint32_t>(value);
    // So 0, 1, -1, 2, -2 become 0, 1, 2, 3, 4.
    const uint32_t x = value > 0 ? 2 * v - 1 : 0u - 2 * v;
    const uint32_t pivot = m->pivot();
    const uint32_t overflow = x / pivot;
    const uint32_t base = x % pivot;

    if (overflow < kSymbols) {
        encode_shift(kStart[overflow + 1] - kStart[overflow], kStart[overflow], 16);
    } else if (overflow < kEscape) {
        encode_shift(1, kSingleBase + overflow, 16);
    } else {
        encode_shift(1, kSingleBase + kEscape, 16);
        encode_shift(1, overflow >> 16, 16);
        encode_shift(1, overflow & 0xFFFF, 16);
    }

    if (pivot < 0x10000) {
        encode_freq(base, pivot);
    } else {
        uint32_t high;
        const int bits = split_pivot(pivot, &high);
        // The total is high + 1 because the remainder's upper part can equal high: pivot 0x10001
        // splits into high 0x8000 and 1 bit, and base 0x10000 >> 1 is 0x8000.
        encode_freq(base >> bits, high + 1);
        encode_freq(base & ((1u << bits) - 1), 1u << bits);
    }
    m->update(x);
}

void RangeEncoder::finish() {
    normalize();
    // A value inside the final interval: the next step of the top byte,
    // followed by zeros.
    const uint32_t top = (low_ >> kShiftBits) + 1;
    if (top > 0xFF) {
        put(static_cast<uint8_t>(buffer_ + 1));
        for (; pending_; --pending_) put(0x00);
    } else {
        put(static_cast<uint8_t>(buffer_));
        for (; pending_; --pending_) put(0xFF);
    }
    put(static_cast<uint8_t>(top & 0xFF));
    put(0);
    put(0);
    put(0);
}

// --- decoder ---------------------------------------------------------------

RangeDecoder::RangeDecoder(const uint8_t* data, size_t length)
    : p_(data), end_(data + length), low_(0), range_(0), help_(0), buffer_(0), overrun_(false) {
    // The first byte is the encoder's empty carry slot.
    next_byte();
    buffer_ = next_byte();
    // Seven bits of this byte go into low_; the eighth stays in buffer_, which is why normalize()
    // takes its byte one bit up.
    low_ = buffer_ >> (8 - kExtraBits);
    range_ = 1u << kExtraBits;
}

uint32_t RangeDecoder::next_byte() {
    if (p_ < end_) return *p_++;
    // Past the end zeros are read, so decoding goes on and the caller must ask overrun().
    overrun_ = true;
    return 0;
}

void RangeDecoder::normalize() {
    while (range_ <= kBottom) {
        buffer_ = (buffer_ << 8) | next_byte();
        low_ = (low_ << 8) | ((buffer_ >> 1) & 0xFF);
        range_ <<= 8;
    }
}

uint32_t RangeDecoder::decode_shift(int shift) {
    normalize();
    help_ = range_ >> shift;
    return low_ / help_;
}

uint32_t RangeDecoder::decode_freq(uint32_t total) {
    normalize();
    help_ = range_ / total;
    return low_ / help_;
}

void RangeDecoder::update(uint32_t width, uint32_t start) {
    low_ -= help_ * start;
    range_ = help_ * width;
}

int32_t RangeDecoder::decode_value(ValueModel* m) {
    const uint32_t pivot = m->pivot();
    const uint32_t cf = decode_shift(16);
    uint32_t overflow;
    if (cf >= kStart[kSymbols]) {
        if (cf > 0xFFFF) overrun_ = true;
        overflow = cf - kSingleBase;
        update(1, cf);
        if (overflow == kEscape) {
            overflow = decode_shift(16) << 16;
            update(1, overflow >> 16);
            const uint32_t low16 = decode_shift(16);
            update(1, low16);
            overflow |= low16;
        }
    } else {
        overflow = 0;
        while (kStart[overflow + 1] <= cf) ++overflow;
        update(kStart[overflow + 1] - kStart[overflow], kStart[overflow]);
    }

    uint32_t base;
    if (pivot < 0x10000) {
        base = decode_freq(pivot);
        update(1, base);
    } else {
        uint32_t high;
        const int bits = split_pivot(pivot, &high);
        const uint32_t hi = decode_freq(high + 1);
        update(1, hi);
        const uint32_t lo = decode_freq(1u << bits);
        update(1, lo);
        base = (hi << bits) + lo;
    }
    const uint32_t x = base + overflow * pivot;
    m->update(x);
    // Undoes the encoder's mapping: x = 3 gives (1 ^ 0) + 1 = 2, and x = 2 gives (1 ^ 0xFFFFFFFF)
    // + 1 = -1.
    return static_cast<int32_t>(((x >> 1) ^ ((x & 1) - 1)) + 1);
}

}  // namespace ape
