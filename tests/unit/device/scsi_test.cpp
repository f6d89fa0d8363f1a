/*
 * Tests how a Drive turns a CDB into a native request, what it keeps of the outcome, and how it
 * opens, closes and aligns itself. The NativeSend tests go through the fake device: NewCdb
 * prepares the command, Send or ReadIntoBuffer issues it, and LastStatus holds the result. The
 * Drives tests put their own function table under DeviceAccess; its functions record calls in
 * globals that the fixture's constructor resets. Drives are built at chosen addresses there,
 * because alignment depends on where the data buffer lies.
 */
#include "device/scsi.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "conlib/startup.h"
#include "device/drive.h"
#include "device/native.h"
#include "device/status.h"
#include "tests/unit/device/fake_native.h"
#include "tests/unit/support/console_as.h"

namespace {

class NativeSend : public ::testing::Test {
protected:
    fake::Device dev;
    Drive& drive = dev.drive;
};

uint8_t buffer[64];

}  // namespace

// Send derives the direction: length 0 means no data and a null buffer, even though a buffer is
// passed; otherwise 0x55 goes out and the other opcodes here come in. ReadIntoBuffer is data-in
// even for 0x55 and cuts the length to SECTOR_READ_BYTES.
TEST_F(NativeSend, DirectionFollowsOpcodeAndLength) {
    struct Case {
        uint8_t opcode;
        uint32_t length;
        bool sectorRead;  // ReadIntoBuffer instead of Send
        uint8_t dataIn;
        uint32_t sentLength;
        enum { None, Buffer, DriveData } sentBuffer;
    } cases[] = {
        {0x55, 20, false, SCSI_IOCTL_DATA_OUT, 20, Case::Buffer},
        {0x5A, 20, false, SCSI_IOCTL_DATA_IN, 20, Case::Buffer},
        {0x00, 20, false, SCSI_IOCTL_DATA_IN, 20, Case::Buffer},
        {0x55, 0, false, SCSI_IOCTL_DATA_UNSPECIFIED, 0, Case::None},
        {0x12, 0, false, SCSI_IOCTL_DATA_UNSPECIFIED, 0, Case::None},
        // A sector read asks for what its CDB asks for, data-in whatever
        // the opcode, into the drive's own buffer and never past it.
        {0x55, 2048, true, SCSI_IOCTL_DATA_IN, 2048, Case::DriveData},
        {0x28, 27 * 2048, true, SCSI_IOCTL_DATA_IN, 27 * 2048, Case::DriveData},
        {0xBE, 2352, true, SCSI_IOCTL_DATA_IN, 2352, Case::DriveData},
        {0xBE, SECTOR_READ_BYTES + 1, true, SCSI_IOCTL_DATA_IN, SECTOR_READ_BYTES, Case::DriveData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.opcode) << " length " << c.length
                                        << (c.sectorRead ? " sector read" : ""));
        fake::Fake().log.clear();
        // The CDB length is the 10 given here, not one worked out from the opcode, so 10 is
        // expected below even for 0x00 and 0x12.
        drive.NewCdb(10)[0] = c.opcode;
        EXPECT_TRUE(c.sectorRead ? drive.ReadIntoBuffer(c.length) : drive.Send(buffer, c.length));
        std::vector<fake::Request> sent = fake::Requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].dataIn, c.dataIn);
        EXPECT_EQ(sent[0].length, c.sentLength);
        const void* expected = c.sentBuffer == Case::Buffer      ? buffer
                               : c.sentBuffer == Case::DriveData ? drive.Data()
                                                                 : nullptr;
        EXPECT_EQ(sent[0].buffer, expected);
        EXPECT_EQ(sent[0].senseInfoLength, 20);
        EXPECT_EQ(sent[0].timeOut, 15u);
        EXPECT_EQ(sent[0].cdbLength, 10);
    }
}

// A moved count is believed only from 1 up to the 4096 asked for. 16 is kept, while 0 and 70000
// are both taken as the full 4096.
TEST_F(NativeSend, WhatMovedAndTheStatusAreKept) {
    struct Case {
        const char* name;
        fake::Reply reply;
        uint32_t moved;
        uint8_t status;
    };
    fake::Reply busy;
    busy.status = 8;
    fake::Reply shortMove;
    shortMove.moved = 16;  // what one controller does with GOOD
    fake::Reply zero;
    zero.moved = 0;  // "not told": also what writes a residual of 0 back
    fake::Reply more;
    more.moved = 70000;
    fake::Reply callFails;
    callFails.callFails = true;
    callFails.osError = 5;
    const Case cases[] = {
        {"untouched", fake::Reply(), 4096, 0},
        {"short", shortMove, 16, 0},
        {"zero", zero, 4096, 0},
        {"more than asked", more, 4096, 0},
        {"check", fake::Sense(3, 0x11, 0), 4096, 2},
        {"busy", busy, 4096, 8},
        {"call fails", callFails, 4096, 0},
    };
    // The order matters: the failed call comes after BUSY, so its status of 0 shows that the
    // earlier 8 was not carried over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::Fake().replies.push_back(c.reply);
        drive.NewCdb(10)[0] = 0x28;
        drive.ReadIntoBuffer(4096);
        EXPECT_EQ(drive.LastStatus().transferred, c.moved);
        EXPECT_EQ(drive.LastStatus().scsiStatus, c.status);
    }
}

// The system finds the sense area by its offset from the start of the record, while Length covers
// the pass-through structure alone.
TEST_F(NativeSend, RecordLayoutTellsTheSystemWhereTheSenseIs) {
    fake::Fake().responder = [](NativeScsiRecord* record, uint32_t*) {
        const ScsiPassThroughDirect& p = record->sptd;
        EXPECT_EQ(p.Length, sizeof(ScsiPassThroughDirect));
        EXPECT_EQ(reinterpret_cast<uint8_t*>(record) + p.SenseInfoOffset, record->sense);
        EXPECT_EQ(p.PathId | p.TargetId | p.Lun, 0);
        return true;
    };
    drive.NewCdb(6);
    EXPECT_TRUE(drive.Send(nullptr, 0));
    // Proves that the responder ran; its expectations would otherwise be skipped unnoticed.
    EXPECT_EQ(fake::Requests().size(), 1u);
}

namespace {

// The reasons a Status keeps, in the order the cases list them.
struct Reasons {
    uint8_t senseKey, asc, ascq;
    uint32_t osError;
    uint8_t aspiStatus, undelivered;
};

void Record(const Reasons& r, Status& s) {
    s.senseKey = r.senseKey;
    s.asc = r.asc;
    s.ascq = r.ascq;
    s.osError = r.osError;
    s.aspiStatus = r.aspiStatus;
    s.undelivered = r.undelivered;
}

}  // namespace

// Each kind of failure overwrites only its own fields, and the values in earlier show what was
// left alone. A non-zero status takes the three sense fields and ignores the call's error, so 1117
// is not recorded. Without a status only the system error is stored. BUSY comes last and repeats
// 3/11/05, the sense bytes that the check condition two cases before it left in the record.
TEST_F(NativeSend, FailuresRecordWhatTheyProduce) {
    struct Case {
        const char* name;
        fake::Reply reply;
        bool ok;
        Reasons after;
    };
    fake::Reply busy;
    busy.status = 8;  // BUSY: no sense data
    fake::Reply checkAndCallFails = fake::Sense(3, 0x11, 0x05);
    checkAndCallFails.callFails = true;
    checkAndCallFails.osError = 1117;
    fake::Reply callFails;
    callFails.callFails = true;
    callFails.osError = 121;
    const Reasons earlier = {0, 0x99, 0x98, 0, 0x04, 0};
    const Case cases[] = {
        {"success touches nothing", fake::Reply(), true, earlier},
        {"check condition", fake::Sense(5, 0x24, 0x00), false, {5, 0x24, 0x00, 0, 0x04, 0}},
        {"flag bit kept in the key",
         fake::Sense(0x23, 0x11, 0x00),
         false,
         {0x23, 0x11, 0x00, 0, 0x04, 0}},
        // A status counts whatever the call returned.
        {"status with a failed call", checkAndCallFails, false, {3, 0x11, 0x05, 0, 0x04, 0}},
        {"call fails without status", callFails, false, {0, 0x99, 0x98, 121, 0x04, 0}},
        // The sense area is never cleared: BUSY shows the last sense bytes.
        {"busy", busy, false, {3, 0x11, 0x05, 0, 0x04, 0}},
    };
    // Leave known sense bytes in the record first.
    fake::Fake().replies.push_back(fake::Sense(3, 0x11, 0x05));
    drive.NewCdb(6);
    drive.Send(nullptr, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A reference to the drive's own status, so Record writes into it and the checks below see
        // what Send changed.
        Status& status = drive.LastStatus();
        Record(earlier, status);
        fake::Fake().replies.push_back(c.reply);
        drive.NewCdb(6);
        EXPECT_EQ(drive.Send(nullptr, 0), c.ok);
        EXPECT_EQ(status.senseKey, c.after.senseKey);
        EXPECT_EQ(status.asc, c.after.asc);
        EXPECT_EQ(status.ascq, c.after.ascq);
        EXPECT_EQ(status.osError, c.after.osError);
        EXPECT_EQ(status.aspiStatus, c.after.aspiStatus);
        EXPECT_EQ(status.undelivered, c.after.undelivered);
    }
}

// The responder leaves the record's status as it finds it, so the 0 expected below requires Send
// to clear the previous 2 before the call. The kept Status is reset too, so that sense key 5
// cannot linger there.
TEST_F(NativeSend, OldStatusIsNotReadAsANewOne) {
    // The call fails before the device answered: the status of the previous
    // command must not turn it into a CHECK CONDITION.
    fake::Fake().replies.push_back(fake::Sense(5, 0x20, 0x00));
    drive.NewCdb(6);
    EXPECT_FALSE(drive.Send(nullptr, 0));
    drive.LastStatus() = Status{};
    fake::Fake().responder = [](NativeScsiRecord*, uint32_t* osError) {
        *osError = 6;
        return false;
    };
    drive.NewCdb(6);
    EXPECT_FALSE(drive.Send(nullptr, 0));
    EXPECT_EQ(drive.LastStatus().senseKey, 0);
    EXPECT_EQ(drive.LastStatus().scsiStatus, 0);
    EXPECT_EQ(drive.LastStatus().osError, 6u);
}

// The same storage is handed out again, and 16 bytes are cleared even though a 6-byte command is
// asked for.
TEST_F(NativeSend, NewCdbZeroesAllSixteenBytes) {
    uint8_t* cdb = drive.NewCdb(12);
    std::memset(cdb, 0xAB, 16);
    cdb = drive.NewCdb(6);
    EXPECT_EQ(cdb, drive.Request().cdb);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(cdb[i], 0) << i;
    EXPECT_EQ(drive.Request().cdbLength, 6);
}

// --- alignment, opening and addressing ----------------------------------

namespace {

// The function table holds plain function pointers, which cannot carry state, so the tests steer
// and observe the functions below through globals.
uint32_t g_mask;
bool g_maskKnown;
bool AlignmentMask(DriveHandle, uint32_t* mask) {
    *mask = g_mask;
    return g_maskKnown;
}

struct OpenCall {
    char letter;
    NativeAccess access;
};
std::vector<OpenCall> g_opens;
std::vector<DriveHandle> g_openResults;  // per call; DRIVE_INVALID once they run out
std::vector<DriveHandle> g_closed;

// The number of calls logged so far picks the result, so g_opens has to be cleared whenever a new
// list of results is set.
DriveHandle Open(char letter, NativeAccess access) {
    g_opens.push_back({letter, access});
    size_t n = g_opens.size() - 1;
    return n < g_openResults.size() ? g_openResults[n] : DRIVE_INVALID;
}
void Close(DriveHandle handle) { g_closed.push_back(handle); }

// The null entries are operations these tests do not use; a test that sends commands through this
// table would have to fill them.
const NativeOps kOps = {Open, Close, nullptr, AlignmentMask, nullptr, nullptr, nullptr};

// A drive built where its data buffer starts `start` bytes past a 512-byte
// boundary. The buffer sits at the drive's own alignment within it, so a
// start that is a multiple of that alignment can be had.
class PlacedDrive {
public:
    // A first drive is built at the boundary just to measure how far into the object Data() lies.
    // The real one is then shifted to make up the difference: with a lead of 40 and a start of 8
    // it goes to (8 + 512 - 40) % 512 = 480, and 480 + 40 = 520 is 8 past a boundary. Both shifts
    // stay below 512, so 1024 spare bytes are enough.
    PlacedDrive(Transport& transport, size_t start) : storage_(sizeof(Drive) + 1024) {
        uintptr_t raw = reinterpret_cast<uintptr_t>(storage_.data());
        base_ = storage_.data() + (512 - raw % 512) % 512;
        Drive* probe = new (base_) Drive(transport);
        const size_t lead = static_cast<size_t>(probe->Data() - base_);
        probe->~Drive();
        drive_ = new (base_ + (start + 512 - lead % 512) % 512) Drive(transport);
    }
    // Placement new needs an explicit destructor call, made here while storage_ still exists.
    ~PlacedDrive() { drive_->~Drive(); }
    PlacedDrive(const PlacedDrive&) = delete;
    PlacedDrive& operator=(const PlacedDrive&) = delete;

    Drive& drive() { return *drive_; }
    // Where Data() is, counted from the 512-byte boundary.
    size_t offset() const { return static_cast<size_t>(drive_->Data() - base_) % 512; }

private:
    std::vector<uint8_t> storage_;
    uint8_t* base_;
    Drive* drive_;
};

class Drives : public ::testing::Test {
protected:
    Drives() : access(&kOps) {
        g_opens.clear();
        g_openResults.clear();
        g_closed.clear();
        g_mask = 0;
        g_maskKnown = true;
    }

    ConsoleAs console_;  // the cases set the system they run on
    DeviceAccess access;
};

}  // namespace

// The buffer moves up only if its address has bits of the mask set: 40 & 31 is 8, so it goes to
// 64, while 40 & 7 is 0 and it stays. DataRoom shrinks by the same distance, 504 bytes for a start
// of 8 and mask 511.
TEST_F(Drives, AlignmentMoves) {
    struct Case {
        size_t start;  // offset of Data() past a 512-byte boundary
        uint32_t mask;
        bool known;
        size_t expected;
    } cases[] = {
        // Low bits set: on to the next multiple of the mask plus one.
        {0, 0, true, 0},
        {8, 0, true, 8},
        {8, 15, true, 16},
        {16, 15, true, 16},
        {40, 31, true, 64},
        {8, 511, true, 512},
        {40, 7, true, 40},
        // Masks of 512 and more are not alignments; nor is an unknown one.
        {8, 512, true, 8},
        {8, 1023, true, 8},
        {8, 511, false, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " mask " << c.mask);
        PlacedDrive placed(access.Native(), c.start);
        Drive& drive = placed.drive();
        ASSERT_EQ(placed.offset(), c.start);
        g_mask = c.mask;
        g_maskKnown = c.known;
        // Adopt gives the drive a handle without opening anything; with no handle AlignBuffer
        // would not move the buffer.
        drive.Adopt(0, 0x77);
        const uint8_t* before = drive.Data();
        drive.AlignBuffer();
        EXPECT_EQ(drive.Data(), before + (c.expected - c.start));
        EXPECT_EQ(drive.DataRoom(), SECTOR_BUFFER_SIZE - (c.expected - c.start));
    }
}

// From 8 the move to 512 is 504 bytes. Repeating it, or asking for a weaker alignment, changes
// nothing, so pointers into the aligned buffer stay good.
TEST_F(Drives, AlignmentOnlyMovesForward) {
    PlacedDrive placed(access.Native(), 8);
    Drive& drive = placed.drive();
    ASSERT_EQ(placed.offset(), 8u);
    const uint8_t* start = drive.Data();
    drive.Adopt(0, 0x77);
    g_mask = 511;
    drive.AlignBuffer();
    const uint8_t* aligned = drive.Data();
    EXPECT_EQ(aligned, start + 504);
    drive.AlignBuffer();
    g_mask = 3;
    drive.AlignBuffer();
    EXPECT_EQ(drive.Data(), aligned);
    // Room for a whole read after the largest move.
    EXPECT_GE(drive.DataRoom(), SECTOR_READ_BYTES);
}

// Mask 15 would move a start of 8 to 16, so an unchanged Data() shows that both no-handle values
// are recognised.
TEST_F(Drives, AlignmentNeedsAnOpenDrive) {
    g_mask = 15;
    for (DriveHandle h : {DRIVE_NONE, DRIVE_INVALID}) {
        PlacedDrive placed(access.Native(), 8);
        Drive& drive = placed.drive();
        ASSERT_EQ(placed.offset(), 8u);
        const uint8_t* start = drive.Data();
        drive.Adopt(0, h);
        drive.AlignBuffer();
        EXPECT_EQ(drive.Data(), start);
    }
}

// Read and write access is asked for on NT from version 5, on an NT 4 server with exactly service
// pack 4, and outside NT. The other NT cases ask for read only. The fake's first result succeeds,
// so one open call per case is expected.
TEST_F(Drives, OpenAccessByWindowsVersion) {
    struct Case {
        uint8_t isNt, major, server, sp;
        NativeAccess access;
    } cases[] = {
        {1, 5, 0, 0, NATIVE_READ_WRITE}, {1, 10, 0, 0, NATIVE_READ_WRITE},
        {1, 4, 0, 6, NATIVE_READ},       {1, 3, 0, 0, NATIVE_READ},
        {1, 4, 1, 4, NATIVE_READ_WRITE},  // NT 4 server, service pack 4
        {1, 4, 1, 5, NATIVE_READ},       {1, 4, 0, 4, NATIVE_READ},
        {0, 4, 0, 0, NATIVE_READ_WRITE},  // the 9x family
    };
    Drive drive(access.Native());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.isNt) << " " << int(c.major) << " "
                                        << int(c.server) << " " << int(c.sp));
        g_con.is_nt = c.isNt;
        g_con.os_major = c.major;
        g_con.is_server = c.server;
        g_con.sp_major = c.sp;
        g_opens.clear();
        g_openResults = {0x42};
        EXPECT_TRUE(drive.Open('E'));
        EXPECT_EQ(drive.Place().handle, 0x42);
        EXPECT_EQ(drive.Place().letter, 'E');
        ASSERT_EQ(g_opens.size(), 1u);
        EXPECT_EQ(g_opens[0].letter, 'E');
        EXPECT_EQ(g_opens[0].access, c.access);
    }
}

// If the first open fails, a second one without access rights is tried, and its handle is used. If
// both fail, the drive ends with DRIVE_NONE, not with DRIVE_INVALID or the earlier 0x43.
TEST_F(Drives, OpenFallsBackToNoAccess) {
    g_con.is_nt = 1;
    g_con.os_major = 10;
    Drive drive(access.Native());
    g_openResults = {DRIVE_INVALID, 0x43};
    EXPECT_TRUE(drive.Open('F'));
    EXPECT_EQ(drive.Place().handle, 0x43);
    ASSERT_EQ(g_opens.size(), 2u);
    EXPECT_EQ(g_opens[1].access, NATIVE_NO_ACCESS);

    g_opens.clear();
    g_openResults.clear();
    EXPECT_FALSE(drive.Open('F'));
    EXPECT_FALSE(drive.HandleOpen());
    EXPECT_EQ(drive.Place().handle, DRIVE_NONE);
    EXPECT_EQ(g_opens.size(), 2u);
}

TEST_F(Drives, OpenNative) {
    g_con.is_nt = 1;
    g_con.os_major = 10;
    ASSERT_EQ(access.Session().Kind(), TRANSPORT_NATIVE);
    PlacedDrive placed(access.Session(), 8);
    Drive& drive = placed.drive();
    ASSERT_EQ(placed.offset(), 8u);
    EXPECT_EQ(drive.Kind(), TRANSPORT_NATIVE);
    drive.Adopt('F', 0x10);
    g_openResults = {0x20};
    // Set after the drive was placed at 8, so the move to 16 seen below must be made by Open
    // itself.
    g_mask = 15;
    const uint8_t* before = drive.Data();
    EXPECT_TRUE(drive.Open('G'));
    EXPECT_EQ(drive.Place().handle, 0x20);
    EXPECT_EQ(drive.Place().letter, 'G');
    EXPECT_EQ(g_closed, std::vector<DriveHandle>{0x10});  // the previous drive
    EXPECT_EQ(drive.Data(), before + 8);                  // aligned for the new one

    g_opens.clear();
    g_openResults.clear();
    // The old drive is closed even though the new one cannot be opened, so a failed Open leaves no
    // drive in use.
    EXPECT_FALSE(drive.Open('H'));
    EXPECT_EQ(drive.Place().handle, DRIVE_NONE);
    EXPECT_EQ(g_closed, (std::vector<DriveHandle>{0x10, 0x20}));
}

// A handle must reach the native close once: the second Close finds DRIVE_NONE, and DRIVE_INVALID
// is dropped without a call. Stop does not take the close function away, since 0x31 is still
// closed after it.
TEST_F(Drives, CloseAndStopAreSafeToRepeat) {
    {
        Drive drive(access.Native());
        drive.Adopt(0, 0x30);
        drive.Close();
        drive.Close();
        EXPECT_EQ(drive.Place().handle, DRIVE_NONE);
        drive.Adopt(0, DRIVE_INVALID);
        access.Stop();
        access.Stop();
        drive.Close();
        EXPECT_EQ(drive.Place().handle, DRIVE_NONE);
        EXPECT_EQ(g_closed, std::vector<DriveHandle>{0x30});
        EXPECT_EQ(drive.Kind(), TRANSPORT_NATIVE);
        // A drive that goes away closes what it holds.
        drive.Adopt(0, 0x31);
    }
    // Checked outside the block, because the drive's destructor has to run first.
    EXPECT_EQ(g_closed, (std::vector<DriveHandle>{0x30, 0x31}));
}
