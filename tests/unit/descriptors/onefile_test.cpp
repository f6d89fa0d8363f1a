/*
 * Tests how a cue sheet with one FILE per track becomes a sheet for a single file. JoinCueSheet is
 * driven directly with hand-written text through Join, while WriteSingleFileCueSheet is run from a
 * plan to a file on disk and its result also read by libcue. In both, a track's place is the sum
 * of the sectors of the tracks before it, so the sector counts in the plan decide the expected
 * INDEX times, not the LBAs.
 */
#include "descriptors/onefile.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/unit/descriptors/sheet_support.h"

namespace {

// A plan whose tracks hold `sectors` each, all named "Disc.bin".
Plan Sized(std::initializer_list<uint32_t> sectors) {
    // Track() leaves the sector count alone, so it is set right after each append. Each LBA is the
    // running sum, which leaves no gap between the tracks.
    Plan p;
    uint32_t lba = 0;
    for (uint32_t n : sectors) {
        p.Track(TRACK_AUDIO, lba, "Disc.bin");
        p.info->ripTracks[p.info->trackCount - 1].sectors = n;
        lba += n;
    }
    return p;
}

// Runs JoinCueSheet on a copy of the text, since CueText points to writable characters. The room
// parameter is the output's capacity, lowered by one test to make the sheet overflow. The out
// string is filled on failure too.
bool Join(const std::string& perTrack, const Plan& p, std::string* out, uint32_t room = 4096) {
    std::string in = perTrack;
    CueText from = {&in[0], static_cast<uint32_t>(in.size()), static_cast<uint32_t>(in.size()),
                    false};
    std::string buffer(room, '\0');
    CueText to = {&buffer[0], room, 0, false};
    bool ok = JoinCueSheet(from, *p.info, &to);
    *out = buffer.substr(0, to.length);
    return ok;
}

}  // namespace

// Track 1 holds 100 sectors, or 1 second and 25 frames, so track 2's INDEX 00 moves from 00:00:00
// to 00:01:25 and its INDEX 01 from 00:02:00 to 00:03:25. PREGAP is a length, not a place, and
// stays. The title containing FILE and INDEX must not be taken for a command. In the second case
// 450001 sectors give 100:00:01, so minutes grow to three digits.
TEST(JoinCueSheet, EveryIndexMovesByTheTracksBefore) {
    struct Case {
        const char* what;
        Plan plan;
        const char* perTrack;
        const char* joined;
    } cases[] = {
        {"INDEX 00 and 01 of one file move together, PREGAP and texts stay",
         Sized({100, 75 * 60 * 100 + 1}),
         "FILE \"Disc.bin\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n"
         "FILE \"Disc.bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    TITLE \"FILE INDEX 01\"\r\n"
         "    PREGAP 00:02:00\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n",
         "FILE \"Disc.bin\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n"
         "  TRACK 02 AUDIO\r\n    TITLE \"FILE INDEX 01\"\r\n"
         "    PREGAP 00:02:00\r\n    INDEX 00 00:01:25\r\n    INDEX 01 00:03:25\r\n"},
        {"minutes past 99, sessions kept", Sized({75 * 60 * 100 + 1, 10}),
         "\r\nREM SESSION 01\r\n\r\nFILE \"Disc.bin\" BINARY\r\n  TRACK 01 AUDIO\r\n"
         "    INDEX 01 00:00:00\r\n\r\nREM SESSION 02\r\n\r\nFILE \"Disc.bin\" BINARY\r\n"
         "  TRACK 02 AUDIO\r\n    INDEX 01 00:00:00\r\n",
         "\r\nREM SESSION 01\r\n\r\nFILE \"Disc.bin\" BINARY\r\n  TRACK 01 AUDIO\r\n"
         "    INDEX 01 00:00:00\r\n\r\nREM SESSION 02\r\n\r\n"
         "  TRACK 02 AUDIO\r\n    INDEX 01 100:00:01\r\n"},
    };
    // By reference, because a Plan owns its record through a unique_ptr and can't be copied.
    for (const auto& c : cases) {
        std::string joined;
        EXPECT_TRUE(Join(c.perTrack, c.plan, &joined)) << c.what;
        EXPECT_EQ(joined, c.joined) << c.what;
    }
}

// The plan has two tracks of 10 sectors, so a third FILE line has no track to take its size from.
// A time of 00:60:00 fails on its seconds, which end at 59. With 20 bytes of room the 17-byte FILE
// line fits and the TRACK line after it doesn't.
TEST(JoinCueSheet, RefusesWhatItCannotPlace) {
    struct Case {
        const char* what;
        const char* perTrack;
        uint32_t room;
    } cases[] = {
        {"more files than tracks",
         "FILE \"a\" BINARY\r\nFILE \"b\" BINARY\r\nFILE \"c\" BINARY\r\n", 4096},
        {"an INDEX before any file", "  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n", 4096},
        {"an INDEX time it can't read",
         "FILE \"a\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:60:00\r\n", 4096},
        {"an INDEX without its time", "FILE \"a\" BINARY\r\n    INDEX 01\r\n", 4096},
        {"no room for the joined sheet",
         "FILE \"a\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n", 20},
    };
    for (const auto& c : cases) {
        std::string joined;
        EXPECT_FALSE(Join(c.perTrack, Sized({10, 10}), &joined, c.room)) << c.what;
    }
}

TEST(WriteSingleFileCueSheet, OneFileLineAndTheTracksAtTheirPlaces) {
    ScratchFolder folder;
    Plan p;
    p.Track(TRACK_MODE1_2352, 0, "Game.bin").Track(TRACK_AUDIO, 3000, "Game.bin");
    p.Track(TRACK_AUDIO, 4000, "Game.bin");
    // What BuildRipTracks plans: the data track ends before the audio
    // track's two-second pregap, which no file holds.
    uint32_t sectors[] = {2850, 1000, 500};
    // Track 2 starts at LBA 3000 but at sector 2850 of the file, 00:38:00, and the missing 150
    // sectors become PREGAP 00:02:00. Track 3 follows at 2850 + 1000 = 3850, or 00:51:25, not at
    // its LBA of 4000.
    for (int i = 0; i < 3; ++i) p.info->ripTracks[i].sectors = sectors[i];
    ASSERT_TRUE(WriteSingleFileCueSheet("Game", *p.info));
    const std::string sheet = ScratchFolder::Read("Game.cue");
    EXPECT_EQ(sheet,
              "FILE \"Game.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
              "  TRACK 02 AUDIO\r\n    PREGAP 00:02:00\r\n    INDEX 01 00:38:00\r\n"
              "  TRACK 03 AUDIO\r\n    INDEX 01 00:51:25\r\n");
    ExpectLibcueReads(sheet, {{{"Game.bin", 2, -1, 0, "", ""},
                               {"Game.bin", 0, 150, 2850, "", ""},
                               {"Game.bin", 0, -1, 3850, "", ""}}});
}

TEST(WriteSingleFileCueSheet, FlagsStayWithTheirTracks) {
    ScratchFolder folder;
    Plan p;
    p.Track(TRACK_AUDIO, 0, "Disc.bin")
        .Control(TOC_CONTROL_PREEMPHASIS)
        .Track(TRACK_AUDIO, 1000, "Disc.bin")
        .Track(TRACK_AUDIO, 1500, "Disc.bin")
        .Control(TOC_CONTROL_COPY);
    // These sizes equal the distances between the LBAs, so no PREGAP is expected. Track 3 starts
    // at 1000 + 500 = 1500, which is 00:20:00.
    uint32_t sectors[] = {1000, 500, 200};
    for (int i = 0; i < 3; ++i) p.info->ripTracks[i].sectors = sectors[i];
    ASSERT_TRUE(WriteSingleFileCueSheet("Disc", *p.info));
    const std::string sheet = ScratchFolder::Read("Disc.cue");
    EXPECT_EQ(sheet,
              "FILE \"Disc.bin\" BINARY\r\n  TRACK 01 AUDIO\r\n    FLAGS PRE\r\n"
              "    INDEX 01 00:00:00\r\n"
              "  TRACK 02 AUDIO\r\n    INDEX 01 00:13:25\r\n"
              "  TRACK 03 AUDIO\r\n    FLAGS DCP\r\n    INDEX 01 00:20:00\r\n");
    ExpectLibcueReads(sheet, {{{"Disc.bin", 0, -1, 0, "", "", TOC_CONTROL_PREEMPHASIS},
                               {"Disc.bin", 0, -1, 1000, "", "", 0},
                               {"Disc.bin", 0, -1, 1500, "", "", TOC_CONTROL_COPY}}});
}
