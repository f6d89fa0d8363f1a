/*
 * Completes raw CD sectors around user data already in place, tells the kind of an existing
 * sector, and generates repeatable content from an LBA. sector_finish builds in a fixed order:
 * header, then EDC, then parity, because a later step can cover bytes written by an earlier one.
 * edc_compute and ecc_block both read kTables, which is constant, so the functions share no
 * mutable state.
 */
#include "vdrive/sector.h"

#include <cstring>

namespace vd {
namespace {

struct Tables {
    uint32_t edc[256];
    uint8_t mul2[256];    // x * alpha in GF(2^8), x^8+x^4+x^3+x^2+1
    uint8_t div_a1[256];  // x / (alpha + 1)
    constexpr Tables() : edc(), mul2(), div_a1() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t j = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
            mul2[i] = static_cast<uint8_t>(j);
            // i ^ j is i * (alpha + 1), so this records the inverse. Multiplying by a non-zero
            // constant is one-to-one, so all 256 entries get filled. For i = 1, j is 2 and
            // div_a1[3] becomes 1.
            div_a1[i ^ (j & 0xFF)] = static_cast<uint8_t>(i);
            uint32_t e = i;
            for (int k = 0; k < 8; ++k) e = (e >> 1) ^ ((e & 1) ? 0xD8018001u : 0);
            edc[i] = e;
        }
    }
};
constexpr Tables kTables;

// One set of Reed-Solomon product code vectors (ECMA-130 annex A): `majors`
// code words of `minors` bytes, taken from the header onwards with the given
// start spacing and stride; two parity bytes each, `majors` apart.
void ecc_block(const uint8_t* src, uint32_t majors, uint32_t minors, uint32_t major_mult,
               uint32_t minor_inc, uint8_t* dest) {
    const uint32_t size = majors * minors;
    for (uint32_t major = 0; major < majors; ++major) {
        // Odd code words start one byte after their even neighbour: with a major_mult of 86, major
        // 3 starts at 86 + 1 = 87.
        uint32_t index = (major >> 1) * major_mult + (major & 1);
        uint8_t a = 0, b = 0;
        for (uint32_t minor = 0; minor < minors; ++minor) {
            uint8_t v = src[index];
            index += minor_inc;
            // Wraps the Q diagonals: stride 88 over 2236 bytes reaches 2288 after 26 steps and
            // goes on at 52. One subtraction is enough because the stride is smaller than size.
            if (index >= size) index -= size;
            a ^= v;
            b ^= v;
            a = kTables.mul2[a];
        }
        // Here b is the plain XOR of the data and a its sum weighted by powers of alpha. The
        // parity bytes must bring both sums to zero over the whole code word, which gives the
        // first as (alpha * a + b) / (alpha + 1) and the second as the first ^ b.
        a = kTables.div_a1[kTables.mul2[a] ^ b];
        dest[major] = a;
        dest[major + majors] = a ^ b;
    }
}

const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

void put_le32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

Msf lba_to_msf(int32_t lba) {
    int32_t t = lba + kLeadInOffset;
    // LBA -151 gives t = -1, which becomes 449999 and splits into 99:59:74.
    if (t < 0) t += 450000;  // lead-in times count down from 99:59:74
    Msf r;
    r.m = static_cast<uint8_t>(t / 4500);
    r.s = static_cast<uint8_t>((t / 75) % 60);
    r.f = static_cast<uint8_t>(t % 75);
    return r;
}

int32_t msf_to_lba(uint8_t m, uint8_t s, uint8_t f) {
    return (static_cast<int32_t>(m) * 60 + s) * 75 + f - kLeadInOffset;
}

uint32_t edc_compute(const uint8_t* data, size_t length, uint32_t edc) {
    for (size_t i = 0; i < length; ++i) edc = (edc >> 8) ^ kTables.edc[(edc ^ data[i]) & 0xFF];
    return edc;
}

void ecc_generate(uint8_t* sector) {
    ecc_block(sector + 12, 86, 24, 2, 86, sector + 2076);
    // Q must come second: its 52 * 43 = 2236 bytes run from 12 to 2247 and so include the 172 P
    // bytes just written at 2076.
    ecc_block(sector + 12, 52, 43, 86, 88, sector + 2248);
}

uint32_t user_data_offset(SectorKind kind) {
    switch (kind) {
        case SectorKind::Audio: return 0;
        case SectorKind::Mode2Form1:
        case SectorKind::Mode2Form2: return 24;
        default: return 16;
    }
}

uint32_t user_data_size(SectorKind kind) {
    switch (kind) {
        case SectorKind::Audio: return kRawSize;
        case SectorKind::Mode2Formless: return 2336;
        case SectorKind::Mode2Form2: return 2324;
        default: return kUserSize;
    }
}

void sector_header(uint8_t* sector, int32_t lba, uint8_t mode) {
    std::memcpy(sector, kSync, 12);
    Msf t = lba_to_msf(lba);
    sector[12] = to_bcd(t.m);
    sector[13] = to_bcd(t.s);
    sector[14] = to_bcd(t.f);
    sector[15] = mode;
}

void sector_finish(uint8_t* sector, int32_t lba, SectorKind kind) {
    switch (kind) {
        case SectorKind::Audio: return;
        case SectorKind::Mode0:
            sector_header(sector, lba, 0);
            std::memset(sector + 16, 0, kRawSize - 16);
            return;
        case SectorKind::Mode1:
            sector_header(sector, lba, 1);
            put_le32(sector + 2064, edc_compute(sector, 2064));
            // Parity covers these bytes too, so they are cleared before ecc_generate runs.
            std::memset(sector + 2068, 0, 8);
            ecc_generate(sector);
            return;
        case SectorKind::Mode2Formless: sector_header(sector, lba, 2); return;
        case SectorKind::Mode2Form1:
        case SectorKind::Mode2Form2: {
            sector_header(sector, lba, 2);
            // file 0, channel 0, submode data (form 1) or form 2, coding 0
            const uint8_t submode = kind == SectorKind::Mode2Form2 ? 0x20 : 0x08;
            const uint8_t sub[4] = {0, 0, submode, 0};
            std::memcpy(sector + 16, sub, 4);
            std::memcpy(sector + 20, sub, 4);
            if (kind == SectorKind::Mode2Form1) {
                // The EDC covers the 8 subheader bytes and 2048 user bytes, 16 to 2071, but not
                // the header. It has to be stored before the parity that covers it.
                put_le32(sector + 2072, edc_compute(sector + 16, 2056));
                uint8_t header[4];
                std::memcpy(header, sector + 12, 4);
                std::memset(sector + 12, 0, 4);  // parity of mode 2 ignores the header
                ecc_generate(sector);
                std::memcpy(sector + 12, header, 4);
            } else {
                // 8 subheader bytes and 2324 user bytes end at 2348. Form 2 user data fills the
                // space parity would take, so none is generated.
                put_le32(sector + 2348, edc_compute(sector + 16, 2332));
            }
            return;
        }
    }
}

SectorKind sector_kind_of(const uint8_t* sector, SectorKind fallback) {
    if (std::memcmp(sector, kSync, 12) != 0) return fallback;
    switch (sector[15] & 0x03) {
        case 0: return SectorKind::Mode0;
        case 1: return SectorKind::Mode1;
        case 2:
            // Without a subheader byte 18 is user data, so its form bit means nothing and the
            // caller's kind wins.
            if (fallback == SectorKind::Mode2Formless) return fallback;
            return (sector[18] & 0x20) ? SectorKind::Mode2Form2 : SectorKind::Mode2Form1;
        default: return fallback;
    }
}

uint32_t pattern_seed(int32_t lba) {
    uint32_t s = static_cast<uint32_t>(lba) * 0x9E3779B1u ^ 0x5EC70A5Du;
    // pattern_next maps 0 to 0 for ever, so a zero state would yield constant output.
    return s ? s : 1;
}

void pattern_audio(int32_t lba, uint8_t* out) {
    uint32_t state = pattern_seed(lba);
    for (uint32_t i = 0; i < kRawSize; i += 2) {
        int32_t v = static_cast<int32_t>((pattern_next(&state) >> 16) & 0x3FFF) - 0x2000;
        uint16_t u = static_cast<uint16_t>(v);
        out[i] = static_cast<uint8_t>(u);
        out[i + 1] = static_cast<uint8_t>(u >> 8);
    }
}

void pattern_data(int32_t lba, uint8_t* out, uint32_t length) {
    uint32_t state = pattern_seed(lba);
    // Each byte takes one generator step, so a shorter length yields a prefix of a longer one.
    for (uint32_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(pattern_next(&state) >> 24);
}

}  // namespace vd
