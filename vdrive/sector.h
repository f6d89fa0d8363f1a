// Raw CD sectors (2352 bytes): sync, BCD MSF header, mode 2 subheaders,
// EDC and P/Q parity, and the generated content of synthetic discs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vd {

constexpr uint32_t kRawSize = 2352;
constexpr uint32_t kUserSize = 2048;
constexpr int32_t kLeadInOffset = 150;  // LBA 0 is at 00:02:00

enum class SectorKind : uint8_t {
    Audio,
    Mode0,
    Mode1,
    Mode2Formless,  // 2336 bytes of user data after the header
    Mode2Form1,
    Mode2Form2,
};

struct Msf {
    uint8_t m, s, f;
};

Msf lba_to_msf(int32_t lba);  // absolute time, the 150-frame offset included
int32_t msf_to_lba(uint8_t m, uint8_t s, uint8_t f);
inline uint8_t to_bcd(uint8_t v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

// CRC-32 of ECMA-130 (polynomial 0x8001801B, reflected, initial value 0).
uint32_t edc_compute(const uint8_t* data, size_t length, uint32_t edc = 0);
// P and Q parity of bytes 12..2075 into 2076..2351; for mode 2 the caller
// zeroes the header around the call.
void ecc_generate(uint8_t* sector);

// Offset and length of the user data of a sector of this kind.
uint32_t user_data_offset(SectorKind kind);
uint32_t user_data_size(SectorKind kind);

// Writes sync, header and (for mode 2 forms) a subheader, then EDC and parity,
// around user data already in place. Audio sectors are left as they are.
void sector_finish(uint8_t* sector, int32_t lba, SectorKind kind);
// Sync and header only (used for 2336-byte mode 2 images, which carry their
// own subheader and parity).
void sector_header(uint8_t* sector, int32_t lba, uint8_t mode);

// What a raw data sector says it is; `fallback` when it has no valid sync.
SectorKind sector_kind_of(const uint8_t* sector, SectorKind fallback);

// Generated content: a sequence seeded by the LBA, so that every sector is
// different and any byte can be checked by generating it again.
uint32_t pattern_seed(int32_t lba);
inline uint32_t pattern_next(uint32_t* state) {
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    return x;
}
// 588 stereo frames of 16-bit little-endian samples in -8192..8191.
void pattern_audio(int32_t lba, uint8_t* out);
void pattern_data(int32_t lba, uint8_t* out, uint32_t length);

}  // namespace vd
