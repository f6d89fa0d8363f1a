/*
 * Tests the step that follows the ordinary TOC read and finds a disc's sessions, in its two forms:
 * ReadFullTocAndCdText, which reports progress and errors and also reads CD-TEXT, and
 * ReadSessionsQuietly, which prints at most the multi-session notice. SessionStep and QuietStep do
 * the TOC read first, install a test's hook only after it, then run the step with the console
 * output captured. The full TOC gives the session count, and a good session information reply can
 * take it back to one. Some tests go on to BuildRipTracks to see that the sessions found give the
 * right track ranges.
 */
#include "disc/sessions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "conlib/console.h"
#include "device/scsi_codes.h"
#include "disc/ripplan.h"
#include "disc/toc.h"
#include "tests/unit/support/capture.h"
#include "tests/unit/support/model_drive.h"

namespace {

using support::HookReply;
using support::ModelDrive;
using FullTocAndCdText = ::testing::Test;
using QuietSessions = ::testing::Test;

// The TOC read that comes first, and what the driver keeps of it.
void ReadTocAsTheDriverDoes(Drive& drive, DiscToc* toc, DiscInfo* info) {
    const char* listing;
    uint32_t length;
    char refusal[TOC_REASON_MAX];
    info->trackCount = ReadToc(drive, toc, &listing, &length, refusal);
    EXPECT_GT(info->trackCount, 0);
    // The session step gets the first track's number as an argument of its own and compares the
    // start of the last session with it.
    info->firstTrack = toc->firstTrack;
    info->lastTrack = toc->lastTrack;
}

// A session step as the driver runs it: TOC first, then this part.
struct SessionStep {
    DiscToc toc{};
    FullToc fullToc{};
    std::unique_ptr<DiscInfo> info{new DiscInfo()};
    // Stays null unless the step finds usable CD-TEXT, which the tests check.
    const char* album = nullptr;
    // A value that no test expects, so a result left unset cannot pass.
    int32_t result = 99;
    std::string shown;

    // The drive must be attached already. Everything runs in the constructor, so a test has only
    // to look at the members afterwards.
    explicit SessionStep(ModelDrive* drive, support::Hook hook = nullptr) {
        ReadTocAsTheDriverDoes(drive->device(), &toc, info.get());
        info->sessionCount = 1;
        // Installed after the TOC read because that read uses opcode 0x43 as well; the hooks are
        // meant for the later commands only.
        if (hook) drive->hook(hook);
        con_set_last_error(0);
        // Capturing starts here, so the text holds the output of this step and nothing from the
        // TOC read.
        StdoutCapture cap;
        result =
            ReadFullTocAndCdText(drive->device(), &fullToc, toc.firstTrack, info.get(), &album);
        shown = cap.text();
    }
};

const char kFullTocOk[] = "Notice: Reading the full TOC... OK...\r\n\n";
// Has no line end, since the outcome follows directly: " Processing ", " Not Found..." or an error
// that starts with its own line break.
const char kScanning[] = "Notice: Scanning for CD-TEXT packs...";

}  // namespace

TEST_F(FullTocAndCdText, SingleSessionWithCdText) {
    ModelDrive drive(
        "title \"Greatest Hits\" performer \"The Band\" genre 23 \"Grunge\" "
        "audio 1000 title \"First\" isrc USABC9900001 "
        "audio 1000 title \"Second\" performer \"Guest\"");
    drive.Attach();
    SessionStep run(&drive);
    EXPECT_EQ(run.result, 1);
    // The number of bytes printed between " Processing " and " bytes..." is left out of the
    // comparison, so the text is checked in two pieces around it.
    const std::string expectedStart = std::string(kFullTocOk) + kScanning + " Processing ";
    EXPECT_EQ(run.shown.substr(0, expectedStart.size()), expectedStart);
    EXPECT_NE(run.shown.find(" bytes...\r\n\nAlbum Title: \"Greatest Hits\"\r\n\n"),
              std::string::npos)
        << run.shown;
    EXPECT_EQ(run.shown.find("Multi-Session"), std::string::npos);
    const DiscInfo& info = *run.info;
    EXPECT_EQ(info.sessionCount, 1);
    EXPECT_EQ(info.cdTextPresent, 1);
    // Compares pointers, not text: the album title points into info's own CD-TEXT and is valid
    // only as long as info is.
    EXPECT_EQ(run.album, info.cdText.disc[CDTEXT_TITLE]);
    EXPECT_STREQ(info.cdText.disc[CDTEXT_PERFORMER], "The Band");
    // The genre name comes from the code, 23, while the quoted text on the disc is kept apart from
    // it.
    EXPECT_STREQ(info.cdText.genreName, "Rock Music");
    EXPECT_STREQ(info.cdText.genreText, "Grunge");
    EXPECT_STREQ(info.cdText.tracks[0].text[CDTEXT_TITLE], "First");
    EXPECT_STREQ(info.cdText.tracks[0].isrc, "USABC9900001");
    EXPECT_STREQ(info.cdText.tracks[1].text[CDTEXT_TITLE], "Second");
    EXPECT_STREQ(info.cdText.tracks[1].text[CDTEXT_PERFORMER], "Guest");
    // The CD-TEXT read, format 5 in byte 2, is the last command of the step. Bytes 7 and 8 hold
    // the allocation length, 0x0098 or 152 bytes.
    EXPECT_EQ(drive.log().back(), "43 00 05 00 00 00 00 98 00 00");
}

TEST_F(FullTocAndCdText, NoUsableCdText) {
    struct Case {
        const char* name;
        const char* disc;
        bool cdtextError;
        // Missing or failing CD-TEXT still gives 1. The disc with a double-byte block gives 0,
        // though it too leaves no album title and no CD-TEXT marked as present.
        int32_t result;
        // Null where only the start of the output is checked.
        const char* tail;  // after the scanning notice
    } cases[] = {
        {"no CD-TEXT", "audio 1000 audio 1000", false, 1, " Not Found...\r\n\n"},
        {"CD-TEXT command fails", "audio 1000 audio 1000", true, 1,
         "\r\nError: Invalid field in Command Descriptor Block\r\n"},
        {"double-byte second block",
         "title \"Album\" block 1 charset msjis title.1 \"Japanese\" audio 1000 title \"One\" "
         "title.1 \"Ichi\"",
         false, 0, nullptr},
    };
    for (const Case& c : cases) {
        ModelDrive drive(c.disc);
        drive.Attach();
        drive.config().cdtext_error = c.cdtextError;
        SessionStep run(&drive);
        EXPECT_EQ(run.result, c.result) << c.name;
        EXPECT_EQ(run.info->cdTextPresent, 0) << c.name;
        EXPECT_EQ(run.album, nullptr) << c.name;
        EXPECT_EQ(run.shown.find("Album Title"), std::string::npos) << c.name;
        const std::string head = std::string(kFullTocOk) + kScanning;
        EXPECT_EQ(run.shown.substr(0, head.size()), head) << c.name;
        if (c.tail) {
            // Compares all the rest of the output, so any further line would fail the case.
            EXPECT_EQ(run.shown.substr(head.size()), c.tail) << c.name;
        }
    }
}

TEST_F(FullTocAndCdText, CdTextReadErrorIsShownAndTheSessionGoesOn) {
    ModelDrive drive("audio 1000 audio 1000");
    drive.Attach();
    SessionStep run(&drive, [](const uint8_t* cdb, uint8_t*, uint32_t) {
        // Byte 2 of READ TOC is the format: 1 for session information, 2 for the full TOC, 5 for
        // CD-TEXT. The other formats are left to the model.
        return cdb[0] == 0x43 && cdb[2] == 5
                   ? HookReply::Sense(SENSE_MEDIUM_ERROR, ASC_UNRECOVERED_READ_ERROR)
                   : HookReply{};
    });
    // An error in CD-TEXT does not fail the step, unlike one in the full TOC, which gives -1.
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.shown,
              std::string(kFullTocOk) + kScanning + "\r\nError: Unrecovered read error\r\n");
}

TEST_F(FullTocAndCdText, OnePackIsNotFound) {
    ModelDrive drive("audio 1000 audio 1000");
    drive.Attach();
    SessionStep run(&drive, [](const uint8_t* cdb, uint8_t* data, uint32_t) {
        if (cdb[0] != 0x43 || cdb[2] != 5) return HookReply{};
        // A four-byte header and one pack of 18 bytes make 22. The length field does not count its
        // own two bytes, hence 20. The pack is of type 0x80, a title, and carries "Album".
        const uint8_t reply[22] = {0, 20, 0, 0, 0x80, 0, 0, 0, 'A', 'l', 'b', 'u', 'm'};
        std::memcpy(data, reply, sizeof reply);
        // Good ends the command with success and the data written here; an empty HookReply would
        // have the model answer it.
        return HookReply{HookReply::Good};
    });
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.shown, std::string(kFullTocOk) + kScanning + " Not Found...\r\n\n");
    EXPECT_EQ(run.info->cdTextPresent, 0);
    // The text of the lone pack must not show up in the result either.
    EXPECT_STREQ(run.info->cdText.disc[CDTEXT_TITLE], "");
}

TEST_F(FullTocAndCdText, FullTocFailures) {
    struct Case {
        const char* name;
        // The answer to the full TOC read. An illegal request with an invalid field is taken as a
        // sign of non-CD media and gets its own message; other sense is shown by its text. The
        // last case is the first with 0x20 added to the sense key, 0x25 for 0x05, and matches
        // neither.
        HookReply reply;
        const char* shown;
    } cases[] = {
        {"DVD media", HookReply::Sense(SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB),
         "Notice: Reading the full TOC... Failure...\r\n"
         "Error: It appears you may be attempting to use Quillon with non-CD media,\r\n"
         "likely DVD - Quillon is designed for use solely with CD-ROM media\r\n"},
        {"other sense", HookReply::Sense(2, 0x3A, 0),
         "Notice: Reading the full TOC... Failure...\r\nError: Medium not present\r\n"},
        {"sense with a flag bit has no text", HookReply::Sense(0x25, 0x24, 0),
         "Notice: Reading the full TOC... Failure...\r\n"},
    };
    for (const Case& c : cases) {
        ModelDrive drive("audio 1000 audio 1000");
        drive.Attach();
        // Captured by value below, so the hook has a copy of its own.
        const HookReply reply = c.reply;
        SessionStep run(&drive, [reply](const uint8_t* cdb, uint8_t*, uint32_t) {
            return cdb[0] == 0x43 && cdb[2] == 2 ? reply : HookReply{};
        });
        EXPECT_EQ(run.result, -1) << c.name;
        EXPECT_EQ(run.shown, c.shown) << c.name;
        // The ordinary TOC read takes two commands, and the failing full TOC read is the third.
        EXPECT_EQ(drive.log().size(), 3u) << c.name;  // nothing after the full TOC
    }
}

TEST_F(FullTocAndCdText, TwoSessionsPlanEachSessionToItsLeadOut) {
    ModelDrive drive("audio 3000 audio 3000 audio 3000 session audio 2000 audio 2000");
    drive.Attach();
    SessionStep run(&drive);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.shown, std::string(kFullTocOk) +
                             "Notice: A Multi-Session CD was detected with 2 sessions...\r\n" +
                             kScanning + " Not Found...\r\n\n");
    ASSERT_EQ(run.info->sessionCount, 2);
    ASSERT_TRUE(BuildRipTracks(run.info.get(), run.toc, &run.fullToc, nullptr));
    const RipTrack* t = run.info->ripTracks;
    const uint32_t sessionOneLeadout = 9000;  // three tracks of 3000 from LBA 0
    // Track 3 must end at its session's lead-out, not at the start of track 4, or the rip would
    // run into the area between the sessions.
    EXPECT_EQ(t[2].firstLba + t[2].sectors, sessionOneLeadout);
    EXPECT_EQ(t[3].firstLba, EntryLba(run.toc.entries[3]));
    // The model puts 6750 + 4500 + 150 = 11400 sectors between sessions, so track 4 starts well
    // over 11000 past the lead-out.
    EXPECT_GT(t[3].firstLba, sessionOneLeadout + 11000);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(t[i].session, i < 3 ? 1 : 2) << i;
    // Entry 5 follows the entries of the five tracks and is the disc's lead-out, where the last
    // track ends.
    EXPECT_EQ(t[4].firstLba + t[4].sectors, EntryLba(run.toc.entries[5]));
}

TEST_F(FullTocAndCdText, LastSessionStartingWithTheFirstTrackIsNoSecondSession) {
    ModelDrive drive("audio 3000 session audio 2000");
    drive.Attach();
    SessionStep run(&drive, [](const uint8_t* cdb, uint8_t* data, uint32_t) {
        if (cdb[0] != 0x43 || cdb[2] != 1) return HookReply{};
        // Length 10 is two header bytes and one eight-byte descriptor. Bytes 2 and 3 name sessions
        // 1 and 2, so the reply claims two sessions and yet lets the last one start with track 1.
        data[1] = 10;
        data[2] = 1;
        data[3] = 2;
        data[6] = 1;  // first track of the last session: track 1
        return HookReply{HookReply::Good};
    });
    EXPECT_EQ(run.result, 1);
    // The full TOC has two sessions, but a last session that starts with the disc's first track
    // leaves no room for an earlier one, so the count goes back to 1.
    EXPECT_EQ(run.info->sessionCount, 1);
    EXPECT_EQ(run.shown.find("Multi-Session"), std::string::npos);
}

TEST_F(FullTocAndCdText, AFailedSessionInfoReadSaysNothing) {
    // The same bytes, left by a command that failed.
    ModelDrive drive("audio 3000 session audio 2000");
    drive.Attach();
    SessionStep run(&drive, [](const uint8_t* cdb, uint8_t* data, uint32_t) {
        if (cdb[0] != 0x43 || cdb[2] != 1) return HookReply{};
        // Byte 6 decides in the test above. Here the command fails after writing it, so the byte
        // must be ignored and the two sessions of the full TOC must stand.
        data[6] = 1;
        return HookReply::Sense(4, 0x44, 0);
    });
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.info->sessionCount, 2);
}

namespace {

// The quiet session read as the driver runs it on a disc with data: TOC,
// then the sessions, then the plan (data tracks typed as the mode analysis
// would).
struct QuietStep {
    DiscToc toc{};
    FullToc fullToc{};
    std::unique_ptr<DiscInfo> info{new DiscInfo()};
    // Again a value that no test expects.
    uint8_t sessions = 99;
    std::string shown;

    explicit QuietStep(ModelDrive* drive, support::Hook hook = nullptr) {
        ReadTocAsTheDriverDoes(drive->device(), &toc, info.get());
        info->sessionCount = 7;  // settled by the read, whatever it was
        // Covers the tracks only; the lead-out entry behind them gets no type.
        for (uint32_t i = 0; i < info->trackCount; ++i)
            toc.entries[i].trackType = IsDataTrack(toc.entries[i]) ? TRACK_MODE1_2048 : TRACK_AUDIO;
        if (hook) drive->hook(hook);
        StdoutCapture cap;
        sessions = ReadSessionsQuietly(drive->device(), &fullToc, toc.firstTrack, info.get());
        shown = cap.text();
    }
    bool Plan() {
        // The full TOC is handed over only if the read settled on more than one session. After a
        // refused read the count is 1 and the plan must do without it.
        return BuildRipTracks(info.get(), toc, info->sessionCount > 1 ? &fullToc : nullptr,
                              nullptr);
    }
};

// The model's layout: a session's lead-out and the next one's lead-in lie
// between its last sector and the next session's first track, which has a
// pregap of 150 sectors.
constexpr uint32_t kBetweenSessions = 6750 + 4500 + 150;

bool SentCdTextRead(const ModelDrive& drive) {
    // The log holds commands as hex text. Its first eight characters are bytes 0 to 2: the opcode,
    // a zero byte and format 5, which means CD-TEXT.
    for (const std::string& cdb : drive.log())
        if (cdb.compare(0, 8, "43 00 05") == 0) return true;
    return false;
}

}  // namespace

TEST_F(QuietSessions, EveryMultiSessionLayoutIsPlannedSessionBySession) {
    // The track's expected range. On the first disc, session 1 ends after 500 + 400 = 900 sectors,
    // so track 3 starts at 900 + 11400 = 12300. On the third disc the gap counts twice: track 3
    // starts at 300 + 11400 + 200 + 11400 = 23300.
    struct Planned {
        uint8_t session;
        uint32_t first;
        uint32_t sectors;
    };
    struct Case {
        const char* disc;
        uint8_t sessions;
        std::vector<Planned> tracks;
    } cases[] = {
        {"audio 500 audio 400 session mode1 300",
         2,
         {{1, 0, 500}, {1, 500, 400}, {2, 900 + kBetweenSessions, 300}}},
        {"mode1 600 session audio 300", 2, {{1, 0, 600}, {2, 600 + kBetweenSessions, 300}}},
        {"audio 300 session audio 200 session mode1 250",
         3,
         {{1, 0, 300},
          {2, 300 + kBetweenSessions, 200},
          {3, 300 + kBetweenSessions + 200 + kBetweenSessions, 250}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disc);
        ModelDrive drive(c.disc);
        drive.Attach();
        QuietStep run(&drive);
        EXPECT_EQ(run.sessions, c.sessions);
        // The count is both returned and stored in info, and the two must agree.
        EXPECT_EQ(run.info->sessionCount, c.sessions);
        EXPECT_EQ(run.shown, "Notice: A Multi-Session CD was detected with " +
                                 std::to_string(c.sessions) + " sessions...\r\n");
        EXPECT_FALSE(SentCdTextRead(drive));
        ASSERT_TRUE(run.Plan());
        // Asserted because the loop below uses the same index for both lists.
        ASSERT_EQ(run.info->trackCount, c.tracks.size());
        for (size_t i = 0; i < c.tracks.size(); ++i) {
            const RipTrack& t = run.info->ripTracks[i];
            EXPECT_EQ(t.session, c.tracks[i].session) << "track " << i + 1;
            EXPECT_EQ(t.firstLba, c.tracks[i].first) << "track " << i + 1;
            EXPECT_EQ(t.sectors, c.tracks[i].sectors) << "track " << i + 1;
            EXPECT_EQ(t.lastLba, t.firstLba + t.sectors - 1) << "track " << i + 1;
        }
    }
}

TEST_F(QuietSessions, FailedOrSingleSessionReadsLeaveNoTrace) {
    struct Case {
        const char* name;
        const char* disc;
        support::Hook hook;
        // One command means that the step stopped after the full TOC, because it was refused or
        // showed a single session. Two means that session information was asked for as well.
        size_t commands;  // after the two TOC reads
        uint8_t sessions;
        const char* shown;
    } cases[] = {
        {"a single-session disc with data", "mode1 1000 audio 500", nullptr, 1, 1, ""},
        {"the full TOC refused", "audio 500 session mode1 300",
         [](const uint8_t* cdb, uint8_t*, uint32_t) {
             return cdb[0] == 0x43 && cdb[2] == 2
                        ? HookReply::Sense(SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB)
                        : HookReply{};
         },
         1, 1, ""},
        {"the last session starts with the first track", "audio 500 session mode1 300",
         [](const uint8_t* cdb, uint8_t* data, uint32_t) {
             if (cdb[0] != 0x43 || cdb[2] != 1) return HookReply{};
             data[1] = 10;
             data[2] = 1;
             data[3] = 2;
             // The first track of the last session, again track 1, which takes the count back to 1
             // without any notice.
             data[6] = 1;
             return HookReply{HookReply::Good};
         },
         2, 1, ""},
        // Zeroed, the reply names no first track: the full TOC stands.
        {"the session information refused", "audio 500 session mode1 300",
         [](const uint8_t* cdb, uint8_t*, uint32_t) {
             return cdb[0] == 0x43 && cdb[2] == 1
                        ? HookReply::Sense(SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB)
                        : HookReply{};
         },
         2, 2, "Notice: A Multi-Session CD was detected with 2 sessions...\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelDrive drive(c.disc);
        drive.Attach();
        // A code some earlier step left pending stays; the drive's status
        // stays clear.
        con_set_last_error(2);
        // Runs with error 2 pending; reading the sessions must neither clear nor replace it, even
        // when a command is refused.
        QuietStep run(&drive, c.hook);
        EXPECT_EQ(con_last_error(), 2u);
        // Cleared so that the pending code does not leak into the next case or test.
        con_set_last_error(0);
        EXPECT_EQ(run.sessions, c.sessions);
        EXPECT_EQ(run.info->sessionCount, c.sessions);
        EXPECT_EQ(run.shown, c.shown);
        // The sense of a refused command must be gone from the drive's status, or a later step
        // could report it as its own.
        EXPECT_EQ(drive.device().LastStatus().senseKey, 0);
        EXPECT_EQ(drive.device().LastStatus().asc, 0);
        EXPECT_EQ(drive.log().size(), 2 + c.commands);
        EXPECT_FALSE(SentCdTextRead(drive));
        // A disc whose sessions could not be read must still give a plan, as a single session.
        ASSERT_TRUE(run.Plan());
    }
}
