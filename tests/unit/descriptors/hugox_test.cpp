/*
 * Checks the text of the HUGO-X cue sheet byte by byte and then reads the same text back through
 * libcue. A case builds a Plan, which fills the rip plan and the TOC together, and
 * WriteHugoxCueSheet writes "<title>-HUGOX.cue" into the current directory. The ScratchFolder
 * therefore has to exist before the writer runs and has to outlive the read. The tracks come from
 * the TOC; the plan record is optional and supplies only file names.
 */
#include "descriptors/hugox.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/unit/descriptors/sheet_support.h"

namespace {

constexpr int kAudio = 0, kMode1 = 1, kMode1Raw = 2;  // libcue's track modes

// One sheet from input to result: build fills an empty Plan, sheet is the exact text expected, and
// reading is what libcue must take from it. A plain function pointer is enough for build because
// the lambdas in the table capture nothing.
struct HugoxCase {
    const char* what;
    void (*build)(Plan&);
    const char* title;
    const char* dataExtension;
    bool withPlan;  // pass the rip plan's file names
    const char* sheet;
    SheetReading reading;
};

// The .mp3 and .iso names follow the pattern the writer builds from number, title and extension,
// so one expected sheet serves both with and without the plan.
void MixedDisc(Plan& p) {
    p.Track(TRACK_AUDIO, 0, "01 Super Darius (J).mp3")
        .Track(TRACK_MODE1_2048, 3000, "02 Super Darius (J).iso");
}
const char kMixedSheet[] =
    "FILE \"01 Super Darius (J).mp3\" BINARY\r\n"
    "TRACK 1 AUDIO\r\n"
    "INDEX 1 00:00:00\r\n"
    "FILE \"02 Super Darius (J).iso\" BINARY\r\n"
    "TRACK 2 MODE1/2048\r\n"
    "INDEX 1 00:40:00\r\n";
// INDEX 1 holds the plain LBA with no 150-frame lead added: 3000 / 75 is 40 seconds, written
// 00:40:00 and read back as 3000 frames. The -1 says that no PREGAP line is written.
const SheetReading kMixedReading = {{{"01 Super Darius (J).mp3", kAudio, -1, 0, "", ""},
                                     {"02 Super Darius (J).iso", kMode1, -1, 3000, "", ""}}};

// INDEX times are the LBA split at 75 frames a second. For 123456 that is 1646 seconds and 6
// frames, so 27:26:06.
const HugoxCase kSheets[] = {
    {"audio 1 at LBA 0, data 2 at LBA 3000, from the TOC alone", MixedDisc, "Super Darius (J)",
     ".iso", false, kMixedSheet, kMixedReading},
    {"the same through the rip plan's names", MixedDisc, "Super Darius (J)", ".iso", true,
     kMixedSheet, kMixedReading},
    {"track 10 at LBA 123456; no leading zero in TRACK",
     [](Plan& p) { p.StartAt(10).Track(TRACK_MODE1_2048, 123456, "10 T.iso"); },
     "T",
     ".iso",
     false,
     "FILE \"10 T.iso\" BINARY\r\n"
     "TRACK 10 MODE1/2048\r\n"
     "INDEX 1 27:26:06\r\n",
     {{{"10 T.iso", kMode1, -1, 123456, "", ""}}}},
    {"/XBOX with /RAW: MODE1/2352 in an .iso file; a first track at LBA 150",
     [](Plan& p) {
         // The mode follows the track type while the extension is the caller's, so a 2352-byte
         // track may sit in an .iso file. LBA 8000 is 106 seconds and 50 frames, hence 01:46:50.
         p.Track(TRACK_MODE1_2352, 150, "01 T.iso").Track(TRACK_AUDIO, 8000, "02 T.mp3");
     },
     "T",
     ".iso",
     false,
     "FILE \"01 T.iso\" BINARY\r\n"
     "TRACK 1 MODE1/2352\r\n"
     "INDEX 1 00:02:00\r\n"
     "FILE \"02 T.mp3\" BINARY\r\n"
     "TRACK 2 AUDIO\r\n"
     "INDEX 1 01:46:50\r\n",
     {{{"01 T.iso", kMode1Raw, -1, 150, "", ""}, {"02 T.mp3", kAudio, -1, 8000, "", ""}}}},
    {"/REDUMP: the data extension",
     [](Plan& p) { p.Track(TRACK_MODE1_2352, 0, "01 T.bin"); },
     "T",
     ".bin",
     false,
     "FILE \"01 T.bin\" BINARY\r\n"
     "TRACK 1 MODE1/2352\r\n"
     "INDEX 1 00:00:00\r\n",
     {{{"01 T.bin", kMode1Raw, -1, 0, "", ""}}}},
    {"a music CD under /XBOX: its files are named after the CD-TEXT titles",
     [](Plan& p) {
         // The first name can't be built from the title "Album", so finding it in the sheet shows
         // that the plan's name was used.
         p.Track(TRACK_AUDIO, 0, "01 Song- One_.mp3").Track(TRACK_AUDIO, 9000, "02 Album.mp3");
     },
     "Album",
     ".iso",
     true,
     "FILE \"01 Song- One_.mp3\" BINARY\r\n"
     "TRACK 1 AUDIO\r\n"
     "INDEX 1 00:00:00\r\n"
     "FILE \"02 Album.mp3\" BINARY\r\n"
     "TRACK 2 AUDIO\r\n"
     "INDEX 1 02:00:00\r\n",
     {{{"01 Song- One_.mp3", kAudio, -1, 0, "", ""}, {"02 Album.mp3", kAudio, -1, 9000, "", ""}}}},
    {"FLAGS from the TOC's CONTROL bits; only DCP on a data track",
     [](Plan& p) {
         // The data track carries the pre-emphasis bit too, yet its line must say DCP alone. Track
         // 3 gets no Control() call, its bits stay 0, and no FLAGS line may appear.
         p.Track(TRACK_MODE1_2048, 0, "01 T.iso")
             .Control(TOC_CONTROL_DATA | TOC_CONTROL_COPY | TOC_CONTROL_PREEMPHASIS)
             .Track(TRACK_AUDIO, 3000, "02 T.mp3")
             .Control(TOC_CONTROL_PREEMPHASIS | TOC_CONTROL_FOUR_CHANNEL)
             .Track(TRACK_AUDIO, 6000, "03 T.mp3");
     },
     "T",
     ".iso",
     false,
     "FILE \"01 T.iso\" BINARY\r\n"
     "TRACK 1 MODE1/2048\r\n"
     "FLAGS DCP\r\n"
     "INDEX 1 00:00:00\r\n"
     "FILE \"02 T.mp3\" BINARY\r\n"
     "TRACK 2 AUDIO\r\n"
     "FLAGS 4CH PRE\r\n"
     "INDEX 1 00:40:00\r\n"
     "FILE \"03 T.mp3\" BINARY\r\n"
     "TRACK 3 AUDIO\r\n"
     "INDEX 1 01:20:00\r\n",
     {{{"01 T.iso", kMode1, -1, 0, "", "", TOC_CONTROL_COPY},
       {"02 T.mp3", kAudio, -1, 3000, "", "", TOC_CONTROL_PREEMPHASIS | TOC_CONTROL_FOUR_CHANNEL},
       {"03 T.mp3", kAudio, -1, 6000, "", "", 0}}}},
};

TEST(HugoxSheet, WholeSheets) {
    // The text is compared before libcue sees it, so a failure in both points at the writer, and
    // one in libcue alone at the expected reading.
    for (const HugoxCase& c : kSheets) {
        SCOPED_TRACE(c.what);
        Plan p;
        c.build(p);
        ScratchFolder folder;
        ASSERT_TRUE(WriteHugoxCueSheet(c.title, p.toc, c.dataExtension,
                                       c.withPlan ? p.info.get() : nullptr));
        const std::string sheet = ScratchFolder::Read(std::string(c.title) + "-HUGOX.cue");
        EXPECT_EQ(sheet, c.sheet);
        ExpectLibcueReads(sheet, c.reading);
    }
}

// Without a named plan record the name is built from the title, which is
// not changed on the way (a typed title was reduced already).
TEST(HugoxSheet, UnnamedPlanRecordsFallBackToTheTitle) {
    Plan p;
    p.Track(TRACK_AUDIO, 0, "01 Named.mp3").Track(TRACK_MODE1_2048, 3000, "x");
    // Only track 2 loses its name, so a single sheet shows both sources: "01 Named.mp3" from the
    // plan and "02 Game (U).iso" from number, title and extension.
    p.info->ripTracks[1].fileName[0] = 0;
    ScratchFolder folder;
    ASSERT_TRUE(WriteHugoxCueSheet("Game (U)", p.toc, ".iso", p.info.get()));
    EXPECT_EQ(ScratchFolder::Read("Game (U)-HUGOX.cue"),
              "FILE \"01 Named.mp3\" BINARY\r\nTRACK 1 AUDIO\r\nINDEX 1 00:00:00\r\n"
              "FILE \"02 Game (U).iso\" BINARY\r\nTRACK 2 MODE1/2048\r\nINDEX 1 00:40:00\r\n");
}

// The walk ends at the header's last track, whatever entries follow.
TEST(HugoxSheet, StopsAtTheLastTrackOfTheHeader) {
    Plan p;
    p.Track(TRACK_AUDIO, 0, "01 T.mp3").Track(TRACK_AUDIO, 3000, "02 T.mp3");
    // The entry for track 2 at LBA 3000 stays in the TOC, so only the header's lastTrack can end
    // the walk after the first track.
    p.toc.lastTrack = 1;
    ScratchFolder folder;
    ASSERT_TRUE(WriteHugoxCueSheet("T", p.toc, ".iso", nullptr));
    EXPECT_EQ(ScratchFolder::Read("T-HUGOX.cue"),
              "FILE \"01 T.mp3\" BINARY\r\nTRACK 1 AUDIO\r\nINDEX 1 00:00:00\r\n");
}

}  // namespace
