// Synthetic discs: the description language, the game table's layouts (each
// must give back its own disc id), and the ISO volume as isoinfo reads it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "helpers.h"

using vdtest::exec;

namespace {

// Adds the decimal digits of n, as the disc id's checksum needs for each track's start second: 49
// gives 13. Zero gives 0, since the loop never runs.
int digit_sum(int n) {
    int s = 0;
    for (; n > 0; n /= 10) s += n % 10;
    return s;
}

// The CDDB-style id from a READ TOC format 0 MSF reply.
uint32_t disc_id_from_toc(const std::vector<uint8_t>& toc) {
    // The reply is a 4-byte header, with the first and last track numbers in bytes 2 and 3, then
    // one 8-byte descriptor per track and one more for the lead-out. That extra descriptor is why
    // secs(count) below is valid: it gives the lead-out's start.
    int count = toc[3] - toc[2] + 1;
    // Minutes and seconds sit at offsets 5 and 6 of a descriptor; the frames after them are
    // dropped, because the id works in whole seconds. MSF addresses run 150 frames ahead of the
    // LBA, so LBA 3590 is frame 3740, second 49, and LBA 0 is second 2.
    auto secs = [&](int i) { return toc[4 + 8 * i + 5] * 60 + toc[4 + 8 * i + 6]; };
    int sum = 0;
    for (int i = 0; i < count; ++i) sum += digit_sum(secs(i));
    return static_cast<uint32_t>((sum % 255) << 24 | (secs(count) - secs(0)) << 8 | count);
}

// Keeps the parsed spec and the finished disc together, so a test can look at either one, or at
// the error when ok is false.
struct Built {
    vd::DiscSpec spec;
    vd::Disc disc;
    std::string error;
    bool ok;
};

std::unique_ptr<Built> build(const char* text) {
    auto b = std::make_unique<Built>();
    // The && stops at the first failure: a text that does not parse never reaches disc_build, and
    // error holds the message of whichever step failed.
    b->ok =
        vd::spec_parse(text, &b->spec, &b->error) && vd::disc_build(b->spec, &b->disc, &b->error);
    return b;
}

}  // namespace

TEST(GameTable, EveryLayoutGivesBackItsDiscId) {
    // The two counts, 557 rows here and 503 with a layout at the end, pin the table's size.
    // Without the second one, rows that lost their layout would be skipped by the loop and go
    // unnoticed.
    ASSERT_EQ(vd::game_count(), 557u);
    int with_layout = 0;
    for (uint32_t row = 0; row < vd::game_count(); ++row) {
        vd::GameLayout g;
        ASSERT_TRUE(vd::game_layout(row, &g)) << row;
        if (g.layout.empty()) continue;
        ++with_layout;
        vd::Drive d;
        vd::drive_config_defaults(&d.config);
        vd::DiscSpec spec;
        std::string error;
        ASSERT_TRUE(vd::spec_from_game(row, &spec, &error)) << row << ": " << error;
        ASSERT_TRUE(vd::disc_build(spec, &d.disc, &error)) << row << ": " << error;
        // The disc was built straight into the drive, so the drive has to be told it is there and
        // be reset before it is asked for its TOC.
        d.has_disc = true;
        vd::drive_reset(&d);
        // Bit 1 of the second byte asks for MSF addresses, which disc_id_from_toc relies on. The
        // allocation length 0x0324 is 804 bytes: the header plus 100 descriptors of 8, enough for
        // 99 tracks and the lead-out.
        auto toc = exec(&d, {0x43, 0x02, 0, 0, 0, 0, 0, 0x03, 0x24, 0});
        ASSERT_EQ(toc.outcome(), "GOOD");
        EXPECT_EQ(disc_id_from_toc(toc.data), g.disc_id) << "row " << row << " " << g.title;
    }
    EXPECT_EQ(with_layout, 503);
    vd::DiscSpec spec;
    std::string error;
    EXPECT_FALSE(vd::spec_from_game(38, &spec, &error)) << "a row without a layout";
    // Rows count from 0, so 556 is the last one and 557 is the first index past the table.
    EXPECT_FALSE(vd::spec_from_game(557, &spec, &error));
}

TEST(GameTable, GapsSitInTheTrackThatFollows) {
    vd::DiscSpec spec;
    vd::Disc disc;
    std::string error;
    ASSERT_TRUE(vd::spec_from_game(0, &spec, &error));  // A0 D3590 A4333 ...
    ASSERT_TRUE(vd::disc_build(spec, &disc, &error)) << error;
    // The layout gives only the INDEX 01 positions; the builder takes the gap out of the space
    // before them. The change from audio to data costs 225 sectors, so track 1 ends at 3365, and
    // the change back to audio costs 150, so track 2 ends at 4183.
    const vd::Track& t1 = disc.tracks[0];
    const vd::Track& t2 = disc.tracks[1];
    const vd::Track& t3 = disc.tracks[2];
    EXPECT_EQ(t1.end, 3590 - 225);
    EXPECT_EQ(t2.start, 3590 - 225);
    EXPECT_EQ(t2.index1, 3590);
    EXPECT_EQ(t2.end, 4333 - 150);
    EXPECT_EQ(t3.index1, 4333);
    EXPECT_EQ(disc.isos.size(), 1u);
    // The volume covers the data track from its INDEX 01 to its end, 4183 - 3590 = 593 sectors,
    // with neither gap counted.
    EXPECT_EQ(disc.isos[0].size, static_cast<uint32_t>(4333 - 150 - 3590));
}

TEST(Description, PlacesTracksGapsAndSessions) {
    auto b = build(
        "catalog 1234567890123\n"
        "audio 100 dcp pre isrc USXYZ9900001\n"
        "mode1 50 pregap 10 postgap 20 noiso\n"
        "track silence 00:01:00 pregap 0\n"
        "session form1 20\n"
        "form2 30 pregap 0\n");
    ASSERT_TRUE(b->ok) << b->error;
    const vd::Disc& d = b->disc;
    ASSERT_EQ(d.track_count, 5);
    // Track 2 starts at 100, has INDEX 01 after its 10-sector pregap and ends at 110 + 50 + 20 =
    // 180. The second session starts 11250 sectors after the first lead-out at 255, at 11505, and
    // its first track gets a 150-sector pregap. Control 0x3 is dcp (2) plus pre (1); 0x4 marks
    // data.
    struct {
        int32_t start, index1, end;
        uint8_t control, session;
    } want[] = {{0, 0, 100, 0x3, 1},
                {100, 110, 180, 0x4, 1},
                {180, 180, 255, 0x0, 1},
                {11505, 11655, 11675, 0x4, 2},
                {11675, 11675, 11705, 0x4, 2}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(d.tracks[i].start, want[i].start) << i;
        EXPECT_EQ(d.tracks[i].index1, want[i].index1) << i;
        EXPECT_EQ(d.tracks[i].end, want[i].end) << i;
        EXPECT_EQ(d.tracks[i].control, want[i].control) << i;
        EXPECT_EQ(d.tracks[i].session, want[i].session) << i;
    }
    EXPECT_STREQ(d.mcn, "1234567890123");
    EXPECT_STREQ(d.tracks[0].isrc, "USXYZ9900001");
    EXPECT_EQ(d.session_count, 2);
    EXPECT_EQ(d.sessions[0].leadout, 255);
    EXPECT_EQ(d.tracks[2].fill, vd::Fill::Zero);
    EXPECT_TRUE(d.isos.empty()) << "noiso, and form 1 track too small for a volume";
}

TEST(Description, RejectsWhatItCannotPlace) {
    // Each text breaks one rule, some right at the limit: index 100 in a 100-sector track is the
    // first position past its end, and nine index words are one too many. A track at 900 with
    // pregap 0 would leave sectors 100 to 899 in no track.
    struct {
        const char* text;
        const char* error_part;
    } cases[] = {
        {"", "no tracks"},
        {"audio 100 wobble", "unknown word wobble"},
        {"track cdg 100", "unknown kind"},
        {"session audio 100", "session before"},
        {"audio 100 session", "without a track"},
        {"audio 100 \"stray\"", "unexpected text"},
        {"title \"x", "unterminated"},
        {"audio 100 isrc SHORT", "not 12"},
        {"audio 100 mode1 50 at 20", "inside the track before"},
        {"audio 100 mode1 50 at 900 pregap 0", "gap after"},
        {"audio, mode1 50", "needs a length"},
        {"audio 100 genre 3 \"x\"", "belongs to the disc"},
        {"audio 0", "length of 1"},
        {"audio 100 index 0", "after INDEX 01"},
        {"audio 100 index 30 index 20", "after INDEX 01 and the one before"},
        {"audio 100 index 100", "index 2 past its end"},
        {"audio 100 index 1 index 2 index 3 index 4 index 5 index 6 index 7 index 8 index 9",
         "at most 8"},
        {"audio 100, audio 100 htoa 50", "htoa belongs to track 01"},
        {"mode1 100 htoa 50", "htoa needs an audio track"},
        {"audio 100 htoa 50 pregap 10", "htoa and pregap both"},
        {"audio 100 htoa 0", "htoa: 1 sector or more"},
        {"audio 100 htoa", "htoa: value missing"},
    };
    for (const auto& c : cases) {
        auto b = build(c.text);
        EXPECT_FALSE(b->ok) << c.text;
        // Only a part of the message is compared, so the words around it may change freely. A text
        // accepted by mistake is reported with whatever error holds.
        EXPECT_NE(b->error.find(c.error_part), std::string::npos) << c.text << " -> " << b->error;
    }
}

TEST(Description, CdTextFieldsAndBlocks) {
    auto b = build(
        "block 1 lang japanese charset msjis\n"
        "title \"Disc\" title.1 \"\\x82\\xA0\" genre 23 \"Rock\" discid \"XY-1\"\n"
        "audio 10 title \"One\" isrc USXYZ9900001\n");
    ASSERT_TRUE(b->ok) << b->error;
    const vd::CdText& t = b->disc.text;
    EXPECT_EQ(t.language[1], 0x69);
    EXPECT_EQ(t.charset[1], 0x80);
    // The arguments after the text are block, field and track, where track 0 stands for the disc
    // as a whole. The suffix in title.1 chose block 1; plain title went to block 0.
    ASSERT_NE(vd::cdtext_find(t, 1, vd::CDTEXT_TITLE, 0), nullptr);
    EXPECT_EQ(vd::cdtext_find(t, 1, vd::CDTEXT_TITLE, 0)->text, "\x82\xA0");
    // A genre is a two-byte big-endian code and then its text, so 23 becomes 00 17. The explicit
    // length 6 is needed because the leading zero byte would otherwise end the literal at once.
    EXPECT_EQ(vd::cdtext_find(t, 0, vd::CDTEXT_GENRE, 0)->text, std::string("\x00\x17Rock", 6));
    EXPECT_EQ(vd::cdtext_find(t, 0, vd::CDTEXT_TITLE, 1)->text, "One");
    EXPECT_EQ(vd::cdtext_find(t, 0, vd::CDTEXT_UPC_ISRC, 1)->text, "USXYZ9900001")
        << "ISRC goes into the CD-TEXT of a disc that has CD-TEXT";
    // the packs: block 0 (title, disc id, genre, ISRC, size) then block 1
    std::vector<uint8_t> types;
    // A pack is 18 bytes and its first byte is the type. The ISRC takes two packs (0x8E), since 12
    // characters and their terminating zero do not fit the 12 text bytes of one; each block closes
    // with three size packs (0x8F).
    for (size_t i = 0; i < b->disc.cdtext.size(); i += 18) types.push_back(b->disc.cdtext[i]);
    EXPECT_EQ(types, vdtest::bytes(
                         {0x80, 0x86, 0x87, 0x8E, 0x8E, 0x8F, 0x8F, 0x8F, 0x80, 0x8F, 0x8F, 0x8F}));
}

#ifdef VDRIVE_ISOINFO
namespace {
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}
}  // namespace

TEST(IsoVolume, IsoinfoReadsTheVolumeAndItsFiles) {
    auto d = support::MakeDrive("audio 300, mode1 400, audio 200");
    const vd::Track& t = d->disc.tracks[1];
    const uint32_t sectors = static_cast<uint32_t>(t.end - t.index1);
    std::string path = testing::TempDir() + "vdrive_track02.iso";
    {
        // The inner scope closes the stream, so the whole image is on disk before isoinfo opens
        // it. The copy starts at INDEX 01, not at the track's start, because a volume's own sector
        // numbers count from there.
        std::ofstream f(path, std::ios::binary);
        for (uint32_t i = 0; i < sectors; ++i) {
            int32_t lba = t.index1 + static_cast<int32_t>(i);
            // READ(10) for one sector, with the LBA big-endian in bytes 2 to 5 and the block count
            // in bytes 7 and 8.
            auto r = exec(
                d.get(), {0x28, 0, static_cast<uint8_t>(lba >> 24), static_cast<uint8_t>(lba >> 16),
                          static_cast<uint8_t>(lba >> 8), static_cast<uint8_t>(lba), 0, 0, 1, 0});
            ASSERT_EQ(r.outcome(), "GOOD");
            f.write(reinterpret_cast<const char*>(r.data.data()), 2048);
        }
    }
    const std::string isoinfo = VDRIVE_ISOINFO;
    std::string info = run(isoinfo + " -d -i " + path);
    EXPECT_NE(info.find("Volume id: VDRIVE_TRACK_02"), std::string::npos) << info;
    EXPECT_NE(info.find("Volume size is: " + std::to_string(sectors)), std::string::npos) << info;
    std::string list = run(isoinfo + " -l -i " + path);
    EXPECT_NE(list.find("FILL.BIN;1"), std::string::npos) << list;
    EXPECT_NE(list.find("VDRIVE.TXT;1"), std::string::npos) << list;
    // The single quotes keep the shell from taking the semicolon of the ISO file version as the
    // end of the command. The expected LBA 525 is 300 audio sectors plus the 225-sector gap.
    std::string text = run(isoinfo + " -i " + path + " -x '/VDRIVE.TXT;1'");
    EXPECT_EQ(text, "Virtual drive test volume\r\nTrack 02, LBA 525, 400 sectors\r\n");
    std::string fill = run(isoinfo + " -i " + path + " -x '/FILL.BIN;1'");
    ASSERT_EQ(fill.size(), (sectors - vd::kIsoFillFirst) * 2048u);
    std::vector<uint8_t> want(2048);
    for (uint32_t i = 0; i < sectors - vd::kIsoFillFirst; ++i) {
        // The fill pattern depends on the sector's LBA on the disc, not on its place in the file,
        // so the track's INDEX 01 is added. The size check above keeps the comparison inside the
        // text isoinfo returned.
        vd::pattern_data(t.index1 + static_cast<int32_t>(vd::kIsoFillFirst + i), want.data(), 2048);
        ASSERT_EQ(0, std::memcmp(fill.data() + i * 2048, want.data(), 2048)) << i;
    }
    std::remove(path.c_str());
}
#endif
