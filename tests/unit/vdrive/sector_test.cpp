// Raw sectors checked against a second, bit-by-bit computation of the EDC and
// against the parity equations of the P and Q code words.
#include "vdrive/sector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// CRC-32, polynomial 0x8001801B, reflected: one bit at a time.
uint32_t crc_bitwise(const uint8_t* p, size_t n) {
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        // The CRC starts at 0 and gets no final inversion. The register is reflected, so each byte
        // enters at the low end and bits leave there too; 0xD8018001 is 0x8001801B with its 32
        // bits in reverse order.
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xD8018001u : crc >> 1;
    }
    return crc;
}

uint8_t gf_mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        // Doubling in GF(256): the cast drops bit 8 and 0x1D folds it back in. With a = 0x80 and b
        // = 2, the first pass adds nothing and turns a into 0x1D, and the second adds that, so the
        // product is 0x1D.
        a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1D : 0));
        b >>= 1;
    }
    return r;
}

// A code word is valid when the plain sum and the sum weighted with
// alpha^(n-1-k) of its bytes are both zero.
bool codeword_ok(const std::vector<uint8_t>& v) {
    uint8_t s0 = 0, s1 = 0;
    for (uint8_t b : v) {
        s0 ^= b;
        // Horner's scheme: each step doubles what came before, so the last byte has weight 1 and
        // the first alpha^(n-1). One changed byte leaves its difference in s0, so a single error
        // can't pass.
        s1 = static_cast<uint8_t>(gf_mul(s1, 2) ^ b);
    }
    return s0 == 0 && s1 == 0;
}

// Bytes 12..2351 seen as the P columns (26 bytes) and Q diagonals (45 bytes).
int bad_codewords(const uint8_t* sector) {
    const uint8_t* r = sector + 12;
    int bad = 0;
    for (int m = 0; m < 86; ++m) {
        std::vector<uint8_t> v;
        // 26 rows of 86 bytes make 2236: 24 rows of header and data, then two rows of P parity,
        // which are bytes 2076..2247 of the sector.
        for (int k = 0; k < 26; ++k) v.push_back(r[m + 86 * k]);
        bad += !codeword_ok(v);
    }
    for (int m = 0; m < 52; ++m) {
        std::vector<uint8_t> v;
        int start = (m / 2) * 86 + (m % 2);
        // A step of 88 goes one row down and one 16-bit word to the right, wrapping at the end of
        // the P rows. For m = 51 the start is 25 * 86 + 1 = 2151, and the next index is 2239 -
        // 2236 = 3.
        for (int k = 0; k < 43; ++k) v.push_back(r[(start + 88 * k) % 2236]);
        v.push_back(r[2236 + m]);
        v.push_back(r[2236 + 52 + m]);
        bad += !codeword_ok(v);
    }
    return bad;
}

uint32_t le32(const uint8_t* p) {
    // The top byte is widened before its shift, since 0x80 or more shifted by 24 would not fit a
    // signed int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::vector<uint8_t> data_sector(int32_t lba, vd::SectorKind kind) {
    std::vector<uint8_t> s(vd::kRawSize, 0);
    // User data goes in before sector_finish, because the EDC and parity are computed over it.
    vd::pattern_data(lba, s.data() + vd::user_data_offset(kind), vd::user_data_size(kind));
    vd::sector_finish(s.data(), lba, kind);
    return s;
}

const uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};

}  // namespace

TEST(Edc, MatchesBitwiseCrcAndCatalogueCheckValue) {
    const uint8_t check[] = "123456789";
    // Length 9 leaves out the terminating zero of the literal.
    EXPECT_EQ(vd::edc_compute(check, 9), 0x6EC2EDC4u);
    std::vector<uint8_t> buf(3000);
    vd::pattern_data(77, buf.data(), static_cast<uint32_t>(buf.size()));
    for (size_t n : {size_t(1), size_t(2064), size_t(2056), size_t(2332), size_t(3000)})
        EXPECT_EQ(vd::edc_compute(buf.data(), n), crc_bitwise(buf.data(), n)) << n;
}

TEST(Sector, HeaderCarriesBcdMsfAndMode) {
    struct {
        // The address is LBA + 150 at 75 frames a second: 100000 gives 100150 = 1335 * 75 + 25, so
        // 22:15:25, each pair stored as BCD digits.
        int32_t lba;
        uint8_t m, s, f;
    } cases[] = {{0, 0x00, 0x02, 0x00},
                 {16, 0x00, 0x02, 0x16},
                 {4350, 0x01, 0x00, 0x00},
                 {100000, 0x22, 0x15, 0x25},
                 {359849, 0x79, 0x59, 0x74}};
    for (const auto& c : cases) {
        auto s = data_sector(c.lba, vd::SectorKind::Mode1);
        EXPECT_EQ(0, std::memcmp(s.data(), kSync, 12));
        EXPECT_EQ(s[12], c.m) << c.lba;
        EXPECT_EQ(s[13], c.s) << c.lba;
        EXPECT_EQ(s[14], c.f) << c.lba;
        EXPECT_EQ(s[15], 1);
    }
}

TEST(Sector, Mode1EdcAndParity) {
    for (int32_t lba : {0, 1, 4500, 224999}) {
        auto s = data_sector(lba, vd::SectorKind::Mode1);
        std::vector<uint8_t> user(2048);
        vd::pattern_data(lba, user.data(), 2048);
        EXPECT_EQ(0, std::memcmp(s.data() + 16, user.data(), 2048)) << "user data kept";
        EXPECT_EQ(le32(s.data() + 2064), crc_bitwise(s.data(), 2064));
        for (int i = 2068; i < 2076; ++i) EXPECT_EQ(s[i], 0) << i;
        EXPECT_EQ(bad_codewords(s.data()), 0) << lba;
    }
}

TEST(Sector, ParityCheckCatchesOneBadByte) {
    auto s = data_sector(150, vd::SectorKind::Mode1);
    // Two header bytes, user data, the last zero byte before the parity, a P byte and the last Q
    // byte. The sync bytes are left out, as no code word covers them.
    for (int at : {12, 15, 1000, 2075, 2100, 2351}) {
        auto t = s;
        t[at] ^= 0x40;
        EXPECT_GT(bad_codewords(t.data()), 0) << at;
    }
}

TEST(Sector, Mode2Form1ParityIgnoresHeader) {
    auto s = data_sector(3000, vd::SectorKind::Mode2Form1);
    EXPECT_EQ(s[15], 2);
    const uint8_t sub[8] = {0, 0, 0x08, 0, 0, 0, 0x08, 0};
    EXPECT_EQ(0, std::memcmp(s.data() + 16, sub, 8));
    // The Form 1 EDC starts at the subheader: 8 + 2048 bytes from 16, which puts it at 2072.
    EXPECT_EQ(le32(s.data() + 2072), crc_bitwise(s.data() + 16, 2056));
    EXPECT_GT(bad_codewords(s.data()), 0) << "with the header the parity does not hold";
    // Form 1 parity is computed as if the four header bytes were zero, so clearing them makes the
    // code words hold.
    std::memset(s.data() + 12, 0, 4);
    EXPECT_EQ(bad_codewords(s.data()), 0);
}

TEST(Sector, Mode2Form2HasEdcOverSubheaderAndData) {
    auto s = data_sector(3001, vd::SectorKind::Mode2Form2);
    EXPECT_EQ(s[18], 0x20);
    EXPECT_EQ(le32(s.data() + 2348), crc_bitwise(s.data() + 16, 2332));
    // Mode1 is passed in but Form 2 must come back, so the answer has to come from the sector's
    // own bytes.
    EXPECT_EQ(vd::sector_kind_of(s.data(), vd::SectorKind::Mode1), vd::SectorKind::Mode2Form2);
}

TEST(Pattern, AudioIsRepeatableBoundedAndDiffersPerSector) {
    std::vector<uint8_t> a(2352), b(2352), c(2352);
    vd::pattern_audio(1000, a.data());
    vd::pattern_audio(1000, b.data());
    vd::pattern_audio(1001, c.data());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    int16_t lo = 0, hi = 0;
    for (size_t i = 0; i < a.size(); i += 2) {
        // The cast restores the sign: bytes 00 E0 join to 0xE000 = 57344, which becomes -8192.
        int16_t v = static_cast<int16_t>(a[i] | a[i + 1] << 8);
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    EXPECT_GE(lo, -8192);
    EXPECT_LE(hi, 8191);
    EXPECT_LT(lo, -4096) << "the samples use the range";
    EXPECT_GT(hi, 4096);
}
