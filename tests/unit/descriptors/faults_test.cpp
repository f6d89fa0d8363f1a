// What the writers say on the console, and what they leave on disk when
// something goes wrong.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <string>

#include "descriptors/cue.h"
#include "descriptors/hugox.h"
#include "tests/unit/descriptors/sheet_support.h"
#include "tests/unit/support/capture.h"

namespace {

void GameDisc(Plan& p) {
    p.Track(TRACK_AUDIO, 0, "01 Image.wav")
        .Track(TRACK_MODE1_2048, 3000, "02 Image.iso")
        .Track(TRACK_AUDIO, 200000, "03 Image.wav");
}

const char kFirstCueTrack[] =
    "FILE \"01 Image.wav\" WAVE\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n";
const char kFirstHugoxTrack[] =
    "FILE \"01 Image.mp3\" BINARY\r\nTRACK 1 AUDIO\r\nINDEX 1 00:00:00\r\n";
const char kModeError[] = "Error: Track Mode Analysis apparently failed\r\n";

// Each writer, run the way the session runs it.
struct Writer {
    const char* what;
    const char* file;
    const char* announce;
    bool (*write)(Plan&);
};
const Writer kWriters[] = {
    {"CUE", "Image.cue", "Writing CUE file: \"Image.cue\"\r\n\n",
     [](Plan& p) { return WriteCueSheet("Image", *p.info); }},
    {"HUGO-X", "Image-HUGOX.cue", "Writing HUGO-X CUE file: Image-HUGOX.cue\r\n\n",
     [](Plan& p) { return WriteHugoxCueSheet("Image", p.toc, ".iso", nullptr); }},
};

TEST(SheetFaults, SuccessIsAnnouncedWithTheFileName) {
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.what);
        Plan p;
        GameDisc(p);
        ScratchFolder folder;
        StdoutCapture out;
        EXPECT_TRUE(w.write(p));
        EXPECT_EQ(out.text(), w.announce);
    }
}

// A folder where the sheet should be: the announcement still comes, then
// the error with the system's reason; nothing is written.
TEST(SheetFaults, CreationFailure) {
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.what);
        Plan p;
        GameDisc(p);
        ScratchFolder folder;
        ASSERT_EQ(mkdir(w.file, 0755), 0);
        StdoutCapture out;
        EXPECT_FALSE(w.write(p));
        EXPECT_EQ(out.text(), std::string(w.announce) +
                                  "Error: Can't create new file for writing : Is a directory\r\n");
    }
}

// A track type a sheet has no keyword for: the red line, failure, and the
// tracks before it stay on disk.
TEST(SheetFaults, UnknownTrackTypeKeepsTheTracksBefore) {
    struct Case {
        const Writer& writer;
        uint8_t type;
        const char* kept;
    };
    const Case cases[] = {
        {kWriters[0], TRACK_MODE2_2336, kFirstCueTrack},
        {kWriters[0], TRACK_MODE2_2048, kFirstCueTrack},
        {kWriters[0], TRACK_CDI_2352, kFirstCueTrack},
        {kWriters[0], 200, kFirstCueTrack},
        {kWriters[1], TRACK_MODE2_2352, kFirstHugoxTrack},  // HUGO-X has no MODE2 at all
        {kWriters[1], TRACK_MODE2_2336, kFirstHugoxTrack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.writer.what) + " type " + std::to_string(c.type));
        Plan p;
        GameDisc(p);
        p.info->ripTracks[1].trackType = c.type;
        p.toc.entries[1].trackType = c.type;
        ScratchFolder folder;
        StdoutCapture out;
        EXPECT_FALSE(c.writer.write(p));
        EXPECT_EQ(out.text(), std::string(c.writer.announce) + kModeError);
        EXPECT_EQ(ScratchFolder::Read(c.writer.file), c.kept);
    }
}

// The file system refuses the rest of the sheet (a file size limit with
// SIGXFSZ ignored): a failure with the system's reason, never a success.
TEST(SheetFaults, WriteFailure) {
    constexpr rlim_t kLimit = 512;
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.what);
        Plan p;
        for (int n = 1; n <= 12; ++n) {
            p.Track(TRACK_AUDIO, 9000u * n, (n < 10 ? "0" : "") + std::to_string(n) + " Image.wav");
        }
        ScratchFolder folder;
        StdoutCapture out;  // its own output stays below the limit
        rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit limited = saved;
        limited.rlim_cur = kLimit;
        void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        const bool ok = w.write(p);
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, previous);
        EXPECT_FALSE(ok);
        EXPECT_EQ(out.text(),
                  std::string(w.announce) + "Error: Write operation failed : File too large\r\n");
        EXPECT_EQ(ScratchFolder::Read(w.file).size(), kLimit);
    }
}

}  // namespace
