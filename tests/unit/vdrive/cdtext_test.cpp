// CD-TEXT packs against hand-made byte arrays: strings spanning packs, the
// genre pack, two blocks (one double-byte), and the size information.
#include "vdrive/cdtext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers.h"

namespace {

// CRC-16/XMODEM, one bit at a time.
uint16_t crc16(const uint8_t* p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i)
        for (int k = 7; k >= 0; --k) {
            // The bit leaving the register is compared with the next message bit, highest first;
            // when they differ, the polynomial 0x1021 is folded in. The inversion that packs need
            // is left to the callers.
            bool bit = ((crc >> 15) ^ (p[i] >> k)) & 1;
            crc = static_cast<uint16_t>((crc << 1) ^ (bit ? 0x1021 : 0));
        }
    return crc;
}

// Builds one expected 18-byte pack: four header bytes, twelve text bytes and the CRC. Shorter text
// is padded with zeros, so callers list just the bytes that matter; longer text would be cut.
std::vector<uint8_t> pack(int type, int track, int seq, int b3, std::vector<uint8_t> text) {
    std::vector<uint8_t> p = {static_cast<uint8_t>(type), static_cast<uint8_t>(track),
                              static_cast<uint8_t>(seq), static_cast<uint8_t>(b3)};
    text.resize(12, 0);
    p.insert(p.end(), text.begin(), text.end());
    // The CRC covers the first 16 bytes, is stored inverted and goes out high byte first.
    uint16_t crc = static_cast<uint16_t>(~crc16(p.data(), 16));
    p.push_back(static_cast<uint8_t>(crc >> 8));
    p.push_back(static_cast<uint8_t>(crc));
    return p;
}

std::vector<uint8_t> str(const char* s, size_t n) { return std::vector<uint8_t>(s, s + n); }

void append(std::vector<uint8_t>* out, const std::vector<uint8_t>& p) {
    out->insert(out->end(), p.begin(), p.end());
}

}  // namespace

TEST(CdTextCrc, IsInvertedXmodem) {
    EXPECT_EQ(crc16(reinterpret_cast<const uint8_t*>("123456789"), 9), 0x31C3);
    uint8_t p[18] = {0x80, 0, 0, 0, 'A', 'B'};
    EXPECT_EQ(vd::cdtext_crc(p), static_cast<uint16_t>(~crc16(p, 16)));
}

// The titles join to 6 + 21 = 27 bytes with their terminators, hence packs of 12, 12 and 3. The
// fourth header byte counts the characters of the pack's first string that earlier packs already
// carried: 0, then 6 for "Track ", then 18, which is held at 0x0F.
TEST(CdTextEncode, TitleSpanningPacksAndSizeInformation) {
    vd::CdText t;
    vd::cdtext_clear(&t);
    vd::cdtext_set(&t, 0, vd::CDTEXT_TITLE, 0, "Album");
    vd::cdtext_set(&t, 0, vd::CDTEXT_TITLE, 1, "Track One Long Title");
    std::vector<uint8_t> packs;
    ASSERT_TRUE(vd::cdtext_encode(t, 1, 1, &packs));

    std::vector<uint8_t> want;
    append(&want, pack(0x80, 0, 0, 0x00, str("Album\0Track ", 12)));
    append(&want, pack(0x80, 1, 1, 0x06, str("One Long Tit", 12)));
    append(&want, pack(0x80, 1, 2, 0x0F, str("le\0", 3)));
    append(&want, pack(0x8F, 0, 3, 0x00, vdtest::bytes({0x00, 1, 1, 0, 3, 0, 0, 0, 0, 0, 0, 0})));
    // The 3 counts the 0x8F packs themselves; the 5 is the block's last sequence number, 0 to 5
    // being six packs.
    append(&want, pack(0x8F, 1, 4, 0x00, vdtest::bytes({0, 0, 0, 0, 0, 0, 0, 3, 5, 0, 0, 0})));
    append(&want, pack(0x8F, 2, 5, 0x00, vdtest::bytes({0, 0, 0, 0, 0x09, 0, 0, 0, 0, 0, 0, 0})));
    EXPECT_EQ(packs, want);
}

TEST(CdTextEncode, GenrePackCarriesCodeThenText) {
    vd::CdText t;
    vd::cdtext_clear(&t);
    // The length is passed because the genre code 0x0017 begins with a NUL, which would end a C
    // string at once.
    vd::cdtext_set(&t, 0, vd::CDTEXT_GENRE, 0, std::string("\x00\x17Rock", 6));
    std::vector<uint8_t> packs;
    ASSERT_TRUE(vd::cdtext_encode(t, 1, 3, &packs));
    ASSERT_EQ(packs.size(), 4 * 18u);
    std::vector<uint8_t> first(packs.begin(), packs.begin() + 18);
    EXPECT_EQ(first, pack(0x87, 0, 0, 0x00, vdtest::bytes({0x00, 0x17, 'R', 'o', 'c', 'k', 0})));
    // Steps over the genre pack, then the header and four leading bytes of the first size pack.
    // The counts after them are indexed by type minus 0x80, so 0x87 is at 7.
    EXPECT_EQ(packs[18 + 4 + 4 + 7], 1) << "one genre pack counted";
    EXPECT_EQ(packs[18 + 4 + 1], 1);
    EXPECT_EQ(packs[18 + 4 + 2], 3) << "last track";
}

// Sequence numbers start again at 0 in the second block. The block number sits in the fourth
// header byte as 0x10, and the text pack adds 0x80 for double-byte, giving 0x90. Both blocks' size
// packs list the last sequence numbers and languages of both.
TEST(CdTextEncode, TwoBlocksSecondDoubleByte) {
    vd::CdText t;
    vd::cdtext_clear(&t);
    vd::cdtext_set(&t, 0, vd::CDTEXT_TITLE, 0, "A");
    vd::cdtext_set(&t, 1, vd::CDTEXT_TITLE, 0, "\x82\xA0");
    t.language[1] = 0x69;
    t.charset[1] = vd::CHARSET_MS_JIS;
    std::vector<uint8_t> packs;
    ASSERT_TRUE(vd::cdtext_encode(t, 1, 1, &packs));

    std::vector<uint8_t> want;
    append(&want, pack(0x80, 0, 0, 0x00, str("A\0\0", 3)));
    append(&want, pack(0x8F, 0, 1, 0x00, vdtest::bytes({0x00, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0})));
    append(&want, pack(0x8F, 1, 2, 0x00, vdtest::bytes({0, 0, 0, 0, 0, 0, 0, 3, 3, 3, 0, 0})));
    append(&want,
           pack(0x8F, 2, 3, 0x00, vdtest::bytes({0, 0, 0, 0, 0x09, 0x69, 0, 0, 0, 0, 0, 0})));
    append(&want, pack(0x80, 0, 0, 0x90, vdtest::bytes({0x82, 0xA0, 0, 0, 0, 0})));
    append(&want, pack(0x8F, 0, 1, 0x10, vdtest::bytes({0x80, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0})));
    append(&want, pack(0x8F, 1, 2, 0x10, vdtest::bytes({0, 0, 0, 0, 0, 0, 0, 3, 3, 3, 0, 0})));
    append(&want,
           pack(0x8F, 2, 3, 0x10, vdtest::bytes({0, 0, 0, 0, 0x09, 0x69, 0, 0, 0, 0, 0, 0})));
    EXPECT_EQ(packs, want);
}

TEST(CdTextEncode, RefusesABlockOfMoreThan256Packs) {
    vd::CdText t;
    vd::cdtext_clear(&t);
    // The titles alone take 99 x 41 = 4059 bytes with terminators, or 339 packs, more than a
    // one-byte sequence number can tell apart.
    for (int track = 1; track <= 99; ++track)
        for (uint8_t type = vd::CDTEXT_TITLE; type <= vd::CDTEXT_MESSAGE; ++type)
            vd::cdtext_set(&t, 0, type, static_cast<uint8_t>(track), std::string(40, 'x'));
    std::vector<uint8_t> packs;
    EXPECT_FALSE(vd::cdtext_encode(t, 1, 99, &packs));
}
