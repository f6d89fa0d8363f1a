/*
 * Computes CRC-32 from tables built at compile time, and MD5 over blocks of 64 bytes. The CRC
 * keeps no state here: the caller passes the running value from call to call. Md5 does keep state,
 * so its order is add() as often as needed, then finish() once. add() hands full blocks to block()
 * and holds the rest back; finish() pads by calling add() itself, which leaves the object spent.
 */
#include "apecodec/checksums.h"

#include <cstring>

namespace ape {

namespace {

struct CrcTable {
    uint32_t entry[8][256];
    constexpr CrcTable() : entry() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
            entry[0][i] = c;
        }
        // Slices for eight bytes per step.
        for (uint32_t i = 0; i < 256; ++i) {
            for (int s = 1; s < 8; ++s) {
                // entry[s][i] is what byte i does to the CRC when s more bytes follow it: the
                // slice before, moved on by one zero byte.
                entry[s][i] = (entry[s - 1][i] >> 8) ^ entry[0][entry[s - 1][i] & 0xFF];
            }
        }
    }
};

constexpr CrcTable kCrc;

inline uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
const int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t length) {
    const auto& t = kCrc.entry;
    while (length >= 8) {
        const uint32_t lo = crc ^ (data[0] | (uint32_t{data[1]} << 8) | (uint32_t{data[2]} << 16) |
                                   (uint32_t{data[3]} << 24));
        // data[0] has seven bytes behind it in this step and so takes slice 7, and so on down to
        // data[7] with slice 0. Only the first four bytes are mixed with crc, which is 32 bits
        // wide.
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
        data += 8;
        length -= 8;
    }
    while (length--) crc = (crc >> 8) ^ t[0][(crc ^ *data++) & 0xFF];
    return crc;
}

Md5::Md5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, length_(0), pendingBytes_(0) {}

void Md5::block(const uint8_t* p) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        m[i] = p[4 * i] | (uint32_t{p[4 * i + 1]} << 8) | (uint32_t{p[4 * i + 2]} << 16) |
               (uint32_t{p[4 * i + 3]} << 24);
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const uint32_t next = d;
        d = c;
        c = b;
        // The sum needs the old a and the old b, so a may only be replaced after it.
        b = b + rotl(a + f + kSine[i] + m[g], kShift[i]);
        a = next;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void Md5::add(const uint8_t* data, size_t length) {
    length_ += length;
    if (pendingBytes_) {
        const size_t take = length < 64 - pendingBytes_ ? length : 64 - pendingBytes_;
        memcpy(pending_ + pendingBytes_, data, take);
        pendingBytes_ += take;
        data += take;
        length -= take;
        // The block is still short. Going on would copy to the start of pending_ and lose the
        // count.
        if (pendingBytes_ < 64) return;
        block(pending_);
        pendingBytes_ = 0;
    }
    for (; length >= 64; length -= 64, data += 64) block(data);
    memcpy(pending_, data, length);
    pendingBytes_ = length;
}

void Md5::finish(uint8_t digest[16]) {
    // Taken before the padding, because add() counts those bytes too.
    const uint64_t bits = length_ * 8;
    uint8_t pad[72] = {0x80};
    // Pads to 56 bytes past a block boundary, leaving 8 for the length: 10 pending bytes take 46,
    // while 60 take 60 and spill into a second block. The 0x80 needs a byte of its own, so 56
    // pending bytes take 64.
    const size_t padBytes = (pendingBytes_ < 56 ? 56 : 120) - pendingBytes_;
    uint8_t tail[8];
    for (int i = 0; i < 8; ++i) tail[i] = static_cast<uint8_t>(bits >> (8 * i));
    add(pad, padBytes);
    add(tail, 8);
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<uint8_t>(state_[i] >> (8 * k));
    }
}

}  // namespace ape
