/*
 * Builds disc plans in memory, has WriteCueSheet turn them into a .cue file, and compares that
 * file byte for byte with the expected text. The sheet then goes through libcue as well, so a
 * sheet must be both exactly right and readable by an independent parser. A table drives the
 * sheets that need no sub-channel data, and separate tests cover overwriting, 99-track discs and
 * gaps measured from Q. The last tests call WriteCdTextLines directly on a caller's buffer, where
 * the line cut, the returned length and the overflow mark can be seen without a file.
 */
#include "descriptors/cue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/unit/descriptors/sheet_support.h"

namespace {

// libcue's track modes.
constexpr int kAudio = 0, kMode1 = 1, kMode1Raw = 2, kMode2Raw = 7;

// Has to stay above kSheets: the table calls Name while it is being initialized, and objects in
// one source file are initialized in the order they are defined.
const std::string kTitle = "Super Darius (J)";
// Pads to two digits, so Name(1, ".wav") gives "01 Super Darius (J).wav".
std::string Name(int number, const std::string& extension) {
    return (number < 10 ? "0" : "") + std::to_string(number) + " " + kTitle + extension;
}

// The PC Engine layout: audio, data, audio.
void GameDisc(Plan& p, uint8_t dataType, const char* dataExt, const char* audioExt) {
    // The start sectors do not show up in the sheets. Each track has its own file, so INDEX 01 is
    // 00:00:00, and the pregaps follow from the change of kind: 225 sectors (3 s) from audio to
    // data, 150 (2 s) from data to audio.
    p.Track(TRACK_AUDIO, 0, Name(1, audioExt))
        .Track(dataType, 3000, Name(2, dataExt))
        .Track(TRACK_AUDIO, 200000, Name(3, audioExt));
}

// One row of the table: how to fill the plan, the exact text expected, and what libcue should make
// of that text.
struct SheetCase {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture; what they need comes
    // from the plan or from file-scope names.
    void (*build)(Plan&);
    // Compared byte for byte, CRLF line ends included.
    const char* sheet;
    SheetReading reading;  // as libcue must read it
};

// In a reading, each track gives file, mode, pregap in sectors (-1 when the sheet has none), the
// place of INDEX 01 in the file, title and ISRC, then flags where the row tests them. Disc title
// and genre follow the track list. At 75 sectors a second, PREGAP 00:03:00 reads back as 225.
const SheetCase kSheets[] = {
    {"default: ISO and WAV, the pregaps BuildRipTracks left out",
     [](Plan& p) { GameDisc(p, TRACK_MODE1_2048, ".iso", ".wav"); },
     "FILE \"01 Super Darius (J).wav\" WAVE\r\n"
     "  TRACK 01 AUDIO\r\n"
     "    INDEX 01 00:00:00\r\n"
     "FILE \"02 Super Darius (J).iso\" BINARY\r\n"
     "  TRACK 02 MODE1/2048\r\n"
     "    PREGAP 00:03:00\r\n"
     "    INDEX 01 00:00:00\r\n"
     "FILE \"03 Super Darius (J).wav\" WAVE\r\n"
     "  TRACK 03 AUDIO\r\n"
     "    PREGAP 00:02:00\r\n"
     "    INDEX 01 00:00:00\r\n",
     {{{Name(1, ".wav"), kAudio, -1, 0, "", ""},
       {Name(2, ".iso"), kMode1, 225, 0, "", ""},
       {Name(3, ".wav"), kAudio, 150, 0, "", ""}}}},
    {"/RAW: raw sectors in the .iso file",
     [](Plan& p) { GameDisc(p, TRACK_MODE1_2352, ".iso", ".wav"); },
     "FILE \"01 Super Darius (J).wav\" WAVE\r\n"
     "  TRACK 01 AUDIO\r\n"
     "    INDEX 01 00:00:00\r\n"
     "FILE \"02 Super Darius (J).iso\" BINARY\r\n"
     "  TRACK 02 MODE1/2352\r\n"
     "    PREGAP 00:03:00\r\n"
     "    INDEX 01 00:00:00\r\n"
     "FILE \"03 Super Darius (J).wav\" WAVE\r\n"
     "  TRACK 03 AUDIO\r\n"
     "    PREGAP 00:02:00\r\n"
     "    INDEX 01 00:00:00\r\n",
     {{{Name(1, ".wav"), kAudio, -1, 0, "", ""},
       {Name(2, ".iso"), kMode1Raw, 225, 0, "", ""},
       {Name(3, ".wav"), kAudio, 150, 0, "", ""}}}},
    {"/REDUMP: headerless audio is BINARY",
     [](Plan& p) { GameDisc(p, TRACK_MODE1_2352, ".bin", ".bin"); },
     "FILE \"01 Super Darius (J).bin\" BINARY\r\n"
     "  TRACK 01 AUDIO\r\n"
     "    INDEX 01 00:00:00\r\n"
     "FILE \"02 Super Darius (J).bin\" BINARY\r\n"
     "  TRACK 02 MODE1/2352\r\n"
     "    PREGAP 00:03:00\r\n"
     "    INDEX 01 00:00:00\r\n"
     "FILE \"03 Super Darius (J).bin\" BINARY\r\n"
     "  TRACK 03 AUDIO\r\n"
     "    PREGAP 00:02:00\r\n"
     "    INDEX 01 00:00:00\r\n",
     {{{Name(1, ".bin"), kAudio, -1, 0, "", ""},
       {Name(2, ".bin"), kMode1Raw, 225, 0, "", ""},
       {Name(3, ".bin"), kAudio, 150, 0, "", ""}}}},
    {"/APE: the sheet names the WAV files the decode kit restores",
     [](Plan& p) { GameDisc(p, TRACK_MODE1_2048, ".iso", ".ape"); },
     "FILE \"01 Super Darius (J).wav\" WAVE\r\n"
     "  TRACK 01 AUDIO\r\n"
     "    INDEX 01 00:00:00\r\n"
     "FILE \"02 Super Darius (J).iso\" BINARY\r\n"
     "  TRACK 02 MODE1/2048\r\n"
     "    PREGAP 00:03:00\r\n"
     "    INDEX 01 00:00:00\r\n"
     "FILE \"03 Super Darius (J).wav\" WAVE\r\n"
     "  TRACK 03 AUDIO\r\n"
     "    PREGAP 00:02:00\r\n"
     "    INDEX 01 00:00:00\r\n",
     {{{Name(1, ".wav"), kAudio, -1, 0, "", ""},
       {Name(2, ".iso"), kMode1, 225, 0, "", ""},
       {Name(3, ".wav"), kAudio, 150, 0, "", ""}}}},
    {"/REDUMP with /APE: BIN data, APE audio named as WAV",
     [](Plan& p) { GameDisc(p, TRACK_MODE1_2352, ".bin", ".ape"); },
     "FILE \"01 Super Darius (J).wav\" WAVE\r\n"
     "  TRACK 01 AUDIO\r\n"
     "    INDEX 01 00:00:00\r\n"
     "FILE \"02 Super Darius (J).bin\" BINARY\r\n"
     "  TRACK 02 MODE1/2352\r\n"
     "    PREGAP 00:03:00\r\n"
     "    INDEX 01 00:00:00\r\n"
     "FILE \"03 Super Darius (J).wav\" WAVE\r\n"
     "  TRACK 03 AUDIO\r\n"
     "    PREGAP 00:02:00\r\n"
     "    INDEX 01 00:00:00\r\n",
     {{{Name(1, ".wav"), kAudio, -1, 0, "", ""},
       {Name(2, ".bin"), kMode1Raw, 225, 0, "", ""},
       {Name(3, ".wav"), kAudio, 150, 0, "", ""}}}},
    {"MODE2 data; same kinds side by side get no pregap",
     [](Plan& p) {
         // MODE2 to MODE1 is still data to data, so track 2 has no pregap. Track 3 is the one
         // change of kind here and gets 150 sectors; track 4 follows audio with audio.
         p.Track(TRACK_MODE2_2352, 0, "01 T.iso")
             .Track(TRACK_MODE1_2048, 9000, "02 T.iso")
             .Track(TRACK_AUDIO, 20000, "03 T.wav")
             .Track(TRACK_AUDIO, 30000, "04 T.wav");
     },
     "FILE \"01 T.iso\" BINARY\r\n"
     "  TRACK 01 MODE2/2352\r\n"
     "    INDEX 01 00:00:00\r\n"
     "FILE \"02 T.iso\" BINARY\r\n"
     "  TRACK 02 MODE1/2048\r\n"
     "    INDEX 01 00:00:00\r\n"
     "FILE \"03 T.wav\" WAVE\r\n"
     "  TRACK 03 AUDIO\r\n"
     "    PREGAP 00:02:00\r\n"
     "    INDEX 01 00:00:00\r\n"
     "FILE \"04 T.wav\" WAVE\r\n"
     "  TRACK 04 AUDIO\r\n"
     "    INDEX 01 00:00:00\r\n",
     {{{"01 T.iso", kMode2Raw, -1, 0, "", ""},
       {"02 T.iso", kMode1, -1, 0, "", ""},
       {"03 T.wav", kAudio, 150, 0, "", ""},
       {"04 T.wav", kAudio, -1, 0, "", ""}}}},
    {"a first track at LBA 150 gets its start as pregap, data or not",
     [](Plan& p) {
         // The two equal pregaps have different sources: track 1 gets its own start, 150 sectors
         // or 2 s, while track 2 gets the fixed 2 s for audio after data, whatever its start.
         p.Track(TRACK_MODE1_2048, 150, "01 T.iso").Track(TRACK_AUDIO, 9000, "02 T.wav");
     },
     "FILE \"01 T.iso\" BINARY\r\n"
     "  TRACK 01 MODE1/2048\r\n"
     "    PREGAP 00:02:00\r\n"
     "    INDEX 01 00:00:00\r\n"
     "FILE \"02 T.wav\" WAVE\r\n"
     "  TRACK 02 AUDIO\r\n"
     "    PREGAP 00:02:00\r\n"
     "    INDEX 01 00:00:00\r\n",
     {{{"01 T.iso", kMode1, 150, 0, "", ""}, {"02 T.wav", kAudio, 150, 0, "", ""}}}},
    {"first-track pregap minutes, seconds and frames",
     [](Plan& p) { p.Track(TRACK_AUDIO, 4500 * 12 + 75 * 34 + 56, "01 T.wav"); },
     "FILE \"01 T.wav\" WAVE\r\n"
     "  TRACK 01 AUDIO\r\n"
     "    PREGAP 12:34:56\r\n"
     "    INDEX 01 00:00:00\r\n",
     {{{"01 T.wav", kAudio, 4500 * 12 + 75 * 34 + 56, 0, "", ""}}}},
    {"two sessions: a session line before each; no pregap across the boundary",
     [](Plan& p) {
         // The last argument puts track 3 in session 2. Audio followed by data would give PREGAP
         // 00:03:00 inside one session, so its absence shows that the session change wins. The
         // tables' single-session discs have no session line at all.
         p.Track(TRACK_AUDIO, 0, "01 T.wav")
             .Track(TRACK_AUDIO, 9000, "02 T.wav")
             .Track(TRACK_MODE1_2048, 40000, "03 T.iso", 2);
     },
     "\r\nREM SESSION 01\r\n\r\n"
     "FILE \"01 T.wav\" WAVE\r\n"
     "  TRACK 01 AUDIO\r\n"
     "    INDEX 01 00:00:00\r\n"
     "FILE \"02 T.wav\" WAVE\r\n"
     "  TRACK 02 AUDIO\r\n"
     "    INDEX 01 00:00:00\r\n"
     "\r\nREM SESSION 02\r\n\r\n"
     "FILE \"03 T.iso\" BINARY\r\n"
     "  TRACK 03 MODE1/2048\r\n"
     "    INDEX 01 00:00:00\r\n",
     {{{"01 T.wav", kAudio, -1, 0, "", ""},
       {"02 T.wav", kAudio, -1, 0, "", ""},
       {"03 T.iso", kMode1, -1, 0, "", ""}}}},
    {"CD-TEXT with a disc title: an empty line after it, track titles before INDEX; "
     "genre text without a known genre code writes no genre line",
     [](Plan& p) {
         // Track 2 gets a file name but no CD-TEXT title, so it must have no TITLE line: the
         // writer may not take a title from the file name.
         p.Track(TRACK_AUDIO, 0, "01 Song One.wav").Track(TRACK_AUDIO, 9000, "02 Album.wav");
         p.info->cdTextPresent = 1;
         SET_TEXT(p.info->cdText.disc[CDTEXT_TITLE], "Album");
         // Only the text is set, not genreName, and then neither REM GENRE nor REM
         // GENRE_DESCRIPTION may appear.
         SET_TEXT(p.info->cdText.genreText, "Ignored");
         SET_TEXT(p.Slot(1).text[CDTEXT_TITLE], "Song One");
     },
     "TITLE \"Album\"\r\n"
     "\r\n"
     "FILE \"01 Song One.wav\" WAVE\r\n"
     "  TRACK 01 AUDIO\r\n"
     "    TITLE \"Song One\"\r\n"
     "    INDEX 01 00:00:00\r\n"
     "FILE \"02 Album.wav\" WAVE\r\n"
     "  TRACK 02 AUDIO\r\n"
     "    INDEX 01 00:00:00\r\n",
     {{{"01 Song One.wav", kAudio, -1, 0, "Song One", ""}, {"02 Album.wav", kAudio, -1, 0, "", ""}},
      "Album",
      ""}},
    {"every CD-TEXT line, in order; the pregap stays right before INDEX",
     [](Plan& p) {
         // Starting at 150 gives track 1 a PREGAP line, which lets the row check that line's place
         // after the texts and the ISRC.
         p.Track(TRACK_AUDIO, 150, "01 First.wav").Track(TRACK_AUDIO, 9000, "02 Second.wav");
         CdText& t = p.info->cdText;
         p.info->cdTextPresent = 1;
         SET_TEXT(t.discId, "CAT-001");
         SET_TEXT(t.upcEan, "0123456789012");
         // The code has to resolve to "Rock Music", the name expected in the sheet and in libcue's
         // reading. With a known genre the free text gets its own line after it.
         t.genreName = GenreName(23);
         SET_TEXT(t.genreText, "Live");
         const char* disc[] = {"Album", "Band", "Writer", "Composer", "Arranger", "Message"};
         // The strings are stored by field index, so their order has to match the CDTEXT_
         // constants and their number CDTEXT_FIELDS.
         for (uint32_t f = 0; f < CDTEXT_FIELDS; ++f) SET_TEXT(t.disc[f], disc[f]);
         SET_TEXT(p.Slot(1).text[CDTEXT_TITLE], "First");
         SET_TEXT(p.Slot(1).text[CDTEXT_PERFORMER], "Singer");
         SET_TEXT(p.Slot(1).text[CDTEXT_MESSAGE], "Note");
         SET_TEXT(p.Slot(1).isrc, "USABC1234567");
         // Track 2 has an arranger and no title. libcue is expected to report an empty title for
         // it, not the disc's "Album".
         SET_TEXT(p.Slot(2).text[CDTEXT_ARRANGER], "Someone");
     },
     "CATALOG CAT-001\r\n"
     "REM UPC 0123456789012\r\n"
     "REM GENRE \"Rock Music\"\r\n"
     "REM GENRE_DESCRIPTION \"Live\"\r\n"
     "TITLE \"Album\"\r\n"
     "PERFORMER \"Band\"\r\n"
     "SONGWRITER \"Writer\"\r\n"
     "REM COMPOSER \"Composer\"\r\n"
     "REM ARRANGER \"Arranger\"\r\n"
     "REM MESSAGE \"Message\"\r\n"
     "\r\n"
     "FILE \"01 First.wav\" WAVE\r\n"
     "  TRACK 01 AUDIO\r\n"
     "    TITLE \"First\"\r\n"
     "    PERFORMER \"Singer\"\r\n"
     "    REM MESSAGE \"Note\"\r\n"
     "    ISRC USABC1234567\r\n"
     "    PREGAP 00:02:00\r\n"
     "    INDEX 01 00:00:00\r\n"
     "FILE \"02 Second.wav\" WAVE\r\n"
     "  TRACK 02 AUDIO\r\n"
     "    REM ARRANGER \"Someone\"\r\n"
     "    INDEX 01 00:00:00\r\n",
     {{{"01 First.wav", kAudio, 150, 0, "First", "USABC1234567"},
       {"02 Second.wav", kAudio, -1, 0, "", ""}},
      "Album",
      "Rock Music"}},
    {"quotes and line breaks from the disc cannot break a line",
     [](Plan& p) {
         p.Track(TRACK_AUDIO, 0, "01 Say.wav");
         p.info->cdTextPresent = 1;
         // Inside quoted values a double quote becomes an apostrophe and each control character
         // one space, so CR and LF together leave two spaces before "Again".
         SET_TEXT(p.info->cdText.disc[CDTEXT_TITLE], "Say \"Hi\"\r\nAgain");
         // CATALOG and ISRC values stand without quotes, where a space would end the value.
         // Spaces, line breaks and quotes therefore become underscores: "AB 1\n2" is written as
         // AB_1_2.
         SET_TEXT(p.info->cdText.discId, "AB 1\n2");
         SET_TEXT(p.Slot(1).text[CDTEXT_TITLE], "Tab\there \"x\"");
         SET_TEXT(p.Slot(1).isrc, "US 12\"3");
     },
     "CATALOG AB_1_2\r\n"
     "TITLE \"Say 'Hi'  Again\"\r\n"
     "\r\n"
     "FILE \"01 Say.wav\" WAVE\r\n"
     "  TRACK 01 AUDIO\r\n"
     "    TITLE \"Tab here 'x'\"\r\n"
     "    ISRC US_12_3\r\n"
     "    INDEX 01 00:00:00\r\n",
     {{{"01 Say.wav", kAudio, -1, 0, "Tab here 'x'", "US_12_3"}}, "Say 'Hi'  Again", ""}},
    {"CD-TEXT slots follow the track numbers when the disc starts above track 1",
     [](Plan& p) {
         // The first track is number 3, so its texts belong in Slot(3). Counting slots from the
         // first track on the disc would lose both titles or give them to the wrong track.
         p.StartAt(3).Track(TRACK_AUDIO, 0, "03 Three.wav").Track(TRACK_AUDIO, 9000, "04 Four.wav");
         p.info->cdTextPresent = 1;
         SET_TEXT(p.Slot(3).text[CDTEXT_TITLE], "Three");
         SET_TEXT(p.Slot(4).text[CDTEXT_TITLE], "Four");
     },
     "FILE \"03 Three.wav\" WAVE\r\n"
     "  TRACK 03 AUDIO\r\n"
     "    TITLE \"Three\"\r\n"
     "    INDEX 01 00:00:00\r\n"
     "FILE \"04 Four.wav\" WAVE\r\n"
     "  TRACK 04 AUDIO\r\n"
     "    TITLE \"Four\"\r\n"
     "    INDEX 01 00:00:00\r\n",
     {{{"03 Three.wav", kAudio, -1, 0, "Three", ""}, {"04 Four.wav", kAudio, -1, 0, "Four", ""}}}},
    {"FLAGS: each flag, then all of them; a track without flags has no line",
     [](Plan& p) {
         // Control applies to the track added just before it, so track 4 keeps no flags. Track 5
         // names its bits in another order than the sheet, which must still read DCP 4CH PRE.
         p.Track(TRACK_AUDIO, 0, "01 T.wav")
             .Control(TOC_CONTROL_COPY)
             .Track(TRACK_AUDIO, 1000, "02 T.wav")
             .Control(TOC_CONTROL_PREEMPHASIS)
             .Track(TRACK_AUDIO, 2000, "03 T.wav")
             .Control(TOC_CONTROL_FOUR_CHANNEL)
             .Track(TRACK_AUDIO, 3000, "04 T.wav")
             .Track(TRACK_AUDIO, 4000, "05 T.wav")
             .Control(TOC_CONTROL_PREEMPHASIS | TOC_CONTROL_COPY | TOC_CONTROL_FOUR_CHANNEL);
     },
     "FILE \"01 T.wav\" WAVE\r\n"
     "  TRACK 01 AUDIO\r\n"
     "    FLAGS DCP\r\n"
     "    INDEX 01 00:00:00\r\n"
     "FILE \"02 T.wav\" WAVE\r\n"
     "  TRACK 02 AUDIO\r\n"
     "    FLAGS PRE\r\n"
     "    INDEX 01 00:00:00\r\n"
     "FILE \"03 T.wav\" WAVE\r\n"
     "  TRACK 03 AUDIO\r\n"
     "    FLAGS 4CH\r\n"
     "    INDEX 01 00:00:00\r\n"
     "FILE \"04 T.wav\" WAVE\r\n"
     "  TRACK 04 AUDIO\r\n"
     "    INDEX 01 00:00:00\r\n"
     "FILE \"05 T.wav\" WAVE\r\n"
     "  TRACK 05 AUDIO\r\n"
     "    FLAGS DCP 4CH PRE\r\n"
     "    INDEX 01 00:00:00\r\n",
     {{{"01 T.wav", kAudio, -1, 0, "", "", TOC_CONTROL_COPY},
       {"02 T.wav", kAudio, -1, 0, "", "", TOC_CONTROL_PREEMPHASIS},
       {"03 T.wav", kAudio, -1, 0, "", "", TOC_CONTROL_FOUR_CHANNEL},
       {"04 T.wav", kAudio, -1, 0, "", "", 0},
       {"05 T.wav", kAudio, -1, 0, "", "",
        TOC_CONTROL_COPY | TOC_CONTROL_PREEMPHASIS | TOC_CONTROL_FOUR_CHANNEL}}}},
    {"FLAGS before the track's texts, ISRC and PREGAP; a data track's other bits are no flags",
     [](Plan& p) {
         // On data tracks only the copy bit becomes a flag. Track 1 keeps DCP and loses its
         // pre-emphasis bit; track 2 has neither the copy bit nor a FLAGS line; the audio track
         // keeps both of its flags.
         p.Track(TRACK_MODE1_2352, 0, "01 T.bin")
             .Control(TOC_CONTROL_DATA | TOC_CONTROL_COPY | TOC_CONTROL_PREEMPHASIS)
             .Track(TRACK_MODE1_2352, 1000, "02 T.bin")
             .Control(TOC_CONTROL_DATA | TOC_CONTROL_PREEMPHASIS | TOC_CONTROL_FOUR_CHANNEL)
             .Track(TRACK_AUDIO, 5000, "03 T.bin")
             .Control(TOC_CONTROL_COPY | TOC_CONTROL_PREEMPHASIS);
         p.info->cdTextPresent = 1;
         SET_TEXT(p.Slot(3).text[CDTEXT_TITLE], "Three");
         SET_TEXT(p.Slot(3).isrc, "USABC1234567");
     },
     "FILE \"01 T.bin\" BINARY\r\n"
     "  TRACK 01 MODE1/2352\r\n"
     "    FLAGS DCP\r\n"
     "    INDEX 01 00:00:00\r\n"
     "FILE \"02 T.bin\" BINARY\r\n"
     "  TRACK 02 MODE1/2352\r\n"
     "    INDEX 01 00:00:00\r\n"
     "FILE \"03 T.bin\" BINARY\r\n"
     "  TRACK 03 AUDIO\r\n"
     "    FLAGS DCP PRE\r\n"
     "    TITLE \"Three\"\r\n"
     "    ISRC USABC1234567\r\n"
     "    PREGAP 00:02:00\r\n"
     "    INDEX 01 00:00:00\r\n",
     {{{"01 T.bin", kMode1Raw, -1, 0, "", "", TOC_CONTROL_COPY},
       {"02 T.bin", kMode1Raw, -1, 0, "", "", 0},
       {"03 T.bin", kAudio, 150, 0, "Three", "USABC1234567",
        TOC_CONTROL_COPY | TOC_CONTROL_PREEMPHASIS}}}},
};

// Each row gets a fresh plan and a fresh folder, so nothing set by one disc can reach the next.
TEST(CueSheet, WholeSheets) {
    for (const SheetCase& c : kSheets) {
        SCOPED_TRACE(c.what);
        Plan p;
        c.build(p);
        // The sheet is written and read by bare file name, so the folder object has to exist
        // before the write and live until the read is done.
        ScratchFolder folder;
        // ASSERT leaves the test body, so a failed write also skips the rows after it. A mere text
        // mismatch does not stop the loop.
        ASSERT_TRUE(WriteCueSheet("Image", *p.info));
        const std::string sheet = ScratchFolder::Read("Image.cue");
        EXPECT_EQ(sheet, c.sheet);
        // Parses the text that was really written, not the expected one, so a wrong expectation in
        // the table cannot hide a sheet libcue misreads.
        ExpectLibcueReads(sheet, c.reading);
    }
}

// A writer that opened the file without truncating it would leave old bytes behind the new, much
// shorter sheet.
TEST(CueSheet, ReplacesAnOlderLongerSheet) {
    Plan p;
    p.Track(TRACK_AUDIO, 0, "01 T.wav");
    ScratchFolder folder;
    {
        // The inner block closes the stream, so the 5000 bytes are on disk before the writer opens
        // the same name.
        std::ofstream old("T.cue", std::ios::binary);
        old << std::string(5000, 'x');
    }
    ASSERT_TRUE(WriteCueSheet("T", *p.info));
    EXPECT_EQ(ScratchFolder::Read("T.cue"),
              "FILE \"01 T.wav\" WAVE\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n");
}

// 99 tracks with every text at its longest and the longest file names: the
// sheet is written whole and libcue reads all of it.
TEST(CueSheet, NinetyNineTracksAtTheirLongest) {
    Plan p;
    CdText& text = p.info->cdText;
    p.info->cdTextPresent = 1;
    // One less than the field size leaves room for the terminating null.
    const std::string longText(CDTEXT_TEXT_SIZE - 1, 'w');
    SET_TEXT(text.discId, std::string(13, '1'));
    SET_TEXT(text.upcEan, std::string(13, '2'));
    text.genreName = GenreName(6);
    SET_TEXT(text.genreText, std::string(10, 'g'));
    for (uint32_t f = 0; f < CDTEXT_FIELDS; ++f) SET_TEXT(text.disc[f], longText);
    // The tracks are added in the loop below, next to the plan's own, so both sides are built from
    // the same values. The genre is the name expected for code 6.
    SheetReading want{{}, longText, "Contemporary Christian"};
    for (int n = 1; n <= 99; ++n) {
        std::string name = (n < 10 ? "0" : "") + std::to_string(n) + " ";
        // Fills the name to RIP_FILE_NAME_SIZE - 1 characters: the number and space are already in
        // it, 4 are kept for ".wav" and 1 for the terminating null.
        name += std::string(RIP_FILE_NAME_SIZE - 1 - name.size() - 4, 'n') + ".wav";
        // Tracks start an hour apart, 4500 * 60 = 270000 sectors. Track 1 starts at 270000 and so
        // gets a PREGAP of 60 minutes, the single one in this sheet; the others follow audio with
        // audio.
        p.Track(TRACK_AUDIO, 4500u * 60 * n, name);
        for (uint32_t f = 0; f < CDTEXT_FIELDS; ++f) SET_TEXT(p.Slot(n).text[f], longText);
        // Adding n to 1000000 keeps the number at seven digits, so each code is 12 characters
        // long: JPABC1000001 to JPABC1000099.
        SET_TEXT(p.Slot(n).isrc, "JPABC" + std::to_string(1000000 + n));
        want.tracks.push_back({name, kAudio, n == 1 ? 4500 * 60 : -1, 0, longText,
                               "JPABC" + std::to_string(1000000 + n)});
    }
    ScratchFolder folder;
    ASSERT_TRUE(WriteCueSheet("Long", *p.info));
    const std::string sheet = ScratchFolder::Read("Long.cue");
    size_t lines = 0;
    // Steps from one CRLF to the next. A sheet that broke off in the middle of a line would leave
    // a tail without CRLF and fail here; one that broke off between lines fails the count below,
    // which comes to 1002.
    for (size_t at = 0, end; at < sheet.size(); at = end + 2, ++lines) {
        end = sheet.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
    }
    // The disc block and its empty line, ten lines a track, one pregap.
    EXPECT_EQ(lines, 4 + 6 + 1 + 99 * (2 + 6 + 1 + 1) + 1);
    ExpectLibcueReads(sheet, want);
}

// ---- what the Q sub-channel measured (/GAPS)

// Two audio tracks, the second with a pregap of 149 sectors from 2851 and an
// INDEX 02 at 3300; the ISRC and catalogue number from Q stand in for the
// CD-TEXT ones.
TEST(CueSheet, MeasuredGapsAndQCodes) {
    struct Case {
        const char* what;
        // Decides where the second track's file begins: at 2851 with the pregap, or at 3000
        // without it. The measured gaps are the same in both cases.
        bool pregapInFile;
        const char* sheet;
        SheetReading reading;
    };
    // Index times count from the start of the file. Without the pregap INDEX 02 is 3300 - 3000 =
    // 300 sectors, 00:04:00; with it 3300 - 2851 = 449 sectors, 00:05:74. The pregap itself is 149
    // sectors, 00:01:74, replacing the missing pregap that audio after audio would otherwise have.
    const Case cases[] = {
        {"pregap left out: PREGAP",
         false,
         "CATALOG 0123456789012\r\n\r\n"
         "FILE \"01 T.wav\" WAVE\r\n  TRACK 01 AUDIO\r\n    TITLE \"One\"\r\n"
         "    ISRC USRC17607839\r\n    INDEX 01 00:00:00\r\n"
         "FILE \"02 T.wav\" WAVE\r\n  TRACK 02 AUDIO\r\n    ISRC JPABC1000002\r\n"
         "    PREGAP 00:01:74\r\n    INDEX 01 00:00:00\r\n    INDEX 02 00:04:00\r\n",
         {{{"01 T.wav", kAudio, -1, 0, "One", "USRC17607839"},
           {"02 T.wav", kAudio, 149, 0, "", "JPABC1000002"}}}},
        {"pregap in the file: INDEX 00",
         true,
         "CATALOG 0123456789012\r\n\r\n"
         "FILE \"01 T.wav\" WAVE\r\n  TRACK 01 AUDIO\r\n    TITLE \"One\"\r\n"
         "    ISRC USRC17607839\r\n    INDEX 01 00:00:00\r\n"
         "FILE \"02 T.wav\" WAVE\r\n  TRACK 02 AUDIO\r\n    ISRC JPABC1000002\r\n"
         "    INDEX 00 00:00:00\r\n    INDEX 01 00:01:74\r\n    INDEX 02 00:05:74\r\n",
         {{{"01 T.wav", kAudio, -1, 0, "One", "USRC17607839"},
           // libcue takes INDEX 00 to 01 for the pregap too.
           {"02 T.wav", kAudio, 149, 149, "", "JPABC1000002"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Plan p;
        p.Track(TRACK_AUDIO, 0, "01 T.wav")
            .Track(TRACK_AUDIO, c.pregapInFile ? 2851 : 3000, "02 T.wav");
        p.info->cdTextPresent = 1;
        // This number and track 1's ISRC differ from the Q values on purpose, so the sheet shows
        // which source won.
        SET_TEXT(p.info->cdText.discId, "1111111111111");
        SET_TEXT(p.Slot(1).text[CDTEXT_TITLE], "One");
        SET_TEXT(p.Slot(1).isrc, "JPABC1000001");
        SET_TEXT(p.Slot(2).isrc, "JPABC1000002");
        std::unique_ptr<DiscGaps> gaps(new DiscGaps());
        SET_TEXT(gaps->mcn, "0123456789012");
        // The numbers after the two flags are the pregap start, the start of INDEX 01 and the
        // count of further indexes listed in the braces. Track 2 has an empty Q ISRC, so its
        // CD-TEXT code stays in the sheet.
        gaps->tracks[0] = TrackGaps{1, false, true, 0, 0, 0, {}, "USRC17607839"};
        gaps->tracks[1] = TrackGaps{2, true, true, 2851, 3000, 1, {3300}, ""};
        ScratchFolder folder;
        ASSERT_TRUE(WriteCueSheet("T", *p.info, gaps.get()));
        const std::string sheet = ScratchFolder::Read("T.cue");
        EXPECT_EQ(sheet, c.sheet);
        ExpectLibcueReads(sheet, c.reading);
    }
}

// 99 tracks with every index a track can have, at the longest names: the
// sheet is written whole.
TEST(CueSheet, NinetyNineTracksWithEveryIndex) {
    Plan p;
    std::unique_ptr<DiscGaps> gaps(new DiscGaps());
    SET_TEXT(gaps->mcn, "0123456789012");
    for (int n = 1; n <= 99; ++n) {
        std::string name = (n < 10 ? "0" : "") + std::to_string(n) + " ";
        name += std::string(RIP_FILE_NAME_SIZE - 1 - name.size() - 4, 'n') + ".bin";
        const uint32_t lba = 4500u * 60 * n;
        // The plan's track starts where the measured pregap starts, 150 sectors before INDEX 01,
        // so the pregap lies in the file and is written as INDEX 00. That holds for track 1 too:
        // despite its late start the expected line count has no room for a PREGAP line.
        p.Track(TRACK_AUDIO, lba - 150, name);
        TrackGaps& g = gaps->tracks[n - 1];
        g = TrackGaps{static_cast<uint8_t>(n), true, true, lba - 150, lba, Q_MAX_INDEXES, {}, ""};
        // Entry k becomes INDEX k + 2, one second after the index before it. With the 2 s pregap
        // in the file, INDEX 02 is at 00:03:00 and the last one, INDEX 21, at 00:22:00.
        for (uint32_t k = 0; k < Q_MAX_INDEXES; ++k) g.indexes[k] = lba + 75 * (k + 1);
        // No CD-TEXT is filled in here, so the ISRC and catalogue lines come from the Q data
        // alone.
        SET_TEXT(g.isrc, "JPABC" + std::to_string(1000000 + n));
    }
    ScratchFolder folder;
    ASSERT_TRUE(WriteCueSheet("Many", *p.info, gaps.get()));
    const std::string sheet = ScratchFolder::Read("Many.cue");
    size_t lines = 0;
    for (size_t at = 0, end; at < sheet.size(); at = end + 2, ++lines) {
        end = sheet.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
    }
    // The catalogue and its empty line; per track FILE, TRACK, ISRC, INDEX 00
    // and 01, then the further ones.
    EXPECT_EQ(lines, 2 + 99 * (5 + Q_MAX_INDEXES));
    // Checks the last track, where a sheet cut short would show first.
    EXPECT_NE(sheet.find("  TRACK 99 AUDIO\r\n    ISRC JPABC1000099\r\n    INDEX 00 00:00:00\r\n"
                         "    INDEX 01 00:02:00\r\n"),
              std::string::npos);
    // The last line is 23 bytes: 4 spaces, 17 characters and CRLF. Finding it at the very end
    // proves that nothing is missing after it.
    EXPECT_EQ(sheet.substr(sheet.size() - 23), "    INDEX 21 00:22:00\r\n");
}

// ---- the CD-TEXT lines and their cut

struct CutCase {
    // Comes before the keyword and counts towards the length at which a line is cut.
    const char* prefix;
    uint32_t field;
    size_t textLength;
    // Counts prefix, keyword, space, both quotes, text and CRLF. A TITLE line without prefix has
    // 10 bytes besides its text, so a text of 160 gives 170.
    size_t lineLength;  // as written
};

TEST(CdTextLines, LongLinesAreCutTo251BytesAndAClosingQuote) {
    // Indexed by the CDTEXT_ field number, so the order here has to follow those constants.
    static const char* const kKeywords[] = {"TITLE",        "PERFORMER",    "SONGWRITER",
                                            "REM COMPOSER", "REM ARRANGER", "REM MESSAGE"};
    // The limit is 255 bytes with CRLF included. A line of 256 keeps its first 251 bytes and gets
    // a quote and CRLF, 254 in all, so it ends up shorter than the longest uncut line. The
    // songwriter rows subtract 19 for 4 spaces, the 10-letter keyword, a space, two quotes and
    // CRLF.
    const CutCase cases[] = {
        {"", CDTEXT_TITLE, 160, 170},         // the longest stored text, disc level
        {"    ", CDTEXT_COMPOSER, 160, 181},  // and track level: below the cut
        {"", CDTEXT_TITLE, 245, 255},         // 255 bytes: kept whole
        {"", CDTEXT_TITLE, 246, 254},         // 256 bytes: cut
        {"    ", CDTEXT_MESSAGE, 300, 254},   // far beyond
        {"    ", CDTEXT_SONGWRITER, 255 - 19, 255},
        {"    ", CDTEXT_SONGWRITER, 256 - 19, 254},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(std::string(kKeywords[c.field]) + " text of " + std::to_string(c.textLength));
        std::string text;
        // A running alphabet makes a shifted or repeated piece of text visible, which a row of
        // equal letters would hide.
        for (size_t i = 0; i < c.textLength; ++i) text += static_cast<char>('a' + i % 26);
        // The other fields stay null and write no line, so the buffer holds just the line under
        // test.
        const char* texts[CDTEXT_FIELDS] = {};
        texts[c.field] = text.c_str();
        char buf[1024];
        CueText sheet = {buf, sizeof buf, 0, false};
        const uint32_t last = WriteCdTextLines(&sheet, texts, nullptr, c.prefix);
        const std::string line(buf, sheet.length);
        std::string whole = std::string(c.prefix) + kKeywords[c.field] + " \"" + text + "\"\r\n";
        const std::string want =
            whole.size() <= CUE_LINE_CUT ? whole : whole.substr(0, CUE_CUT_KEEP) + "\"\r\n";
        EXPECT_EQ(line, want);
        EXPECT_EQ(line.size(), c.lineLength);
        // The function returns the length of the last line it wrote, which here is the one line in
        // the buffer.
        EXPECT_EQ(last, c.lineLength);
    }
}

TEST(CdTextLines, FieldOrderIsrcAndTheLengthOfTheLastLine) {
    char buf[1024];
    const char* none[CDTEXT_FIELDS] = {"", "", "", "", "", ""};
    CueText sheet = {buf, sizeof buf, 0, false};
    // Empty texts write nothing, and a null ISRC counts the same as an empty one; with no line
    // written the returned length is 0.
    EXPECT_EQ(WriteCdTextLines(&sheet, none, nullptr, "    "), 0u);
    EXPECT_EQ(WriteCdTextLines(&sheet, none, "", "    "), 0u);
    EXPECT_EQ(sheet.length, 0u);

    const char* some[CDTEXT_FIELDS] = {"T", nullptr, "", "C", "", "M"};
    // Null and empty fields are skipped without a gap. The result is the length of the last line
    // alone, 17 bytes, not of the three lines together.
    EXPECT_EQ(WriteCdTextLines(&sheet, some, nullptr, ""), 17u);  // REM MESSAGE "M"
    // An ISRC line is never cut.
    const std::string longIsrc(300, '7');
    // The sheet is not reset, so this call appends to the lines above. Its last line is 2 for the
    // prefix, 5 for "ISRC ", 300 digits and CRLF: 309 bytes, well past the 255 at which a text
    // line is cut.
    EXPECT_EQ(WriteCdTextLines(&sheet, some, longIsrc.c_str(), "  "), 2 + 5 + 300 + 2u);
    EXPECT_EQ(std::string(buf, sheet.length),
              "TITLE \"T\"\r\nREM COMPOSER \"C\"\r\nREM MESSAGE \"M\"\r\n"
              "  TITLE \"T\"\r\n  REM COMPOSER \"C\"\r\n  REM MESSAGE \"M\"\r\n  ISRC " +
                  longIsrc + "\r\n");
}

TEST(CdTextLines, ALineThatDoesNotFitIsDroppedWholeAndMarksTheSheet) {
    // The TITLE line takes 15 of the 20 bytes. The PERFORMER line needs 35, so not even its
    // beginning may appear in the 5 bytes left.
    char buf[20];
    const char* texts[CDTEXT_FIELDS] = {"short", "this one does not fit", "", "", "", ""};
    CueText sheet = {buf, sizeof buf, 0, false};
    WriteCdTextLines(&sheet, texts, nullptr, "");
    EXPECT_EQ(std::string(buf, sheet.length), "TITLE \"short\"\r\n");
    // The flag is how a caller learns that a line was dropped, since the text that remains still
    // looks like a complete sheet.
    EXPECT_TRUE(sheet.overflow);
}

}  // namespace
