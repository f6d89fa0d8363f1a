// The formatted Q sub-channel of READ CD: frames of the disc model, their
// CRC, injected CRC errors and drives that refuse sub-channel data.
#include "vdrive/subchannel.h"

#include <gtest/gtest.h>

#include <fstream>

#include "helpers.h"
#include "vdrive/config.h"
#include "vdrive/cue.h"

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

// One READ CD of any sector type with byte 9 (main-channel fields) and
// byte 10 (sub-channel selection) as given.
vdtest::Reply read_cd(vd::Drive* d, int32_t lba, uint32_t count, uint8_t fields, uint8_t sub,
                      uint32_t length = 65536) {
    const uint32_t u = static_cast<uint32_t>(lba);
    return exec(d,
                {0xBE, 0, static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16),
                 static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u), 0, 0,
                 static_cast<uint8_t>(count), fields, sub, 0},
                length);
}

// Audio 0-99, track 2's data pregap 100-324 (225 sectors), its INDEX 01 at
// 325, lead-out at 425.
const char kMixed[] = "catalog 0123456789012 audio 100 isrc USRC17607839, mode1 100";

// A chunk of main channel and Q together is the raw read and the Q-only read
// of the same sectors, interleaved sector by sector.
TEST(QSubchannel, WithTheMainChannelIsTheRawReadAndTheQReadInterleaved) {
    const uint32_t kChunk = 27;
    struct Case {
        const char* what;
        int32_t lba;
    } cases[] = {
        {"audio, with the catalogue frame at 10", 0},
        {"audio, with the ISRC frame at 60", 50},
        {"audio into the data track's pregap", 85},
        {"the pregap into INDEX 01", 310},
        {"data up to the lead-out", 425 - static_cast<int32_t>(kChunk)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = MakeDrive(kMixed);
        std::string error;
        ASSERT_TRUE(vd::drive_option(d.get(), "q_crc_errors", "12, 90-91, 320", "", &error));
        vd::drive_reset(d.get());
        vdtest::Reply both = read_cd(d.get(), c.lba, kChunk, 0xF8, 0x02);
        ASSERT_EQ(both.outcome(), "GOOD");
        ASSERT_EQ(both.data.size(), kChunk * (2352 + 16));
        vd::drive_reset(d.get());
        vdtest::Reply raw = read_cd(d.get(), c.lba, kChunk, 0xF8, 0x00);
        vdtest::Reply q = read_cd(d.get(), c.lba, kChunk, 0x00, 0x02);
        ASSERT_EQ(raw.data.size(), kChunk * 2352);
        ASSERT_EQ(q.data.size(), kChunk * 16);
        std::vector<uint8_t> woven;
        for (uint32_t i = 0; i < kChunk; ++i) {
            woven.insert(woven.end(), raw.data.begin() + i * 2352,
                         raw.data.begin() + (i + 1) * 2352);
            woven.insert(woven.end(), q.data.begin() + i * 16, q.data.begin() + (i + 1) * 16);
        }
        EXPECT_EQ(both.data, woven);
    }
}

TEST(QSubchannel, WithTheMainChannelTheQFramesAreTheDiscs) {
    auto d = MakeDrive(kMixed);
    std::string error;
    ASSERT_TRUE(vd::drive_option(d.get(), "q_crc_errors", "101", "", &error));
    vd::drive_reset(d.get());
    vdtest::Reply r = read_cd(d.get(), 99, 3, 0xF8, 0x02);
    ASSERT_EQ(r.data.size(), 3u * 2368);
    struct Case {
        uint32_t at;
        std::vector<uint8_t> q;  // bytes 0-9
        bool crc_ok;
    } cases[] = {
        // Track 01 INDEX 01 at 00:01:24; then track 02's pregap, data
        // CONTROL, counting down from 00:03:00 (225 sectors before INDEX 01).
        {0, vdtest::bytes({0x01, 0x01, 0x01, 0x00, 0x01, 0x24, 0x00, 0x00, 0x03, 0x24}), true},
        {1, vdtest::bytes({0x41, 0x02, 0x00, 0x00, 0x02, 0x74, 0x00, 0x00, 0x03, 0x25}), true},
        // A bad CRC, and the numbers it misleads with.
        {2, vdtest::bytes({0x41, 0x03, 0x01, 0x00, 0x02, 0x73, 0x00, 0x00, 0x03, 0x26}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        const uint8_t* f = r.data.data() + c.at * 2368 + 2352;
        EXPECT_EQ(std::vector<uint8_t>(f, f + 10), c.q);
        EXPECT_EQ(vd::q_crc(f, 10) == (f[10] << 8 | f[11]), c.crc_ok);
        EXPECT_EQ(std::vector<uint8_t>(f + 12, f + 16), std::vector<uint8_t>(4, 0));
    }
}

// What stops a plain read stops the combined one at the same sector: a
// sense range, a buffer too small for the whole chunk, a drive without Q.
TEST(QSubchannel, WithTheMainChannelFailsAndStopsAsAPlainRead) {
    struct Case {
        const char* what;
        const char* fault;  // nullptr: none
        int32_t lba;
        uint32_t count;
        uint32_t sectors_room;  // buffer: this many whole sectors and 1 byte less
        std::string outcome;
        uint32_t sectors;  // delivered before it ended
    } cases[] = {
        {"a medium error at 95", "lba=95-96 sense=03/11/00", 85, 27, 28, "03/11/00", 10},
        {"a range before the read", "lba=80-84 sense=03/11/00", 85, 27, 28, "GOOD", 27},
        {"the buffer", nullptr, 0, 27, 20, "GOOD", 19},
        {"past the lead-out", nullptr, 410, 27, 28, "05/21/00", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint8_t sub : {0x00, 0x02}) {
            SCOPED_TRACE(sub ? "main and Q" : "main only");
            auto d = MakeDrive(kMixed);
            std::string error;
            if (c.fault) {
                ASSERT_TRUE(vd::drive_option(d.get(), "fault", c.fault, "", &error)) << error;
                vd::drive_reset(d.get());
            }
            const uint32_t size = sub ? 2368 : 2352;
            vdtest::Reply r =
                read_cd(d.get(), c.lba, c.count, 0xF8, sub, c.sectors_room * size - 1);
            EXPECT_EQ(r.outcome(), c.outcome);
            EXPECT_EQ(r.data.size(), c.sectors * size);
            if (c.outcome == "03/11/00") {
                EXPECT_EQ(r.r.sense[0], 0xF0) << "the information field is valid";
                EXPECT_EQ(r.r.sense[6], 95);
            }
        }
    }
    auto d = MakeDrive(kMixed);
    std::string error;
    ASSERT_TRUE(vd::drive_option(d.get(), "subchannel", "no", "", &error)) << error;
    EXPECT_EQ(read_cd(d.get(), 0, 27, 0xF8, 0x02).outcome(), "05/24/00");
    EXPECT_EQ(read_cd(d.get(), 0, 27, 0x00, 0x02).outcome(), "05/24/00");
    EXPECT_EQ(read_cd(d.get(), 0, 27, 0xF8, 0x00).outcome(), "GOOD");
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

namespace {

// Each track's CONTROL nibble as READ TOC formats 0 and 2 list it, and as
// the Q frames of the track's first pregap sector, last pregap sector,
// INDEX 01 and last sector carry it (with a pregap; else the last three).
void expect_control(vd::Drive* d, const std::vector<uint8_t>& controls) {
    const vd::Disc& disc = d->disc;
    ASSERT_EQ(disc.track_count, controls.size());
    vdtest::Reply toc = exec(d, {0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0});
    ASSERT_EQ(toc.data.size(), 4 + 8 * (controls.size() + 1));
    vdtest::Reply full = exec(d, {0x43, 0, 2, 0, 0, 0, 0, 0x03, 0x24, 0});
    ASSERT_EQ(full.data.size(), 4 + 11 * (controls.size() + 3));
    for (size_t i = 0; i < controls.size(); ++i) {
        SCOPED_TRACE(i + 1);
        const uint8_t adr_ctl = static_cast<uint8_t>(controls[i] << 4 | 1);
        EXPECT_EQ(toc.data[4 + 8 * i + 1], (controls[i] | 0x10))
            << "format 0, ADR in the high nibble";
        EXPECT_EQ(full.data[4 + 11 * (i + 3) + 3], i + 1);
        EXPECT_EQ(full.data[4 + 11 * (i + 3) + 1], (controls[i] | 0x10)) << "format 2";
        const vd::Track& t = disc.tracks[i];
        for (int32_t lba : {t.start, t.index1 - 1, t.index1, t.end - 1}) {
            if (lba < t.start) continue;
            SCOPED_TRACE(lba);
            vdtest::Reply q = read_q(d, lba, 1);
            ASSERT_EQ(q.outcome(), "GOOD");
            EXPECT_EQ(q.data[0], adr_ctl);
            vdtest::Reply both = read_q(d, lba, 1, 0xF8);
            ASSERT_EQ(both.data.size(), 2368u);
            EXPECT_EQ(both.data[2352], adr_ctl);
        }
    }
    // The lead-out and the A0-A2 points take the first and last tracks'.
    EXPECT_EQ(toc.data[4 + 8 * controls.size() + 1], (controls.back() | 0x10));
    EXPECT_EQ(full.data[4 + 1], (controls.front() | 0x10));
    EXPECT_EQ(full.data[4 + 11 + 1], (controls.back() | 0x10));
    EXPECT_EQ(full.data[4 + 22 + 1], (controls.back() | 0x10));
}

}  // namespace

TEST(ControlNibble, ReachesTheTocAndEveryQFrameOfTheTrack) {
    // pre; dcp with a pregap; all three after a silent pregap of 150; data
    // keeps only dcp; none, after data's pregap of 150 with its own control.
    auto d = MakeDrive(
        "audio 100 pre, audio 100 pregap 20 dcp, audio 100 4ch pre dcp pregap 00:02:00,"
        "mode1 300 dcp pre 4ch, audio 100 dcp 4ch");
    expect_control(d.get(), {0x1, 0x2, 0xB, 0x6, 0xA});
    // The hidden audio before track 1's INDEX 01 is the track's too.
    auto h = MakeDrive("audio 100 htoa 50 pre dcp, audio 100");
    expect_control(h.get(), {0x3, 0x0});
}

TEST(ControlNibble, FromCueFlags) {
    std::vector<uint8_t> bin(40 * 2352);
    for (int i = 0; i < 40; ++i) vd::pattern_audio(i, bin.data() + i * 2352);
    const std::string dir = testing::TempDir();
    {
        std::ofstream f(dir + "flags.bin", std::ios::binary);
        f.write(reinterpret_cast<const char*>(bin.data()),
                static_cast<std::streamsize>(bin.size()));
        std::ofstream(dir + "flags.cue", std::ios::binary)
            << "FILE \"flags.bin\" BINARY\r\n"
               "  TRACK 01 AUDIO\r\n    FLAGS PRE\r\n    INDEX 00 00:00:00\r\n"
               "    INDEX 01 00:00:05\r\n"
               "  TRACK 02 AUDIO\r\n    FLAGS DCP 4CH\r\n    INDEX 00 00:00:20\r\n"
               "    INDEX 01 00:00:25\r\n";
    }
    auto d = std::make_unique<vd::Drive>();
    support::InitDrive(d.get());
    std::string error;
    ASSERT_TRUE(vd::cue_load((dir + "flags.cue").c_str(), &d->disc, &error)) << error;
    d->has_disc = true;
    vd::drive_reset(d.get());
    expect_control(d.get(), {0x1, 0xA});
    vd::disc_close(&d->disc);
}
