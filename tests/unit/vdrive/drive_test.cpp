// The drive model's replies, byte for byte, against hand-computed arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "helpers.h"
#include "vdrive/config.h"

using vdtest::bytes;
using vdtest::exec;
using vdtest::read_cd;

namespace {

// The whole disc is one data track starting at LBA 0, with no pregap of its own; the lead-out is
// at 1000.
const char* kOneData = "mode1 1000";
// audio 0-2999; data: pregap 3000, INDEX 01 at 3225, to 5224; audio: pregap
// 5225, INDEX 01 at 5375, lead-out 6875
const char* kPce = "audio 3000, mode1 2000, audio 1500";
// session 1: audio 0, audio 1000, lead-out 2000; session 2: data at 13400
const char* kTwoSessions = "audio 1000, audio 1000, session, mode1 500";

// Sends READ TOC and expects it to succeed; checks of refused requests call exec directly. The
// starting track or session goes into byte 6, and the allocation length is stored high byte first.
std::vector<uint8_t> toc(vd::Drive* d, int format, bool msf, int from = 0, int alloc = 2048) {
    auto r = exec(d, {0x43, static_cast<uint8_t>(msf ? 0x02 : 0x00), static_cast<uint8_t>(format),
                      0, 0, 0, static_cast<uint8_t>(from), static_cast<uint8_t>(alloc >> 8),
                      static_cast<uint8_t>(alloc), 0});
    EXPECT_EQ(r.outcome(), "GOOD");
    return r.data;
}

// The allocation length fills just the low byte of its field, so it can't go above 255.
std::vector<uint8_t> mode_sense(vd::Drive* d, int page, int alloc = 255) {
    auto r = exec(
        d, {0x5A, 0, static_cast<uint8_t>(page), 0, 0, 0, 0, 0, static_cast<uint8_t>(alloc), 0});
    EXPECT_EQ(r.outcome(), "GOOD");
    return r.data;
}

// Reads the current speed from bytes 14 and 15 of the capabilities page, high byte first. The
// fixed 8 skips the mode header alone, so this works while block descriptors are switched off.
uint32_t current_speed(vd::Drive* d) {
    auto p = mode_sense(d, 0x2A);
    return static_cast<uint32_t>(p[8 + 14] << 8 | p[8 + 15]);
}

// The read speed goes into bytes 2 and 3; the write speed is set to 0xFFFF. The outcome is
// returned unchecked because one caller expects a refusal.
std::string set_speed(vd::Drive* d, uint32_t kbps) {
    return exec(d, {0xBB, 0, static_cast<uint8_t>(kbps >> 8), static_cast<uint8_t>(kbps), 0xFF,
                    0xFF, 0, 0, 0, 0, 0, 0})
        .outcome();
}

}  // namespace

// The length field doesn't count its own two bytes: two 8-byte descriptors and the two track
// numbers make 18, or 0x12. Times include the 150 sectors before LBA 0, so the lead-out at 1000
// becomes 1150 = 00:15:25.
TEST(ReadToc, OneDataTrack) {
    auto d = support::MakeDrive(kOneData);
    EXPECT_EQ(toc(d.get(), 0, false), bytes({0x00, 0x12, 1, 1,    0,    0x14, 1, 0, 0,    0,
                                             0,    0,    0, 0x14, 0xAA, 0,    0, 0, 0x03, 0xE8}));
    EXPECT_EQ(toc(d.get(), 0, true),
              bytes({0x00, 0x12, 1, 1, 0, 0x14, 1, 0, 0, 0, 2, 0, 0, 0x14, 0xAA, 0, 0, 0, 15, 25}));
    EXPECT_EQ(toc(d.get(), 1, false), bytes({0x00, 0x0A, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0}));
    // The full TOC uses 11-byte descriptors and gives times even though the request didn't set the
    // MSF bit. Points A0, A1 and A2 carry the first track, last track and lead-out: 2 + 4 x 11 =
    // 46 = 0x2E.
    EXPECT_EQ(toc(d.get(), 2, false), bytes({0x00, 0x2E, 1, 1,                              //
                                             1,    0x14, 0, 0xA0, 0, 0, 0, 0, 1, 0x00, 0,   //
                                             1,    0x14, 0, 0xA1, 0, 0, 0, 0, 1, 0,    0,   //
                                             1,    0x14, 0, 0xA2, 0, 0, 0, 0, 0, 15,   25,  //
                                             1,    0x14, 0, 0x01, 0, 0, 0, 0, 0, 2,    0}));
}

// Track addresses are those of INDEX 01, not of the pregap: 0x0C99 is 3225 and 0x14FF is 5375. The
// lead-out at 0x1ADB, 6875, repeats the control bits of the last track.
TEST(ReadToc, PceMixedLayout) {
    auto d = support::MakeDrive(kPce);
    EXPECT_EQ(toc(d.get(), 0, false), bytes({0x00, 0x22, 1,    3,                    //
                                             0,    0x10, 1,    0, 0, 0, 0x00, 0x00,  //
                                             0,    0x14, 2,    0, 0, 0, 0x0C, 0x99,  //
                                             0,    0x10, 3,    0, 0, 0, 0x14, 0xFF,  //
                                             0,    0x10, 0xAA, 0, 0, 0, 0x1A, 0xDB}));
    // 3225+150 = 00:45:00, 5375+150 = 01:13:50, 6875+150 = 01:33:50
    EXPECT_EQ(toc(d.get(), 0, true), bytes({0x00, 0x22, 1,    3,                //
                                            0,    0x10, 1,    0, 0, 0, 2,  0,   //
                                            0,    0x14, 2,    0, 0, 0, 45, 0,   //
                                            0,    0x10, 3,    0, 0, 1, 13, 50,  //
                                            0,    0x10, 0xAA, 0, 0, 1, 33, 50}));
    // starting at track 3, then the lead-out alone
    EXPECT_EQ(toc(d.get(), 0, false, 3),
              bytes({0x00, 0x12, 1, 3,    0,    0x10, 3, 0, 0,    0,
                     0x14, 0xFF, 0, 0x10, 0xAA, 0,    0, 0, 0x1A, 0xDB}));
    EXPECT_EQ(toc(d.get(), 0, false, 0xAA),
              bytes({0x00, 0x0A, 1, 3, 0, 0x10, 0xAA, 0, 0, 0, 0x1A, 0xDB}));
    // Track 4 is past the last track and isn't the lead-out number 0xAA, so the request is
    // refused.
    EXPECT_EQ(exec(d.get(), {0x43, 0, 0, 0, 0, 0, 4, 0x03, 0x24, 0}).outcome(), "05/24/00");
    // the allocation length cuts the reply, the length field stays whole
    EXPECT_EQ(toc(d.get(), 0, false, 0, 6), bytes({0x00, 0x22, 1, 3, 0, 0x10}));
}

TEST(ReadToc, TwoSessions) {
    auto d = support::MakeDrive(kTwoSessions);
    EXPECT_EQ(toc(d.get(), 0, false), bytes({0x00, 0x22, 1,    3,                    //
                                             0,    0x10, 1,    0, 0, 0, 0x00, 0x00,  //
                                             0,    0x10, 2,    0, 0, 0, 0x03, 0xE8,  //
                                             0,    0x14, 3,    0, 0, 0, 0x34, 0x58,  //
                                             0,    0x14, 0xAA, 0, 0, 0, 0x36, 0x4C}));
    // Format 1 names the first track of the last session: track 3 at 0x3458 = 13400, or 03:00:50
    // with the 150 added.
    EXPECT_EQ(toc(d.get(), 1, false), bytes({0x00, 0x0A, 1, 2, 0, 0x14, 3, 0, 0, 0, 0x34, 0x58}));
    EXPECT_EQ(toc(d.get(), 1, true), bytes({0x00, 0x0A, 1, 2, 0, 0x14, 3, 0, 0, 3, 0, 50}));
    // The B0 point gives where the next session's program area begins: the first lead-out at
    // 00:28:50 plus 02:30:00 is 02:58:50. That is the start of track 3's pregap, 150 sectors
    // before its INDEX 01. No B0 follows in the last session.
    EXPECT_EQ(toc(d.get(), 2, false), bytes({0x00, 0x7B, 1, 2,                               //
                                             1,    0x10, 0, 0xA0, 0, 0,  0,  0, 1,  0,  0,   //
                                             1,    0x10, 0, 0xA1, 0, 0,  0,  0, 2,  0,  0,   //
                                             1,    0x10, 0, 0xA2, 0, 0,  0,  0, 0,  28, 50,  //
                                             1,    0x10, 0, 0x01, 0, 0,  0,  0, 0,  2,  0,   //
                                             1,    0x10, 0, 0x02, 0, 0,  0,  0, 0,  15, 25,  //
                                             1,    0x50, 0, 0xB0, 2, 58, 50, 2, 79, 59, 74,  //
                                             1,    0x50, 0, 0xC0, 0, 0,  0,  0, 97, 26, 66,  //
                                             2,    0x14, 0, 0xA0, 0, 0,  0,  0, 3,  0,  0,   //
                                             2,    0x14, 0, 0xA1, 0, 0,  0,  0, 3,  0,  0,   //
                                             2,    0x14, 0, 0xA2, 0, 0,  0,  0, 3,  7,  25,  //
                                             2,    0x14, 0, 0x03, 0, 0,  0,  0, 3,  0,  50}));
    // Switching the option off drops the C0 point together with B0, so eleven descriptors become
    // nine.
    d->config.full_toc_b0 = false;
    EXPECT_EQ(toc(d.get(), 2, false).size(), 4u + 9 * 11);
    // reading between the sessions
    std::string outcome;
    // LBA 5000 lies between the first lead-out at 2000 and the second session's pregap at 13250,
    // where there is nothing to read.
    read_cd(d.get(), 5000, 1, 1, 0xF8, &outcome);
    EXPECT_EQ(outcome, "03/02/00");
}

TEST(ReadToc, CdTextFormat) {
    auto d = support::MakeDrive("title \"Album\" audio 100 title \"Song\"");
    auto r = toc(d.get(), 5, false);
    // Both titles with their terminators take 11 bytes and fit in one pack; the three size packs
    // make it four. The length is 2 + 4 x 18 = 74 = 0x4A.
    ASSERT_EQ(r.size(), 4u + 4 * 18);
    EXPECT_EQ(bytes({r[0], r[1], r[2], r[3]}), bytes({0x00, 0x4A, 0, 0}));
    // The text begins at 8, after the reply's and the pack's four-byte headers. "Album" ends with
    // the NUL at 13 and the track's title follows directly at 14.
    EXPECT_EQ(bytes({r[4], r[5], r[6], r[7], r[8], r[13], r[14]}),
              bytes({0x80, 0, 0, 0, 'A', 0, 'S'}));
    auto plain = support::MakeDrive("audio 100");
    // A disc without text still answers with the bare header, unless cdtext_error makes the drive
    // refuse the format.
    EXPECT_EQ(toc(plain.get(), 5, false), bytes({0x00, 0x02, 0, 0}));
    plain->config.cdtext_error = true;
    EXPECT_EQ(exec(plain.get(), {0x43, 0, 5, 0, 0, 0, 0, 0x98, 0, 0}).outcome(), "05/24/00");
}

TEST(Inquiry, StandardData) {
    auto d = support::MakeDrive(kOneData);
    auto r = exec(d.get(), {0x12, 0, 0, 0, 36, 0});
    // The fifth byte is the number of bytes after it, 36 - 5 = 31. The text below has to keep its
    // padding: 8 characters of vendor, 16 of product and 4 of revision.
    std::vector<uint8_t> want = bytes({0x05, 0x80, 0x00, 0x32, 31, 0, 0, 0});
    for (const char* s = "VDRIVE  VIRTUAL CD-ROM  1.00"; *s; ++s) want.push_back(*s);
    EXPECT_EQ(r.data, want);
    EXPECT_EQ(exec(d.get(), {0x12, 0, 0, 0, 8, 0}).data.size(), 8u);
    // Bit 0 of byte 1 asks for a vital product data page instead of the standard data, which the
    // drive refuses.
    EXPECT_EQ(exec(d.get(), {0x12, 1, 0, 0, 36, 0}).outcome(), "05/24/00");
}

TEST(ModeSense, CapabilitiesPage) {
    auto d = support::MakeDrive(kOneData);
    // The reply has 8 header bytes and a 26-byte page, 34 in all, so the length field holds 32.
    // The speed 0x2113 is 8467 kB/s, or 48x, and appears twice, as the maximum and as the current
    // speed.
    EXPECT_EQ(mode_sense(d.get(), 0x2A),
              bytes({0x00, 0x20, 0,    0,    0,    0,    0,    0,     //
                     0x2A, 0x18, 0x07, 0x00, 0x71, 0x7F, 0x29, 0x03,  //
                     0x21, 0x13, 0x01, 0x00, 0x08, 0x00, 0x21, 0x13,  //
                     0,    0,    0,    0,    0,    0,    0,    0,    0, 0}));
    EXPECT_EQ(mode_sense(d.get(), 0x2A, 30).size(), 30u);
    d->config.block_descriptors = true;
    auto r = mode_sense(d.get(), 0x2A);
    // The 8-byte descriptor raises the length from 32 to 40 (0x28) and pushes the page from offset
    // 8 to 16. The descriptor ends in the block length 0x0800.
    EXPECT_EQ(bytes({r[0], r[1], r[6], r[7]}), bytes({0x00, 0x28, 0, 8}));
    EXPECT_EQ(std::vector<uint8_t>(r.begin() + 8, r.begin() + 18),
              bytes({0, 0, 0, 0, 0, 0, 0x08, 0x00, 0x2A, 0x18}));
    // DBD set: no descriptors whatever the drive prefers
    auto dbd = exec(d.get(), {0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 255, 0});
    EXPECT_EQ(dbd.data[7], 0);
    EXPECT_EQ(exec(d.get(), {0x5A, 0, 0x0E, 0, 0, 0, 0, 0, 255, 0}).outcome(), "05/24/00");
}

// A sensed page is changed and sent back as it came, with the mode data length and the top bit of
// the page code still filled in; the drive has to take the list in that form.
TEST(ModeSense, ErrorRecoveryPageAndModeSelect) {
    auto d = support::MakeDrive(kOneData);
    auto p = mode_sense(d.get(), 0x01, 20);
    EXPECT_EQ(
        p, bytes({0x00, 0x12, 0, 0, 0, 0, 0, 0, 0x81, 0x0A, 0x00, 0x10, 0, 0, 0, 0, 0, 0, 0, 0}));
    auto changed = p;
    // Offset 11 is byte 3 of the page, the retry count, after the 8-byte header.
    changed[11] = 5;
    auto sel = [&](std::vector<uint8_t> list, int len) {
        return exec(d.get(),
                    {0x55, 0x10, 0, 0, 0, 0, 0, static_cast<uint8_t>(len >> 8),
                     static_cast<uint8_t>(len), 0},
                    0, list)
            .outcome();
    };
    EXPECT_EQ(sel(changed, 20), "GOOD");
    EXPECT_EQ(mode_sense(d.get(), 0x01, 20)[11], 5) << "the retry count persists";
    auto other = changed;
    other[11] = 9;
    // The full list is 8 header bytes and a 12-byte page. These lengths cut the page, cut the
    // header, or miss the end by one byte on either side, and each must be refused as a whole.
    struct {
        int len;
        const char* outcome;
    } bad[] = {{16, "05/1A/00"}, {6, "05/1A/00"}, {19, "05/1A/00"}, {21, "05/1A/00"}};
    for (const auto& b : bad) EXPECT_EQ(sel(other, b.len), b.outcome) << b.len;
    auto short_page = other;
    // The page claims 8 bytes where it should have 10, and the list length 18 = 8 + 2 + 8 agrees
    // with that claim. So the refusal is for the field's value (26) and not for the list length
    // (1A).
    short_page[9] = 0x08;
    EXPECT_EQ(sel(short_page, 18), "05/26/00");
    // The refused lists carried 9 as the retry count, so a value stored before the checks were
    // finished would show up here.
    EXPECT_EQ(mode_sense(d.get(), 0x01, 20)[11], 5) << "failed selects change nothing";
    // the changeable mask and the defaults
    auto ch = exec(d.get(), {0x5A, 0, 0x41, 0, 0, 0, 0, 0, 20, 0});
    // The top two bits of the page byte choose the values: 0x41 asks which bits of page 1 can be
    // changed. Ones here mean that its bytes 2 and 3 can be, while byte 4 cannot.
    EXPECT_EQ(bytes({ch.data[10], ch.data[11], ch.data[12]}), bytes({0xFF, 0xFF, 0}));
    auto def = exec(d.get(), {0x5A, 0, 0x81, 0, 0, 0, 0, 0, 20, 0});
    // The default stays 0x10 although the current value was set to 5 above.
    EXPECT_EQ(def.data[11], 0x10);
}

// One x is 176.4 kB/s, so 48x is 8467, 40x 7056, 8x 1411 and 4x 706. 8291 is short of 48x and
// drops to 40x; 2117 is 12x, which isn't in the list, and drops to 8x. Requests below the slowest
// speed, 0 included, get the slowest.
TEST(SetCdSpeed, TakesNearestSupportedAtOrBelow) {
    auto d = support::MakeDrive(kOneData);  // 48 40 32 24 16 8 4 x
    struct {
        uint32_t ask, got;
    } cases[] = {{0xFFFF, 8467}, {8291, 7056}, {7056, 7056}, {2117, 1411},
                 {1411, 1411},   {100, 706},   {0, 706},     {9000, 8467}};
    for (const auto& c : cases) {
        EXPECT_EQ(set_speed(d.get(), c.ask), "GOOD");
        EXPECT_EQ(current_speed(d.get()), c.got) << c.ask;
    }
    // With a single entry in the list, both the highest request and one below that entry end at
    // 24x = 4234.
    d->config.speed_count = 1;
    d->config.speeds[0] = vd::speed_kbps(24);
    set_speed(d.get(), 0xFFFF);
    set_speed(d.get(), 1411);
    EXPECT_EQ(current_speed(d.get()), 4234u) << "a drive stuck at one speed";
    // Marking an opcode as unsupported makes the drive answer as it does for an unknown one.
    d->config.unsupported[0xBB] = true;
    EXPECT_EQ(set_speed(d.get(), 1411), "05/20/00");
}

TEST(ReadHeader, ModeAndAddress) {
    auto d = support::MakeDrive(kPce);
    auto r = exec(d.get(), {0x44, 0, 0, 0, 0x0C, 0x99, 0, 0, 8, 0});
    // The first byte is the sector's mode and the last four its address, here LBA 3225; the MSF
    // request gives the same place as 00:45:00.
    EXPECT_EQ(r.data, bytes({1, 0, 0, 0, 0, 0, 0x0C, 0x99}));
    r = exec(d.get(), {0x44, 2, 0, 0, 0x0C, 0x99, 0, 0, 8, 0});
    EXPECT_EQ(r.data, bytes({1, 0, 0, 0, 0, 0, 45, 0}));
    // LBA 10 is audio and has no header to return.
    EXPECT_EQ(exec(d.get(), {0x44, 0, 0, 0, 0, 10, 0, 0, 8, 0}).outcome(), "05/64/00");
    auto x = support::MakeDrive("form1 100");
    // A form 1 sector reports mode 2.
    EXPECT_EQ(exec(x.get(), {0x44, 0, 0, 0, 0, 10, 0, 0, 8, 0}).data[0], 2);
}

// Byte 1 of READ CD names the expected sector type, with 0 accepting any, and the flag byte
// chooses which parts of the sector are returned. The raw data sector read here also serves as the
// reference for the partial reads below.
TEST(ReadCd, SectorTypesAndFields) {
    auto d = support::MakeDrive(kPce);
    std::string o;
    // CD-DA: the LBA pattern
    auto a = read_cd(d.get(), 100, 2, 1, 0xF8, &o);
    ASSERT_EQ(o, "GOOD");
    ASSERT_EQ(a.size(), 4704u);
    std::vector<uint8_t> want(4704);
    vd::pattern_audio(100, want.data());
    vd::pattern_audio(101, want.data() + 2352);
    EXPECT_EQ(a, want);
    EXPECT_EQ(read_cd(d.get(), 100, 1, 0, 0xF8, &o).size(), 2352u) << "any type takes audio";
    // raw data sector: what the disc holds, user data from the ISO volume
    auto raw = read_cd(d.get(), 3225 + 16, 1, 0, 0xF8, &o);
    ASSERT_EQ(o, "GOOD");
    ASSERT_EQ(raw.size(), 2352u);
    // LBA 3241 is 3391 with the 150 added, or 00:45:16; the header holds it in BCD, followed by
    // the mode. The sync pattern begins and ends with a zero byte.
    EXPECT_EQ(bytes({raw[0], raw[1], raw[11], raw[12], raw[13], raw[14], raw[15]}),
              bytes({0x00, 0xFF, 0x00, 0x00, 0x45, 0x16, 0x01}));
    // The volume descriptor is in sector 16 of the track. Its identifier follows one type byte,
    // hence offset 17 in the raw sector.
    EXPECT_EQ(0, std::memcmp(raw.data() + 17, "CD001", 5));
    // fields
    struct {
        uint8_t type, flags;
        size_t size;
        size_t from;  // offset in the raw sector of the first byte
    } fields[] = {{0, 0x10, 2048, 16},
                  {2, 0x10, 2048, 16},
                  {0, 0x20, 4, 12},
                  {0, 0x18, 2336, 16},
                  {0, 0xB8, 2352, 0},
                  {0, 0xF8 | 0x02, 2352 + 294, 0},
                  {0, 0xF8 | 0x04, 2352 + 296, 0},
                  {0, 0x00, 0, 0}};
    for (const auto& f : fields) {
        auto b = read_cd(d.get(), 3241, 1, f.type, f.flags, &o);
        EXPECT_EQ(o, "GOOD");
        ASSERT_EQ(b.size(), f.size) << int(f.flags);
        // Limits the comparison to bytes the raw sector has. With error data appended the reply is
        // 2646 or 2648 bytes, and 2352 of them are compared; the rest is checked by size alone.
        size_t n = f.size < 2352 - f.from ? f.size : 2352 - f.from;
        if (n) {
            EXPECT_EQ(0, std::memcmp(b.data(), raw.data() + f.from, n)) << int(f.flags);
        }
    }
    // failures as drives fail
    struct {
        int32_t lba;
        uint32_t count;
        uint8_t type, flags;
        const char* outcome;
    } bad[] = {
        {3241, 1, 1, 0xF8, "05/64/00"},  // CD-DA read of a data sector
        {100, 1, 0, 0x10, "05/64/00"},   // user data of an audio sector
        {100, 1, 2, 0x10, "05/64/00"},   // mode 1 expected, audio found
        {3241, 1, 4, 0x10, "05/64/00"},  // form 1 expected, mode 1 found
        {6875, 1, 0, 0xF8, "05/21/00"},  // the lead-out
        {6870, 6, 1, 0xF8, "05/21/00"},  // running into it
        {-1, 1, 0, 0xF8, "05/21/00"},   {3241, 1, 0, 0x80, "05/24/00"},  // sync without header
        {3241, 1, 0, 0x08, "05/24/00"},                                  // EDC without user data
        {3241, 1, 6, 0x10, "05/24/00"},
    };
    for (const auto& b : bad) {
        read_cd(d.get(), b.lba, b.count, b.type, b.flags, &o);
        EXPECT_EQ(o, b.outcome) << b.lba << " " << int(b.type) << " " << int(b.flags);
    }
    // a read that crosses from data into audio stops at the first audio sector
    auto r = exec(d.get(), {0xBE, 0x08, 0, 0, 0x14, 0x67, 0, 0, 4, 0x10, 0, 0});
    // 0x1467 is 5223, so a read of four mode 1 sectors finds two and then the pregap of track 3.
    // The sectors already read are still handed over along with the error.
    EXPECT_EQ(r.outcome(), "05/64/00");
    EXPECT_EQ(r.data.size(), 2048u * 2) << "5223, 5224 delivered; 5225 is audio";
}

// Five sectors from 0x1AD8 = 6872 run past the end at 6875. The sense data must name 6875
// (0x1ADB), not the first sector asked for. In 0xF0 the top bit marks the information field as
// valid.
TEST(ReadCd, InformationFieldNamesTheFailingSector) {
    auto d = support::MakeDrive(kPce);
    auto r = exec(d.get(), {0xBE, 0x04, 0, 0, 0x1A, 0xD8, 0, 0, 5, 0xF8, 0, 0});
    EXPECT_EQ(r.outcome(), "05/21/00");
    EXPECT_EQ(bytes({r.r.sense[0], r.r.sense[3], r.r.sense[4], r.r.sense[5], r.r.sense[6]}),
              bytes({0xF0, 0, 0, 0x1A, 0xDB}));
}

TEST(Read10, UserDataOfDataSectors) {
    auto d = support::MakeDrive(kPce);
    // 0x0CA9 is 3241, sector 16 of the data track.
    auto r = exec(d.get(), {0x28, 0, 0, 0, 0x0C, 0xA9, 0, 0, 3, 0});
    ASSERT_EQ(r.outcome(), "GOOD");
    ASSERT_EQ(r.data.size(), 3u * 2048);
    EXPECT_EQ(0, std::memcmp(r.data.data() + 1, "CD001", 5)) << "volume sector 16";
    EXPECT_EQ(exec(d.get(), {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}).outcome(), "05/64/00");
    EXPECT_EQ(exec(d.get(), {0x28, 0, 0, 0, 0x1A, 0xDB, 0, 0, 1, 0}).outcome(), "05/21/00");
    auto cap = exec(d.get(), {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // READ CAPACITY gives the last address, 6874 = 0x1ADA, one below the lead-out. The block
    // length is 2048 even though the disc ends with audio.
    EXPECT_EQ(cap.data, bytes({0, 0, 0x1A, 0xDA, 0, 0, 0x08, 0}));
}

// The opcodes are all sent in 6 bytes, even 0xA5, whose group takes 12. The answer is still 20, so
// an unknown opcode is reported ahead of a wrong length.
TEST(Commands, UnknownOpcodeIsInvalid) {
    auto d = support::MakeDrive(kOneData);
    for (uint8_t op : {0xA5, 0x1A, 0x46, 0xFF})
        EXPECT_EQ(exec(d.get(), {op, 0, 0, 0, 0, 0}).outcome(), "05/20/00") << int(op);
    EXPECT_EQ(exec(d.get(), {0x00, 0, 0, 0, 0, 0}).outcome(), "GOOD");
    EXPECT_EQ(exec(d.get(), {0x01, 0, 0, 0, 0, 0}).outcome(), "GOOD");
}

// The top three bits of an opcode set the length of its command: 6 bytes for 0x00 to 0x1F, 10 for
// 0x20 to 0x5F and 12 for 0xA0 to 0xBF. Every command below is well-formed at its own length, so a
// refusal at another length can't have a different cause.
TEST(Commands, CdbLengthMustMatchTheOpcodeGroup) {
    auto d = support::MakeDrive(kPce);
    const std::vector<std::vector<uint8_t>> commands = {
        {0x00, 0, 0, 0, 0, 0},                                // TEST UNIT READY
        {0x12, 0, 0, 0, 36, 0},                               // INQUIRY
        {0x03, 0, 0, 0, 18, 0},                               // REQUEST SENSE
        {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0},                    // READ CAPACITY
        {0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0},              // READ TOC
        {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 30, 0},                // MODE SENSE(10)
        {0x28, 0, 0, 0, 0x0C, 0xA9, 0, 0, 1, 0},              // READ(10)
        {0xA8, 0, 0, 0, 0x0C, 0xA9, 0, 0, 0, 1, 0, 0},        // READ(12)
        {0xBE, 0, 0, 0, 0x0C, 0xA9, 0, 0, 1, 0x10, 0, 0},     // READ CD
        {0xBB, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0},  // SET CD SPEED
    };
    for (const auto& cdb : commands) {
        for (uint32_t n : {6u, 10u, 12u, 16u}) {
            std::vector<uint8_t> sent = cdb;
            // Zero padding adds no field with a meaning, so the longer forms differ from the good
            // command in length alone.
            sent.resize(n, 0);  // cut short, or padded with zeros
            auto r = exec(d.get(), sent);
            if (n == cdb.size()) {
                EXPECT_EQ(r.outcome(), "GOOD") << std::hex << int(cdb[0]) << " length " << n;
            } else {
                EXPECT_EQ(r.outcome(), "05/24/00") << std::hex << int(cdb[0]) << " length " << n;
                EXPECT_TRUE(r.data.empty());
            }
        }
    }
    // refused before it does anything: the tray stays closed
    EXPECT_EQ(exec(d.get(), {0x1B, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}).outcome(), "05/24/00");
    // Byte 12 of the sense data is the additional code, 0x24 for the eject command refused just
    // before. TEST UNIT READY then succeeds, which it would not with an open tray.
    EXPECT_EQ(exec(d.get(), {0x03, 0, 0, 0, 18, 0}).data[12], 0x24) << "REQUEST SENSE tells why";
    EXPECT_EQ(exec(d.get(), {0x00, 0, 0, 0, 0, 0}).outcome(), "GOOD");
    EXPECT_EQ(exec(d.get(), {0xA5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).outcome(), "05/20/00");
    // An empty command has no opcode to look up and is refused like one of the wrong length.
    EXPECT_EQ(exec(d.get(), {}).outcome(), "05/24/00");
}

namespace {

std::vector<uint8_t> read_capacity(vd::Drive* d) {
    return exec(d, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}).data;
}

// Converts through unsigned, so that a negative address splits into its two's complement bytes.
std::vector<uint8_t> be32_bytes(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    return bytes({static_cast<int>(u >> 24), static_cast<int>(u >> 16 & 0xFF),
                  static_cast<int>(u >> 8 & 0xFF), static_cast<int>(u & 0xFF)});
}

}  // namespace

// Data in a later session (CD-Extra), audio after a data session, three
// sessions: each session's points in the full TOC, the last session's first
// track, and what reads find on either side of the space between sessions.
TEST(ReadToc, LaterSessionLayouts) {
    // One read and what it should find. The expected sector count matters for failures too, since
    // a read may deliver part of its range before it stops.
    struct Read {
        int32_t lba;
        uint32_t count;
        const char* outcome;
        uint32_t sectors;  // delivered before it ended
        int32_t info;      // a failure's information field: the first sector not there
    };
    // A later session begins 11250 sectors after the lead-out before it, with INDEX 01 another 150
    // on. In the first case 900 leads to 12150 and 12300 (0x300C). A read running into the gap
    // delivers what comes before it, 895 + 10 giving 5 sectors, but one that passes the end of the
    // disc, as 12599 + 2 does, delivers nothing.
    struct {
        const char* description;
        std::vector<uint8_t> format0, format1, format2;
        // Zero skips the volume check. The second case uses it because its data track is in the
        // first session.
        int32_t data_index1;  // the data track's INDEX 01, for its volume
        std::vector<Read> reads;
    } cases[] = {
        {"audio 500, audio 400, session mode1 300",
         bytes({0x00, 0x22, 1,    3,                    //
                0,    0x10, 1,    0, 0, 0, 0x00, 0x00,  //
                0,    0x10, 2,    0, 0, 0, 0x01, 0xF4,  //
                0,    0x14, 3,    0, 0, 0, 0x30, 0x0C,  //
                0,    0x14, 0xAA, 0, 0, 0, 0x31, 0x38}),
         bytes({0x00, 0x0A, 1, 2, 0, 0x14, 3, 0, 0, 0, 0x30, 0x0C}),
         bytes({0x00, 0x7B, 1, 2,                              //
                1,    0x10, 0, 0xA0, 0, 0,  0, 0, 1,  0,  0,   //
                1,    0x10, 0, 0xA1, 0, 0,  0, 0, 2,  0,  0,   //
                1,    0x10, 0, 0xA2, 0, 0,  0, 0, 0,  14, 0,   //
                1,    0x10, 0, 0x01, 0, 0,  0, 0, 0,  2,  0,   //
                1,    0x10, 0, 0x02, 0, 0,  0, 0, 0,  8,  50,  //
                1,    0x50, 0, 0xB0, 2, 44, 0, 2, 79, 59, 74,  //
                1,    0x50, 0, 0xC0, 0, 0,  0, 0, 97, 26, 66,  //
                2,    0x14, 0, 0xA0, 0, 0,  0, 0, 3,  0,  0,   //
                2,    0x14, 0, 0xA1, 0, 0,  0, 0, 3,  0,  0,   //
                2,    0x14, 0, 0xA2, 0, 0,  0, 0, 2,  50, 0,   //
                2,    0x14, 0, 0x03, 0, 0,  0, 0, 2,  46, 0}),
         12300,
         {{899, 1, "GOOD", 1, 0},
          {895, 10, "03/02/00", 5, 900},  // runs off session 1 into its lead-out
          {900, 1, "03/02/00", 0, 900},
          {12149, 1, "03/02/00", 0, 12149},
          {12149, 2, "03/02/00", 0, 12149},
          {12150, 1, "GOOD", 1, 0},  // the pregap of track 3 is on the disc
          {12599, 1, "GOOD", 1, 0},
          {12599, 2, "05/21/00", 0, 12600}}},
        {"mode1 600, session audio 300",
         bytes({0x00, 0x1A, 1,    2,                    //
                0,    0x14, 1,    0, 0, 0, 0x00, 0x00,  //
                0,    0x10, 2,    0, 0, 0, 0x2E, 0xE0,  //
                0,    0x10, 0xAA, 0, 0, 0, 0x30, 0x0C}),
         bytes({0x00, 0x0A, 1, 2, 0, 0x10, 2, 0, 0, 0, 0x2E, 0xE0}),
         bytes({0x00, 0x70, 1, 2,                              //
                1,    0x14, 0, 0xA0, 0, 0,  0, 0, 1,  0,  0,   //
                1,    0x14, 0, 0xA1, 0, 0,  0, 0, 1,  0,  0,   //
                1,    0x14, 0, 0xA2, 0, 0,  0, 0, 0,  10, 0,   //
                1,    0x14, 0, 0x01, 0, 0,  0, 0, 0,  2,  0,   //
                1,    0x50, 0, 0xB0, 2, 40, 0, 2, 79, 59, 74,  //
                1,    0x50, 0, 0xC0, 0, 0,  0, 0, 97, 26, 66,  //
                2,    0x10, 0, 0xA0, 0, 0,  0, 0, 2,  0,  0,   //
                2,    0x10, 0, 0xA1, 0, 0,  0, 0, 2,  0,  0,   //
                2,    0x10, 0, 0xA2, 0, 0,  0, 0, 2,  46, 0,   //
                2,    0x10, 0, 0x02, 0, 0,  0, 0, 2,  42, 0}),
         0,
         {{599, 1, "GOOD", 1, 0},
          {600, 1, "03/02/00", 0, 600},
          {11849, 1, "03/02/00", 0, 11849},
          {11850, 1, "GOOD", 1, 0},
          {12273, 27, "GOOD", 27, 0}}},  // to the last sector of the disc
        {"audio 300, session audio 200, session mode1 250",
         bytes({0x00, 0x22, 1,    3,                    //
                0,    0x10, 1,    0, 0, 0, 0x00, 0x00,  //
                0,    0x10, 2,    0, 0, 0, 0x2D, 0xB4,  //
                0,    0x14, 3,    0, 0, 0, 0x5B, 0x04,  //
                0,    0x14, 0xAA, 0, 0, 0, 0x5B, 0xFE}),
         bytes({0x00, 0x0A, 1, 3, 0, 0x14, 3, 0, 0, 0, 0x5B, 0x04}),
         bytes({0x00, 0xA7, 1, 3,                               //
                1,    0x10, 0, 0xA0, 0, 0,  0,  0, 1,  0,  0,   //
                1,    0x10, 0, 0xA1, 0, 0,  0,  0, 1,  0,  0,   //
                1,    0x10, 0, 0xA2, 0, 0,  0,  0, 0,  6,  0,   //
                1,    0x10, 0, 0x01, 0, 0,  0,  0, 0,  2,  0,   //
                1,    0x50, 0, 0xB0, 2, 36, 0,  2, 79, 59, 74,  //
                1,    0x50, 0, 0xC0, 0, 0,  0,  0, 97, 26, 66,  //
                2,    0x10, 0, 0xA0, 0, 0,  0,  0, 2,  0,  0,   //
                2,    0x10, 0, 0xA1, 0, 0,  0,  0, 2,  0,  0,   //
                2,    0x10, 0, 0xA2, 0, 0,  0,  0, 2,  40, 50,  //
                2,    0x10, 0, 0x02, 0, 0,  0,  0, 2,  38, 0,   //
                2,    0x50, 0, 0xB0, 5, 10, 50, 2, 79, 59, 74,  //
                3,    0x14, 0, 0xA0, 0, 0,  0,  0, 3,  0,  0,   //
                3,    0x14, 0, 0xA1, 0, 0,  0,  0, 3,  0,  0,   //
                3,    0x14, 0, 0xA2, 0, 0,  0,  0, 5,  16, 0,   //
                3,    0x14, 0, 0x03, 0, 0,  0,  0, 5,  12, 50}),
         23300,
         {{299, 1, "GOOD", 1, 0},
          {300, 1, "03/02/00", 0, 300},
          {11549, 1, "03/02/00", 0, 11549},
          {11550, 1, "GOOD", 1, 0},
          {11899, 1, "GOOD", 1, 0},
          {11899, 2, "03/02/00", 1, 11900},
          {23149, 1, "03/02/00", 0, 23149},
          {23150, 1, "GOOD", 1, 0}}},
    };
    for (const auto& c : cases) {
        // Adds the disc's description to failures from the checks below, which would otherwise not
        // tell which layout failed.
        SCOPED_TRACE(c.description);
        auto d = support::MakeDrive(c.description);
        EXPECT_EQ(toc(d.get(), 0, false), c.format0);
        EXPECT_EQ(toc(d.get(), 1, false), c.format1);
        EXPECT_EQ(toc(d.get(), 2, false), c.format2);
        // from the second session on: the first one's points are left out
        const std::vector<uint8_t> full = c.format2;
        // For the full TOC the starting number is a session, not a track.
        std::vector<uint8_t> later = toc(d.get(), 2, false, 2);
        // Makes sure that there is at least one descriptor before its session byte is read.
        ASSERT_GE(later.size(), 4u + 11);
        EXPECT_EQ(later[4], 2);
        // The shortened reply has to be the tail of the full one. The 4-byte header is left out of
        // the comparison because its length field differs.
        EXPECT_TRUE(std::equal(later.begin() + 4, later.end(), full.end() - (later.size() - 4)));
        // the last LBA of the last session
        const size_t lo = c.format0.size() - 4;
        // The lead-out is the last descriptor of format 0, so its address is the final four bytes;
        // one less is the last LBA. In the first case 0x3138 gives 12599.
        std::vector<uint8_t> last = be32_bytes((c.format0[lo] << 24 | c.format0[lo + 1] << 16 |
                                                c.format0[lo + 2] << 8 | c.format0[lo + 3]) -
                                               1);
        last.insert(last.end(), {0, 0, 0x08, 0});
        EXPECT_EQ(read_capacity(d.get()), last);
        for (const Read& r : c.reads) {
            // Asks for whole raw sectors of any type, so a failure comes from the address and not
            // from a type mismatch. The count has one byte here, which limits the table to 255
            // sectors a read.
            auto got = exec(d.get(), {0xBE, 0, static_cast<uint8_t>(r.lba >> 24),
                                      static_cast<uint8_t>(r.lba >> 16),
                                      static_cast<uint8_t>(r.lba >> 8), static_cast<uint8_t>(r.lba),
                                      0, 0, static_cast<uint8_t>(r.count), 0xF8, 0, 0});
            EXPECT_EQ(got.outcome(), r.outcome) << r.lba << "+" << r.count;
            EXPECT_EQ(got.r.transferred, r.sectors * vd::kRawSize) << r.lba << "+" << r.count;
            // Sense data is looked at for failed reads alone; in the rows marked GOOD the info
            // value has no meaning.
            if (got.r.status == vd::kStatusCheck) {
                // the information field names the first sector that is not there
                EXPECT_EQ(got.r.sense[0], 0xF0) << r.lba;
                EXPECT_EQ(bytes({got.r.sense[3], got.r.sense[4], got.r.sense[5], got.r.sense[6]}),
                          be32_bytes(r.info))
                    << r.lba;
            }
        }
        if (c.data_index1) {
            // the later session's volume, and its sectors' headers
            const int32_t at = c.data_index1 + 16;
            // Fills just the low two address bytes, so the volume has to be below LBA 65536; the
            // highest one here is 23316.
            auto r10 = exec(d.get(), {0x28, 0, 0, 0, static_cast<uint8_t>(at >> 8),
                                      static_cast<uint8_t>(at), 0, 0, 1, 0});
            ASSERT_EQ(r10.outcome(), "GOOD");
            EXPECT_EQ(0, std::memcmp(r10.data.data() + 1, "CD001", 5));
            // The sector at INDEX 01 must carry its own disc address in the header, counted from
            // the start of the disc and not of the session: 12300 is 02:46:00, stored in BCD and
            // followed by mode 1.
            auto raw = read_cd(d.get(), c.data_index1, 1, 2, 0xF8);
            ASSERT_EQ(raw.size(), vd::kRawSize);
            const vd::Msf t = vd::lba_to_msf(c.data_index1);
            EXPECT_EQ(bytes({raw[12], raw[13], raw[14], raw[15]}),
                      bytes({vd::to_bcd(t.m), vd::to_bcd(t.s), vd::to_bcd(t.f), 1}));
        }
    }
}

// toc_raw: format 0 as configured, whatever it says; the disc answers the rest.
TEST(ReadToc, FormatZeroServedAsConfigured) {
    // descending starts, tracks 1 2 5, a start before the disc, lead-out at 0
    const char* raw =
        "00 22 01 05  00 14 01 00 00 12 4F 80  00 14 02 00 00 00 08 00  "
        "00 10 05 00 FF FF FF 69  00 10 AA 00 00 00 00 00";
    // The option's bytes as the drive should return them when LBAs are requested: unsorted, with
    // gaps in the track numbers and with addresses that the disc doesn't have. 0x124F80 is
    // 1200000, and 0xFFFFFF69 is -151.
    const std::vector<uint8_t> lba_form = bytes({0x00, 0x22, 1,    5,                          //
                                                 0,    0x14, 1,    0, 0x00, 0x12, 0x4F, 0x80,  //
                                                 0,    0x14, 2,    0, 0x00, 0x00, 0x08, 0x00,  //
                                                 0,    0x10, 5,    0, 0xFF, 0xFF, 0xFF, 0x69,  //
                                                 0,    0x10, 0xAA, 0, 0,    0,    0,    0});
    auto d = support::MakeDrive(kTwoSessions);
    std::string error;
    ASSERT_TRUE(vd::drive_option(d.get(), "toc_raw", raw, "", &error)) << error;
    EXPECT_EQ(toc(d.get(), 0, false), lba_form);
    EXPECT_EQ(toc(d.get(), 0, false, 1), lba_form);
    // 1200150 frames are 266 minutes: the minute byte keeps 10; LBA -151 is 99:59:74
    EXPECT_EQ(toc(d.get(), 0, true), bytes({0x00, 0x22, 1,    5,                 //
                                            0,    0x14, 1,    0, 0, 10, 42, 0,   //
                                            0,    0x14, 2,    0, 0, 0,  29, 23,  //
                                            0,    0x10, 5,    0, 0, 99, 59, 74,  //
                                            0,    0x10, 0xAA, 0, 0, 0,  2,  0}));
    // Serving starts at the first descriptor whose number isn't below the one asked for: 3 begins
    // at track 5. Asking for 6 gives the lead-out alone, where the disc's own TOC would refuse a
    // track past its last.
    struct {
        int from;
        std::vector<uint8_t> numbers;  // of the descriptors served
    } starting[] = {
        {2, bytes({2, 5, 0xAA})}, {3, bytes({5, 0xAA})}, {6, bytes({0xAA})}, {0xAA, bytes({0xAA})}};
    for (const auto& s : starting) {
        auto r = toc(d.get(), 0, false, s.from);
        ASSERT_EQ(r.size(), 4 + 8 * s.numbers.size()) << s.from;
        // With a later start the length field is worked out anew: from track 2 there are three
        // descriptors, so 28 bytes and a length of 26. A short allocation length, checked further
        // down, leaves it as configured.
        EXPECT_EQ(r[1], r.size() - 2) << s.from;
        std::vector<uint8_t> numbers;
        for (size_t at = 4; at < r.size(); at += 8) {
            numbers.push_back(r[at + 2]);
            // each descriptor as configured
            auto from = std::find(lba_form.begin() + 4, lba_form.end(), r[at + 2]) - 2;
            // The source descriptor is found by searching for its track number and stepping back
            // two bytes. That works because none of the numbers 2, 5 and 0xAA occurs as another
            // byte earlier in the configured reply.
            EXPECT_TRUE(std::equal(r.begin() + static_cast<std::ptrdiff_t>(at),
                                   r.begin() + static_cast<std::ptrdiff_t>(at + 8), from));
        }
        EXPECT_EQ(numbers, s.numbers) << s.from;
    }
    EXPECT_EQ(toc(d.get(), 0, false, 0, 6), bytes({0x00, 0x22, 1, 5, 0, 0x14}));
    // the other formats, the capacity and the reads are the disc's
    EXPECT_EQ(toc(d.get(), 1, false), bytes({0x00, 0x0A, 1, 2, 0, 0x14, 3, 0, 0, 0, 0x34, 0x58}));
    // Eleven descriptors, the count that this disc gives without the option.
    EXPECT_EQ(toc(d.get(), 2, false).size(), 4u + 11 * 11);
    EXPECT_EQ(exec(d.get(), {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}).data,
              bytes({0, 0, 0x36, 0x4B, 0, 0, 0x08, 0}));
    std::string o;
    // LBA 1999 is the last sector of session 1. It stays readable although the configured TOC puts
    // the lead-out at 0.
    EXPECT_EQ(read_cd(d.get(), 1999, 1, 1, 0xF8, &o).size(), vd::kRawSize);
    EXPECT_EQ(o, "GOOD");

    // byte pairs may run together; bytes after the last whole descriptor are served too
    auto odd = support::MakeDrive(kOneData);
    // Four header bytes, one descriptor and three bytes over. The length field says 10 although 13
    // bytes follow it, and it's served as written.
    ASSERT_TRUE(
        vd::drive_option(odd.get(), "toc_raw", "000A0101 0014 0100 00000000 00 AA 00", "", &error))
        << error;
    const std::vector<uint8_t> odd_reply =
        bytes({0x00, 0x0A, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0, 0x00, 0xAA, 0x00});
    EXPECT_EQ(toc(odd.get(), 0, false), odd_reply);
    auto odd_msf = odd_reply;
    // The one whole descriptor changes from LBA 0 to 00:02:00, which sets the seconds at offset
    // 10. The three bytes left over must come through unconverted.
    odd_msf[10] = 2;
    EXPECT_EQ(toc(odd.get(), 0, true), odd_msf);

    // a long one, through the configuration reader: 99 tracks and the lead-out
    std::string text = "[drive]\ndisc = audio 100\ntoc_raw = 03 22 01 63";
    // 0x0322 is 802 = 2 + 100 x 8, for 99 tracks and the lead-out. The reply of 804 bytes fits the
    // 2048 that toc allows by default.
    std::vector<uint8_t> want = bytes({0x03, 0x22, 1, 99});
    for (int n = 1; n <= 100; ++n) {
        // The hundredth entry becomes the lead-out. Addresses go up to 30000, so two bytes are
        // enough and the upper two stay zero in both the text and the expected bytes.
        const int number = n <= 99 ? n : 0xAA, lba = n * 300;
        char b[40];
        std::snprintf(b, sizeof b, " 00 10 %02X 00 00 00 %02X %02X", number, lba >> 8, lba & 0xFF);
        text += b;
        for (int v : {0, 0x10, number, 0, 0, 0, lba >> 8, lba & 0xFF})
            want.push_back(static_cast<uint8_t>(v));
    }
    vd::ManagerConfig cfg;
    // The option's value is one line of roughly 2400 characters, so this also shows that the
    // reader doesn't cut long lines. The parsed drive is queried directly, with the disc its own
    // section describes.
    ASSERT_TRUE(vd::config_parse((text + "\n").c_str(), "", &cfg, &error)) << error;
    EXPECT_EQ(toc(&cfg.drives[0]->drive, 0, false), want);
}
