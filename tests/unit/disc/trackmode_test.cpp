/*
 * Checks how the mode of a disc's data tracks is found and how user data is read, against a
 * modelled drive whose commands can be made to fail or to return nothing. A case sets up the drive
 * and perhaps a hook, then Analysis reads the table of contents and runs AnalyzeTrackModes on it.
 * The order of opcodes sent shows the fallbacks: READ HEADER, a raw READ CD, READ(10), a READ CD
 * for user data, and last the volume.
 */
#include "disc/trackmode.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "conlib/console.h"
#include "device/abort_flags.h"
#include "device/scsi.h"
#include "device/scsi_codes.h"
#include "tests/unit/support/capture.h"
#include "tests/unit/support/model_drive.h"
#include "tests/unit/support/stop_flags.h"

namespace {

using support::HookReply;
using support::ModelDrive;
using TrackModes = ::testing::Test;

constexpr uint8_t kReadHeader = 0x44;
constexpr uint8_t kReadCd = 0xBE;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kRawFlags = READ_CD_RAW_FIELDS;

// Raw and user-data reads share opcode 0xBE and differ in the field flags of byte 9. The hooks
// need this to fail the first kind and let the second through; the opcode lists in the tests show
// both as 0xBE.
bool IsRawReadCd(const uint8_t* cdb) { return cdb[0] == kReadCd && cdb[9] == kRawFlags; }

HookReply FailRawReadCd(const uint8_t* cdb, uint8_t*, uint32_t) {
    return IsRawReadCd(cdb) ? HookReply::Sense(SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB)
                            : HookReply{};
}

// Drives that fail READ HEADER and raw READ CD but write over the buffer
// first: what a failed command left must never pass for a mode byte.
HookReply ScribbleAndFail(const uint8_t* cdb, uint8_t* data, uint32_t length) {
    if (cdb[0] != kReadHeader && !IsRawReadCd(cdb)) return HookReply{};
    // 0x44 is no valid mode, so taking one of these bytes for the mode would spoil the expected
    // MODE1/2048.
    std::memset(data, 0x44, length);
    return HookReply::Sense(SENSE_ILLEGAL_REQUEST, ASC_INVALID_OPCODE);
}

// A raw sector of mode `mode` with its sync pattern, or without.
void FillRawSector(uint8_t* data, uint8_t mode, bool sync) {
    // The filler keeps a sector without sync from looking as if it had one. The sync is 12 bytes,
    // 00, ten FF, 00; three address bytes follow, which puts the mode at byte 15.
    std::memset(data, 0x5A, RAW_SECTOR_SIZE);
    if (sync) {
        data[0] = 0;
        std::memset(data + 1, 0xFF, 10);
        data[11] = 0;
    }
    data[15] = mode;
}

HookReply RawSectorWithoutSync(const uint8_t* cdb, uint8_t* data, uint32_t) {
    if (cdb[0] == kReadHeader) return HookReply::Sense(SENSE_ILLEGAL_REQUEST, ASC_INVALID_OPCODE);
    if (!IsRawReadCd(cdb)) return HookReply{};
    // The mode byte says 2 but has no sync in front to vouch for it. The analysis must disregard
    // it and settle on MODE1/2048 through a user-data read.
    FillRawSector(data, 0x02, false);
    return HookReply{HookReply::Good};
}

struct Analysis {
    DiscToc toc{};
    bool ok = false;
    std::string shown;
    std::vector<uint8_t> types;

    Analysis(ModelDrive* drive, bool rawData) {
        const char* listing;
        uint32_t length;
        char refusal[TOC_REASON_MAX];
        // The table has to be read first, as it fills `toc` with the host-order LBAs the analysis
        // works on. The check is an EXPECT because gtest's ASSERT macros cannot be used in a
        // constructor.
        const uint8_t count = ReadToc(drive->device(), &toc, &listing, &length, refusal);
        EXPECT_GT(count, 0);
        // Marks where the analysis begins, so that `sent` leaves out the READ TOC commands.
        const size_t before = drive->log().size();
        con_set_last_error(0);
        {
            StdoutCapture cap;
            ok = AnalyzeTrackModes(drive->reader(), &toc, rawData);
            shown = cap.text();
        }
        for (uint8_t i = 0; i <= count; ++i) types.push_back(toc.entries[i].trackType);
        const std::vector<uint8_t> all = drive->opcodes();
        sent.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    }
    std::vector<uint8_t> sent;  // opcodes of the analysis
};

}  // namespace

TEST_F(TrackModes, AudioOnlyDiscSendsNothing) {
    ModelDrive drive("audio 1000 audio 1000 audio 500");
    drive.Attach();
    Analysis a(&drive, false);
    EXPECT_TRUE(a.ok);
    // Three tracks and the lead-out's entry, which Analysis appends as the last type.
    EXPECT_EQ(a.types, (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_TRUE(a.sent.empty());
}

// Mode 2 gives MODE2/2352 whether or not raw data is asked for, while mode 1 follows `rawData`.
// When no mode can be had, a user-data read that works settles on MODE1/2048. In the case where
// READ(10) moves nothing, the second READ CD in `sent` is that user-data read.
TEST_F(TrackModes, HowTheModeIsFound) {
    struct Case {
        const char* name;
        const char* disc;
        bool rawData;
        bool headerUnsupported;
        bool read10NoData;
        support::Hook hook;
        std::vector<uint8_t> types;  // lead-out entry last
        std::vector<uint8_t> sent;
    } cases[] = {
        {"mode 1 header",
         "audio 500 mode1 1000 audio 500",
         false,
         false,
         false,
         nullptr,
         {TRACK_AUDIO, TRACK_MODE1_2048, TRACK_AUDIO, 0},
         {kReadHeader}},
        {"mode 1 header, raw",
         "audio 500 mode1 1000 audio 500",
         true,
         false,
         false,
         nullptr,
         {TRACK_AUDIO, TRACK_MODE1_2352, TRACK_AUDIO, 0},
         {kReadHeader}},
        {"mode 2 from the raw sector",
         "form1 1000",
         false,
         true,
         false,
         nullptr,
         {TRACK_MODE2_2352, 0},
         {kReadHeader, kReadCd}},
        {"mode 2 from the raw sector, raw",
         "form1 1000",
         true,
         true,
         false,
         nullptr,
         {TRACK_MODE2_2352, 0},
         {kReadHeader, kReadCd}},
        {"mode 1 from the raw sector",
         "mode1 1000",
         true,
         true,
         false,
         nullptr,
         {TRACK_MODE1_2352, 0},
         {kReadHeader, kReadCd}},
        // READ(10) claims success without data: dropped, READ CD delivers.
        {"no mode, user data read",
         "mode1 1000",
         true,
         true,
         true,
         FailRawReadCd,
         {TRACK_MODE1_2048, 0},
         {kReadHeader, kReadCd, kRead10, kReadCd}},
        {"failed commands that scribbled over the buffer",
         "audio 500 mode1 1000",
         false,
         false,
         false,
         ScribbleAndFail,
         {TRACK_AUDIO, TRACK_MODE1_2048, 0},
         {kReadHeader, kReadCd, kRead10}},
        {"a raw sector without sync",
         "mode1 1000",
         true,
         false,
         false,
         RawSectorWithoutSync,
         {TRACK_MODE1_2048, 0},
         {kReadHeader, kReadCd, kRead10}},
    };
    for (const Case& c : cases) {
        ModelDrive drive(c.disc);
        drive.Attach();
        drive.config().unsupported[kReadHeader] = c.headerUnsupported;
        drive.config().read10_nodata = c.read10NoData;
        if (c.hook) drive.hook(c.hook);
        Analysis a(&drive, c.rawData);
        EXPECT_TRUE(a.ok) << c.name << ": " << a.shown;
        // Raw sectors asked for and user data taken: the user is told.
        const bool cooked = c.rawData && a.types[0] == TRACK_MODE1_2048;
        EXPECT_EQ(a.shown, cooked ? "Notice: Data Track 01: the drive gives no raw sectors, its "
                                    "2048-byte user data is ripped\r\n"
                                  : "")
            << c.name;
        EXPECT_EQ(a.types, c.types) << c.name;
        EXPECT_EQ(a.sent, c.sent) << c.name;
    }
}

TEST_F(TrackModes, UserDataMethodsAreSettledForTheRun) {
    ModelDrive drive("mode1 1000");
    drive.Attach();
    drive.config().unsupported[kReadHeader] = true;
    // READ(10) and the user-data READ CD both report success without data, which leaves the
    // volume; that method needs the open handle.
    drive.config().read10_nodata = true;
    drive.config().read_cd_user_nodata = true;
    drive.hook(FailRawReadCd);
    drive.openHandle();
    Analysis a(&drive, false);
    ASSERT_TRUE(a.ok) << a.shown;
    EXPECT_EQ(a.types[0], TRACK_MODE1_2048);
    EXPECT_EQ(a.sent, (std::vector<uint8_t>{kReadHeader, kReadCd, kRead10, kReadCd}));
    EXPECT_EQ(drive.volumeReads(), 1u);
    SectorReader& reader = drive.reader();
    // Success without data makes a method unusable if it has not delivered before.
    EXPECT_FALSE(reader.Methods().usable[READ_METHOD_READ10]);
    EXPECT_FALSE(reader.Methods().usable[READ_METHOD_READ_CD]);
    EXPECT_TRUE(reader.Methods().usable[READ_METHOD_VOLUME]);
    EXPECT_TRUE(reader.Methods().proven[READ_METHOD_VOLUME]);

    // Later reads go straight to the volume.
    const size_t sent = drive.log().size();
    // 27 sectors in one call take one more volume read and no command, as the dropped methods are
    // not tried again.
    ASSERT_TRUE(reader.ReadUserData(16, 27));
    EXPECT_EQ(drive.log().size(), sent);
    EXPECT_EQ(drive.volumeReads(), 2u);
    // Sector 16 of the ISO volume: its primary volume descriptor.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.Data()), 6), std::string("\x01"
                                                                                        "CD001"));
}

TEST_F(TrackModes, ReadUserDataFallbacks) {
    // A failed command keeps the method; a proven one that moves nothing
    // fails that read only, and the next method delivers.
    ModelDrive drive("mode1 1000");
    drive.Attach();
    SectorReader& reader = drive.reader();
    int failures = 1;
    drive.hook([&failures](const uint8_t* cdb, uint8_t*, uint32_t) {
        // Sense 3/11/00, an unrecovered read error, speaks of the disc and not of the method, so
        // it is no ground to drop READ(10).
        if (cdb[0] == kRead10 && failures > 0) {
            --failures;
            return HookReply::Sense(3, 0x11, 0);
        }
        return HookReply{};
    });
    ASSERT_TRUE(reader.ReadUserData(0, 1));
    EXPECT_EQ(drive.opcodes(), (std::vector<uint8_t>{kRead10, kReadCd}));
    EXPECT_TRUE(reader.Methods().usable[READ_METHOD_READ10]);
    EXPECT_FALSE(reader.Methods().proven[READ_METHOD_READ10]);
    EXPECT_TRUE(reader.Methods().proven[READ_METHOD_READ_CD]);

    ASSERT_TRUE(reader.ReadUserData(16, 2));
    EXPECT_TRUE(reader.Methods().proven[READ_METHOD_READ10]);
    drive.config().read10_nodata = true;
    // READ(10) now moves nothing but has been proven by the read before, so it stays usable,
    // unlike in the test above. READ CD fills in for this read.
    ASSERT_TRUE(reader.ReadUserData(17, 1));
    EXPECT_EQ(drive.opcodes(), (std::vector<uint8_t>{kRead10, kReadCd, kRead10, kRead10, kReadCd}));
    EXPECT_TRUE(reader.Methods().usable[READ_METHOD_READ10]);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.Data()) + 1, 5), "CD001");

    // A count of 0 or above SECTORS_PER_READ is refused before a command goes out, so the log
    // stays at 5.
    EXPECT_FALSE(reader.ReadUserData(0, 0));
    EXPECT_FALSE(reader.ReadUserData(0, SECTORS_PER_READ + 1));
    EXPECT_EQ(drive.opcodes().size(), 5u);
}

TEST_F(TrackModes, Failures) {
    struct Case {
        const char* name;
        const char* disc;
        support::Hook hook;
        bool unsupportedReads;
        bool handle;
        const char* shown;
    } cases[] = {
        {"illegal mode", "mode1 1000",
         [](const uint8_t* cdb, uint8_t* data, uint32_t) {
             // The hook is already set when Analysis reads the table of contents, so other
             // commands have to pass.
             if (cdb[0] != kReadHeader) return HookReply{};
             data[0] = 3;
             return HookReply{HookReply::Good};
         },
         false, false, "Error: Data Track 01: Undetectable or illegal mode (Mode: 0x03)\r\n"},
        {"illegal mode in the raw sector", "audio 500 mode1 1000",
         [](const uint8_t* cdb, uint8_t* data, uint32_t) {
             if (cdb[0] == kReadHeader)
                 return HookReply::Sense(SENSE_ILLEGAL_REQUEST, ASC_INVALID_OPCODE);
             if (!IsRawReadCd(cdb)) return HookReply{};
             // With the sync in place the mode byte is believed, and its full value 0xE2 is
             // reported.
             FillRawSector(data, 0xE2, true);
             return HookReply{HookReply::Good};
         },
         false, false, "Error: Data Track 02: Undetectable or illegal mode (Mode: 0xE2)\r\n"},
        {"no read works", "audio 500 mode1 1000", nullptr, true, false,
         "Error: Data Track 02: Invalid Command operation code\r\n"},
        {"no read works, the volume read neither", "audio 500 mode1 1000", nullptr, true, true,
         nullptr},
    };
    for (const Case& c : cases) {
        ModelDrive drive(c.disc);
        drive.Attach();
        if (c.hook) drive.hook(c.hook);
        if (c.unsupportedReads) {
            drive.config().unsupported[kReadHeader] = true;
            drive.config().unsupported[kReadCd] = true;
            drive.config().unsupported[kRead10] = true;
        }
        if (c.handle) drive.openHandle(false);
        Analysis a(&drive, false);
        EXPECT_FALSE(a.ok) << c.name;
        if (c.shown) {
            EXPECT_EQ(a.shown, c.shown) << c.name;
        } else {
            // Once the volume read is the last to fail, just the 22-character prefix is compared
            // and the reason after it is left open.
            EXPECT_EQ(a.shown.substr(0, 22), "Error: Data Track 02: ") << c.name;
        }
        if (c.handle) {
            EXPECT_EQ(drive.volumeReads(), 1u) << c.name;
        }
    }
}

TEST_F(TrackModes, AbortRequestEndsBeforeAnyCommand) {
    // AbortRequested is a global, so a 1 left in it would carry over into later tests.
    StopFlagsGuard stopFlags;
    ModelDrive drive("mode1 1000 audio 500");
    drive.Attach();
    const char* listing;
    uint32_t length;
    DiscToc toc;
    char refusal[TOC_REASON_MAX];
    ASSERT_EQ(ReadToc(drive.device(), &toc, &listing, &length, refusal), 2);
    const size_t sent = drive.log().size();
    // Set after the table is read, so that a data track is there to analyse and the abort is what
    // holds the commands back.
    AbortRequested = 1;
    EXPECT_FALSE(AnalyzeTrackModes(drive.reader(), &toc, false));
    EXPECT_EQ(drive.log().size(), sent);
}
