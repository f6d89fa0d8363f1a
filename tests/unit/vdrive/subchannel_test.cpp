// The formatted Q sub-channel of READ CD: frames of the disc model, their
// CRC, injected CRC errors and drives that refuse sub-channel data.
#include "vdrive/subchannel.h"

#include <gtest/gtest.h>

#include "helpers.h"
#include "vdrive/config.h"

using support::MakeDrive;
using vdtest::exec;

namespace {

// Track 2: pregap from 100, INDEX 01 at 110, INDEX 02 at 140.
const char kDisc[] =
    "catalog 0123456789012 audio 100, audio 100 pregap 10 index 30 isrc USRC17607839";

// Builds a READ CD whose byte 10 asks for formatted Q, 16 bytes a sector. The LBA goes in high
// byte first; only the low byte of the transfer length is filled, so count must stay below 256.
// With flags 0 no main channel data precedes the Q block.
vdtest::Reply read_q(vd::Drive* d, int32_t lba, uint32_t count, uint8_t flags = 0x00) {
    const uint32_t u = static_cast<uint32_t>(lba);
    return exec(d, {0xBE, 0, static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16),
                    static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u), 0, 0,
                    static_cast<uint8_t>(count), flags, 0x02, 0});
}

std::vector<uint8_t> frame_at(const vdtest::Reply& r, uint32_t i, uint32_t size) {
    // The Q block is the last 16 bytes of each record; its 10 data bytes and CRC are taken and the
    // 4 padding bytes left. Record 1 of size 2368 gives bytes 4720..4731.
    return std::vector<uint8_t>(r.data.begin() + i * size + size - 16,
                                r.data.begin() + i * size + size - 4);
}

TEST(QSubchannel, PositionFramesCountAroundTheIndexes) {
    auto d = MakeDrive(kDisc);
    // Each q holds control/ADR, track, index, time within the track, a zero and the absolute time,
    // in BCD. Absolute time is LBA + 150: 140 gives 290 = 3 * 75 + 65, so 00:03:65. In the pregap
    // the track time is the distance to its last sector, 109 - 100 = 9 at the start.
    struct Case {
        int32_t lba;
        std::vector<uint8_t> q;  // bytes 0-9
    } cases[] = {
        // ADR 1, track 01, INDEX 01, 00:01:24 into it, at 00:03:24.
        {99, vdtest::bytes({0x01, 0x01, 0x01, 0x00, 0x01, 0x24, 0x00, 0x00, 0x03, 0x24})},
        // The pregap counts down to 00:00:00 at its last sector.
        {100, vdtest::bytes({0x01, 0x02, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x03, 0x25})},
        {109, vdtest::bytes({0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x34})},
        {110, vdtest::bytes({0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x35})},
        {140, vdtest::bytes({0x01, 0x02, 0x02, 0x00, 0x00, 0x30, 0x00, 0x00, 0x03, 0x65})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lba);
        vdtest::Reply r = read_q(d.get(), c.lba, 1);
        ASSERT_EQ(r.outcome(), "GOOD");
        ASSERT_EQ(r.data.size(), 16u);
        EXPECT_EQ(std::vector<uint8_t>(r.data.begin(), r.data.begin() + 10), c.q);
        const uint16_t crc = vd::q_crc(r.data.data(), 10);
        // The CRC covers the first ten bytes and is stored high byte first.
        EXPECT_EQ(r.data[10], crc >> 8);
        EXPECT_EQ(r.data[11], crc & 0xFF);
        EXPECT_EQ(std::vector<uint8_t>(r.data.begin() + 12, r.data.end()),
                  std::vector<uint8_t>(4, 0));
    }
}

TEST(QSubchannel, CatalogueAndIsrcFrames) {
    auto d = MakeDrive(kDisc);
    // 10 and 110: catalogue (110 is INDEX 01's first sector: a position
    // frame); 160: track 2's ISRC.
    vdtest::Reply r = read_q(d.get(), 10, 1);
    // After ADR 2 come the 13 catalogue digits, two to a byte, with a zero filling the last half
    // byte. The tenth byte keeps only the frame part of the absolute time: 10 + 150 = 160 = 2 * 75
    // + 10, so 0x10.
    EXPECT_EQ(std::vector<uint8_t>(r.data.begin(), r.data.begin() + 10),
              vdtest::bytes({0x02, 0x01, 0x23, 0x45, 0x67, 0x89, 0x01, 0x20, 0x00, 0x10}));
    EXPECT_EQ(read_q(d.get(), 110, 1).data[0], 0x01);
    r = read_q(d.get(), 160, 1);
    // The first five ISRC characters take 6 bits each, as their ASCII code less 0x30: U, S, R, C,
    // 1 are 25, 23, 22, 13, 01 in hex and pack, with two zero bits, into 96 38 93 04. The seven
    // digits follow in BCD.
    EXPECT_EQ(std::vector<uint8_t>(r.data.begin(), r.data.begin() + 10),
              vdtest::bytes({0x03, 0x96, 0x38, 0x93, 0x04, 0x76, 0x07, 0x83, 0x90, 0x10}));
    // Track 1 has no ISRC: a position frame there.
    EXPECT_EQ(read_q(d.get(), 60, 1).data[0], 0x01);
}

TEST(QSubchannel, FollowsTheMainChannelFields) {
    auto d = MakeDrive(kDisc);
    // 0xF8 asks for the whole 2352-byte sector. The three sectors run across the border between
    // track 1 and the pregap at 100.
    vdtest::Reply r = read_q(d.get(), 98, 3, 0xF8);
    ASSERT_EQ(r.outcome(), "GOOD");
    ASSERT_EQ(r.data.size(), 3u * (2352 + 16));
    vdtest::Reply alone = read_q(d.get(), 98, 3);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(frame_at(r, i, 2368), std::vector<uint8_t>(alone.data.begin() + i * 16,
                                                             alone.data.begin() + i * 16 + 12));
}

TEST(QSubchannel, InjectedCrcErrorsAndRefusal) {
    auto d = MakeDrive(kDisc);
    std::string error;
    // A sector listed without a count fails on every read; x2 makes each sector of the range fail
    // on its first two reads only.
    ASSERT_TRUE(vd::drive_option(d.get(), "q_crc_errors", "100, 105-106x2", "", &error)) << error;
    vd::drive_reset(d.get());
    auto crc_ok = [&](int32_t lba) {
        // Each call is a new read and uses up one of the counted failures, so the order of the
        // calls matters.
        vdtest::Reply r = read_q(d.get(), lba, 1);
        return vd::q_crc(r.data.data(), 10) == (r.data[10] << 8 | r.data[11]);
    };
    struct Case {
        int32_t lba;
        std::vector<bool> reads;  // CRC good on each read in turn
    } cases[] = {
        {99, {true, true}},
        {100, {false, false, false}},
        {105, {false, false, true, true}},
        {106, {false, false, true}},
        {107, {true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lba);
        // Failures are counted per sector: the reads of 105 leave both bad reads of 106 still to
        // come.
        for (bool good : c.reads) EXPECT_EQ(crc_ok(c.lba), good);
    }
    // The bad frame misleads: its track and index numbers changed.
    vdtest::Reply r = read_q(d.get(), 100, 1);
    // The true frame at 100 has track 2, INDEX 00, so a reader that ignored the CRC would place
    // the sector in the wrong track.
    EXPECT_EQ(r.data[1], 0x03);
    EXPECT_EQ(r.data[2], 0x01);

    ASSERT_TRUE(vd::drive_option(d.get(), "subchannel", "no", "", &error)) << error;
    // Sense key 5 with 24/00 is an illegal request with an invalid field in the CDB.
    EXPECT_EQ(read_q(d.get(), 100, 1).outcome(), "05/24/00");
}

TEST(QSubchannel, SettingsItRefuses) {
    // In turn: nothing, a range running backwards, a count of zero, a count without a sector, no
    // number, and a range without an end.
    const char* cases[] = {"", "12-10", "5x0", "x2", "abc", "1-"};
    for (const char* v : cases) {
        auto d = MakeDrive(kDisc);
        std::string error;
        EXPECT_FALSE(vd::drive_option(d.get(), "q_crc_errors", v, "", &error)) << v;
        // The message has to name the setting, so that a user can find it in the configuration.
        EXPECT_NE(error.find("q_crc_errors"), std::string::npos) << error;
    }
    auto d = MakeDrive(kDisc);
    std::string error;
    EXPECT_FALSE(vd::drive_option(d.get(), "subchannel", "maybe", "", &error));
}

}  // namespace
