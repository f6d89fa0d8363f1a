#include "vdrive/subchannel.h"

#include <cstring>

namespace vd {
namespace {

uint8_t bcd(uint32_t v) { return static_cast<uint8_t>((v / 10 % 10) << 4 | v % 10); }

void put_msf(uint8_t* p, int32_t frames) {
    const uint32_t f = frames < 0 ? 0 : static_cast<uint32_t>(frames);
    p[0] = bcd(f / (75 * 60));
    p[1] = bcd(f / 75 % 60);
    p[2] = bcd(f % 75);
}

// Track number and index of `lba`; 0/0 outside every track.
uint32_t position(const Disc& disc, int32_t lba) {
    const Track* t = disc_track_at(disc, lba);
    return t ? static_cast<uint32_t>(t->number) << 8 | disc_index_at(*t, lba) : 0;
}

// ISRC characters in the 6-bit code of Q mode 3: digits 0-9, letters 17 on.
uint8_t isrc_code(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A' + 17);
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 17);
    return 0;
}

uint8_t digit(char c) { return c >= '0' && c <= '9' ? static_cast<uint8_t>(c - '0') : 0; }

}  // namespace

uint16_t q_crc(const uint8_t* bytes, uint32_t n) {
    uint16_t crc = 0;
    for (uint32_t i = 0; i < n; ++i) {
        crc = static_cast<uint16_t>(crc ^ bytes[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
    }
    return static_cast<uint16_t>(~crc);
}

void q_frame(const Disc& disc, int32_t lba, bool corrupt, uint8_t out[kQFrameSize]) {
    std::memset(out, 0, kQFrameSize);
    const Track* t = disc_track_at(disc, lba);
    const uint8_t control = t ? t->control : 0;
    const uint32_t here = position(disc, lba);
    const bool steady = here == position(disc, lba - 1) && here == position(disc, lba + 1);
    const int32_t mod = ((lba % 100) + 100) % 100;
    if (t && steady && mod == 10 && disc.mcn[0]) {
        out[0] = static_cast<uint8_t>(control << 4 | 2);
        // 13 digits, one a nibble, from byte 1's high nibble on.
        for (uint32_t i = 0; i < 13; ++i) {
            const uint8_t d = digit(disc.mcn[i]);
            out[1 + i / 2] |= static_cast<uint8_t>(i % 2 ? d : d << 4);
        }
        out[9] = bcd(static_cast<uint32_t>(lba + 150) % 75);  // only the absolute frame
    } else if (t && steady && mod == 60 && t->isrc[0] && lba >= t->index1) {
        out[0] = static_cast<uint8_t>(control << 4 | 3);
        // Country and owner: five 6-bit codes, then two zero bits.
        uint32_t bits = 0;
        for (uint32_t i = 0; i < 5; ++i) bits = bits << 6 | isrc_code(t->isrc[i]);
        bits <<= 2;
        for (uint32_t i = 0; i < 4; ++i) out[1 + i] = static_cast<uint8_t>(bits >> (24 - 8 * i));
        // Year and serial: seven digits, then a zero nibble.
        for (uint32_t i = 0; i < 7; ++i) {
            const uint8_t d = digit(t->isrc[5 + i]);
            out[5 + i / 2] |= static_cast<uint8_t>(i % 2 ? d : d << 4);
        }
        out[9] = bcd(static_cast<uint32_t>(lba + 150) % 75);
    } else {
        out[0] = static_cast<uint8_t>(control << 4 | 1);
        out[1] = t ? bcd(t->number) : 0;
        out[2] = bcd(here & 0xFF);
        // Relative time counts down through the pregap to 00:00:00 at its
        // last sector, and up from 00:00:00 at INDEX 01.
        put_msf(out + 3, t ? (lba < t->index1 ? t->index1 - lba - 1 : lba - t->index1) : 0);
        put_msf(out + 7, lba + 150);
    }
    const uint16_t crc = q_crc(out, 10);
    out[10] = static_cast<uint8_t>(crc >> 8);
    out[11] = static_cast<uint8_t>(crc);
    if (corrupt) {
        out[1] ^= 0x01;
        out[2] ^= 0x01;
    }
}

}  // namespace vd
