// Hidden track one audio: audio before track 1's INDEX 01, which the TOC
// names as the track's start, while the sectors before it hold audio whose
// Q frames say track 01 INDEX 00. From a description (`htoa N`) and from a
// CUE sheet whose track 1 has INDEX 00 at 00:00:00.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "helpers.h"
#include "vdrive/builder.h"
#include "vdrive/cue.h"
#include "vdrive/sector.h"

using vdtest::exec;

namespace {

vdtest::Reply read_cd(vd::Drive* d, int32_t lba, uint32_t count, uint8_t fields, uint8_t sub) {
    const uint32_t u = static_cast<uint32_t>(lba);
    return exec(d, {0xBE, 0, static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16),
                    static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u), 0, 0,
                    static_cast<uint8_t>(count), fields, sub, 0});
}

// The track starts of READ TOC format 0 in LBA form, the lead-out last.
std::vector<uint32_t> toc_starts(vd::Drive* d) {
    vdtest::Reply r = exec(d, {0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0});
    EXPECT_EQ(r.outcome(), "GOOD");
    std::vector<uint32_t> starts;
    for (size_t at = 4; at + 8 <= r.data.size(); at += 8)
        starts.push_back(static_cast<uint32_t>(r.data[at + 4] << 24 | r.data[at + 5] << 16 |
                                               r.data[at + 6] << 8 | r.data[at + 7]));
    return starts;
}

uint32_t bcd(uint8_t v) { return (v >> 4) * 10u + (v & 0x0F); }
uint32_t frames(const uint8_t* msf) { return (bcd(msf[0]) * 60 + bcd(msf[1])) * 75 + bcd(msf[2]); }

// What a disc with `hidden` sectors before track 1's INDEX 01 serves:
// `audio(lba)` is the audio expected at an LBA of the hidden part.
void expect_hidden_audio(vd::Drive* d, int32_t hidden, int32_t track2,
                         const std::function<std::vector<uint8_t>(int32_t)>& audio) {
    EXPECT_EQ(toc_starts(d),
              (std::vector<uint32_t>{static_cast<uint32_t>(hidden), static_cast<uint32_t>(track2),
                                     static_cast<uint32_t>(disc_leadout(d->disc))}));
    // The hidden part, read in chunks of 27 with its Q, and the sectors
    // after it: Q counts down through INDEX 00 to 00:00:00 and up from
    // INDEX 01.
    for (int32_t from = 0; from < hidden + 27; from += 27) {
        vdtest::Reply r = read_cd(d, from, 27, 0xF8, 0x02);
        ASSERT_EQ(r.outcome(), "GOOD") << from;
        ASSERT_EQ(r.data.size(), 27u * 2368);
        for (int32_t i = 0; i < 27; ++i) {
            const int32_t lba = from + i;
            SCOPED_TRACE(lba);
            const uint8_t* main = r.data.data() + i * 2368;
            const uint8_t* q = main + 2352;
            if (q[0] == 0x02) {  // the catalogue number
                EXPECT_EQ(lba % 100, 10);
                continue;
            }
            if (q[0] == 0x03) {  // the ISRC, from INDEX 01 on
                EXPECT_EQ(lba % 100, 60);
                EXPECT_GE(lba, hidden);
                continue;
            }
            EXPECT_EQ(q[0], 0x01) << "audio CONTROL, ADR 1";
            EXPECT_EQ(q[1], 0x01) << "track 01";
            if (lba < hidden) {
                EXPECT_EQ(q[2], 0x00);
                EXPECT_EQ(frames(q + 3), static_cast<uint32_t>(hidden - 1 - lba));
                EXPECT_EQ(std::vector<uint8_t>(main, main + 2352), audio(lba));
            } else {
                EXPECT_EQ(q[2], 0x01);
                EXPECT_EQ(frames(q + 3), static_cast<uint32_t>(lba - hidden));
            }
            EXPECT_EQ(frames(q + 7), static_cast<uint32_t>(lba + 150));
        }
    }
    // A CD-DA read of LBA 0 alone is the same audio.
    std::string outcome;
    EXPECT_EQ(vdtest::read_cd(d, 0, 1, 1, 0x10, &outcome), audio(0));
    EXPECT_EQ(outcome, "GOOD");
}

std::vector<uint8_t> pattern(int32_t lba) {
    std::vector<uint8_t> s(2352);
    vd::pattern_audio(lba, s.data());
    return s;
}

}  // namespace

TEST(HiddenTrackOne, FromTheDescription) {
    struct Case {
        const char* disc;
        int32_t hidden, track2;
    } cases[] = {
        {"audio 1000 htoa 300, audio 500", 300, 1300},
        {"audio 1000 htoa 00:02:00 isrc USRC17607839, mode1 500", 150, 150 + 1000 + 225},
        {"catalog 0123456789012 audio 100 at 200 htoa 200, audio 100", 200, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disc);
        auto d = support::MakeDrive(c.disc);
        const vd::Track& t = d->disc.tracks[0];
        EXPECT_EQ(t.start, 0);
        EXPECT_EQ(t.index1, c.hidden);
        expect_hidden_audio(d.get(), c.hidden, c.track2, pattern);
    }
}

namespace {

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

// Track 1 of the sheet: INDEX 00 at 00:00:00, INDEX 01 at 00:02:00 (150);
// track 2 at sector 400 of the same file; the sectors before INDEX 01 are
// the file's.
TEST(HiddenTrackOne, FromACueSheet) {
    const int32_t kSectors = 600;
    std::string bin;
    for (int32_t i = 0; i < kSectors; ++i) {
        std::vector<uint8_t> s = pattern(i + 5000);
        bin.append(reinterpret_cast<const char*>(s.data()), s.size());
    }
    const std::string dir = testing::TempDir();
    write_file(dir + "htoa.bin", bin);
    write_file(dir + "htoa.cue",
               "FILE \"htoa.bin\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 00 00:00:00\r\n"
               "    INDEX 01 00:02:00\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:05:25\r\n");
    auto d = std::make_unique<vd::Drive>();
    support::InitDrive(d.get());
    std::string error;
    ASSERT_TRUE(vd::cue_load((dir + "htoa.cue").c_str(), &d->disc, &error)) << error;
    d->has_disc = true;
    vd::drive_reset(d.get());
    expect_hidden_audio(d.get(), 150, 400, [](int32_t lba) { return pattern(lba + 5000); });
    vd::disc_close(&d->disc);
}

// A described disc with hidden audio, written as CUE/BIN and loaded back,
// serves the same sectors, TOC and Q.
TEST(HiddenTrackOne, WrittenAsCueLoadsBackTheSame) {
    auto built = support::MakeDrive("audio 400 htoa 200 dcp, mode1 300");
    std::string error;
    const std::string dir = testing::TempDir();
    ASSERT_TRUE(vd::cue_write(built->disc, dir, "htoa-out", &error)) << error;
    std::ifstream sheet(dir + "htoa-out.cue", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(sheet)),
                           std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("INDEX 00 00:00:00\r\n    INDEX 01 00:02:50\r\n"), std::string::npos)
        << text;
    auto loaded = std::make_unique<vd::Drive>();
    support::InitDrive(loaded.get());
    ASSERT_TRUE(vd::cue_load((dir + "htoa-out.cue").c_str(), &loaded->disc, &error)) << error;
    loaded->has_disc = true;
    vd::drive_reset(loaded.get());
    EXPECT_EQ(toc_starts(loaded.get()), toc_starts(built.get()));
    const int32_t end = disc_leadout(built->disc);
    for (int32_t lba = 0; lba < end; lba += 27) {
        const uint32_t n = static_cast<uint32_t>(end - lba < 27 ? end - lba : 27);
        vdtest::Reply a = read_cd(built.get(), lba, n, 0xF8, 0x02);
        vdtest::Reply b = read_cd(loaded.get(), lba, n, 0xF8, 0x02);
        ASSERT_EQ(a.outcome(), "GOOD") << lba;
        ASSERT_EQ(b.data, a.data) << lba;
    }
    vd::disc_close(&loaded->disc);
}
