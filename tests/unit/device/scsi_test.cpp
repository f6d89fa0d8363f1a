/*
 * Checks how SCSI commands reach the native pass-through call and how drives are opened, aligned
 * and closed, with no real device behind them. The first group of tests sends commands to a fake
 * that logs requests and plays back queued replies or runs a responder. The second installs a
 * small table of native operations whose results come from globals. In both, the code under test
 * keeps its state in process-wide variables such as deviceError, driveHandle and sectorData, so
 * each fixture starts from FreshProcess and takes its bindings down afterwards. A command is built
 * with NewCdb first and then sent, because the send functions take the CDB from shared state.
 */
#include "device/scsi.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "conlib/startup.h"
#include "device/device_error.h"
#include "device/native.h"
#include "tests/unit/device/fake_native.h"
#include "tests/unit/support/process_state.h"

namespace {

class NativeSend : public FreshProcess {
protected:
    void SetUp() override { fake::Bind(); }
    void TearDown() override { fake::Unbind(); }
};

// Serves mainly as an address to compare with the logged one; the largest transfer given to it is
// 20 bytes.
uint8_t buffer[64];

}  // namespace

// For SendCdb the direction depends on opcode and length together: 0x55 with 20 bytes goes out,
// 0x5A with 20 comes in, and a length of 0 makes either kind unspecified.
TEST_F(NativeSend, DirectionFollowsOpcodeAndLength) {
    struct Case {
        uint8_t opcode;
        uint32_t length;
        bool sectorRead;  // ReadIntoSectorBuffer instead of SendCdb
        uint8_t dataIn;
        // Differs from length only in the last row, where SECTOR_READ_BYTES + 1 is cut to
        // SECTOR_READ_BYTES.
        uint32_t sentLength;
        // Compared by address. With length 0 the request must carry a null pointer even though
        // SendCdb was handed a real buffer.
        const void* sentBuffer;
    } cases[] = {
        {0x55, 20, false, SCSI_IOCTL_DATA_OUT, 20, buffer},
        {0x5A, 20, false, SCSI_IOCTL_DATA_IN, 20, buffer},
        {0x00, 20, false, SCSI_IOCTL_DATA_IN, 20, buffer},
        {0x55, 0, false, SCSI_IOCTL_DATA_UNSPECIFIED, 0, nullptr},
        {0x12, 0, false, SCSI_IOCTL_DATA_UNSPECIFIED, 0, nullptr},
        // A sector read asks for what its CDB asks for, data-in whatever
        // the opcode, and never past the buffer.
        {0x55, 2048, true, SCSI_IOCTL_DATA_IN, 2048, SectorBuffer},
        {0x28, 27 * 2048, true, SCSI_IOCTL_DATA_IN, 27 * 2048, SectorBuffer},
        {0xBE, 2352, true, SCSI_IOCTL_DATA_IN, 2352, SectorBuffer},
        {0xBE, SECTOR_READ_BYTES + 1, true, SCSI_IOCTL_DATA_IN, SECTOR_READ_BYTES, SectorBuffer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.opcode) << " length " << c.length
                                        << (c.sectorRead ? " sector read" : ""));
        // Without this the log would still hold the earlier rows' requests, and the check for
        // exactly one request would fail from the second row on.
        fake::Fake().log.clear();
        NewCdb(10)[0] = c.opcode;
        EXPECT_TRUE(c.sectorRead ? ReadIntoSectorBuffer(c.length) : SendCdb(buffer, c.length));
        std::vector<fake::Request> sent = fake::Requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].dataIn, c.dataIn);
        EXPECT_EQ(sent[0].length, c.sentLength);
        EXPECT_EQ(sent[0].buffer, c.sentBuffer);
        // These three hold for each row, whatever the direction; the CDB length is the 10 passed
        // to NewCdb.
        EXPECT_EQ(sent[0].senseInfoLength, 20);
        EXPECT_EQ(sent[0].timeOut, 15u);
        EXPECT_EQ(sent[0].cdbLength, 10);
    }
}

// A moved count is believed only between 1 and the length asked for. With 4096 asked, 16 is kept,
// while 0 and 70000 both become 4096. The count also stays 4096 when the command fails, since
// success and bytes moved are recorded separately.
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::Fake().replies.push_back(c.reply);
        NewCdb(10)[0] = 0x28;
        // The result is ignored because some rows are meant to fail; only the recorded count and
        // status matter here.
        ReadIntoSectorBuffer(4096);
        EXPECT_EQ(LastDataTransferred(), c.moved);
        EXPECT_EQ(LastScsiStatus(), c.status);
    }
}

TEST_F(NativeSend, RecordLayoutTellsTheSystemWhereTheSenseIs) {
    // Runs during the send, while the record is filled in, so the layout can be checked at its
    // real address. The sense offset counts from the start of the whole record, not from the end
    // of the pass-through part.
    fake::Fake().responder = [](NativeScsiRecord* record, uint32_t*) {
        const ScsiPassThroughDirect& p = record->sptd;
        EXPECT_EQ(p.Length, sizeof(ScsiPassThroughDirect));
        EXPECT_EQ(reinterpret_cast<uint8_t*>(record) + p.SenseInfoOffset, record->sense);
        EXPECT_EQ(p.PathId | p.TargetId | p.Lun, 0);
        return true;
    };
    NewCdb(6);
    EXPECT_TRUE(SendCdb(nullptr, 0));
    EXPECT_EQ(fake::Requests().size(), 1u);
}

// A failure overwrites only the fields it has news for. A nonzero status replaces the three sense
// fields and leaves osError at 0, even with a failed call reporting 1117. A failed call without
// status sets osError alone, so 0x99 and 0x98 survive.
TEST_F(NativeSend, FailuresRecordWhatTheyProduce) {
    struct Case {
        const char* name;
        fake::Reply reply;
        bool ok;
        DeviceError after;
    };
    fake::Reply busy;
    busy.status = 8;  // BUSY: no sense data
    fake::Reply checkAndCallFails = fake::Sense(3, 0x11, 0x05);
    checkAndCallFails.callFails = true;
    checkAndCallFails.osError = 1117;
    fake::Reply callFails;
    callFails.callFails = true;
    callFails.osError = 121;
    // Values that no reply below produces for these fields, so a field left alone can be told from
    // one written with zero.
    const DeviceError earlier = {0, 0x99, 0x98, 0, 0x04, 0};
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
    NewCdb(6);
    SendCdb(nullptr, 0);
    // Row order matters. The sense bytes expected for BUSY, 3/11/05, are those of the "status with
    // a failed call" row, since the row between them brings no sense. A new row with other sense
    // data placed between them would change what BUSY shows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restored for each row, as a send leaves the fields it does not set at their old values.
        deviceError = earlier;
        fake::Fake().replies.push_back(c.reply);
        NewCdb(6);
        EXPECT_EQ(SendCdb(nullptr, 0), c.ok);
        EXPECT_EQ(deviceError.senseKey, c.after.senseKey);
        EXPECT_EQ(deviceError.asc, c.after.asc);
        EXPECT_EQ(deviceError.ascq, c.after.ascq);
        EXPECT_EQ(deviceError.osError, c.after.osError);
        EXPECT_EQ(deviceError.aspiStatus, c.after.aspiStatus);
    }
}

TEST_F(NativeSend, OldStatusIsNotReadAsANewOne) {
    // The call fails before the device answered: the status of the previous
    // command must not turn it into a CHECK CONDITION.
    fake::Fake().replies.push_back(fake::Sense(5, 0x20, 0x00));
    NewCdb(6);
    EXPECT_FALSE(SendCdb(nullptr, 0));
    // The first command left sense key 5 here; clearing it means a nonzero key after the second
    // send can only come from that send.
    deviceError = DeviceError{};
    // Leaves the record untouched and reports only an OS error, so any status seen after the call
    // is one that was in the record before it.
    fake::Fake().responder = [](NativeScsiRecord*, uint32_t* osError) {
        *osError = 6;
        return false;
    };
    NewCdb(6);
    EXPECT_FALSE(SendCdb(nullptr, 0));
    EXPECT_EQ(deviceError.senseKey, 0);
    EXPECT_EQ(deviceError.osError, 6u);
}

TEST_F(NativeSend, NewCdbZeroesAllSixteenBytes) {
    uint8_t* cdb = NewCdb(12);
    // Dirties the bytes past the 12 in use too, so the next check shows that NewCdb(6) clears the
    // full 16 and not just its own 6.
    std::memset(cdb, 0xAB, 16);
    cdb = NewCdb(6);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(cdb[i], 0) << i;
    EXPECT_EQ(*ActiveRequest().cdbLength, 6);
}

// --- alignment, opening and addressing ----------------------------------

namespace {

// The operations table holds plain function pointers, which cannot carry state, so the fakes read
// their answers from globals and log into them.
uint32_t g_mask;
bool g_maskKnown;
// Writes the mask even when it returns false. The row with mask 511 and known false therefore
// shows that the return value is obeyed, not just the mask.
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

DriveHandle Open(char letter, NativeAccess access) {
    g_opens.push_back({letter, access});
    // The call is logged first, so its index is the new size less one. Clearing g_opens also
    // restarts the results from the first entry.
    size_t n = g_opens.size() - 1;
    return n < g_openResults.size() ? g_openResults[n] : DRIVE_INVALID;
}
void Close(DriveHandle handle) { g_closed.push_back(handle); }

class Drives : public FreshProcess {
protected:
    void SetUp() override {
        // Static because its address is handed over here and used later, when the test body runs.
        static const NativeOps ops = {Open,    Close,   nullptr, AlignmentMask,
                                      nullptr, nullptr, nullptr};
        SetNativeOps(&ops);
        g_opens.clear();
        g_openResults.clear();
        g_closed.clear();
        g_mask = 0;
        g_maskKnown = true;
    }
    void TearDown() override { ResetProcessState(); }
};

}  // namespace

// The mask is the alignment less one, and a pointer moves up to the next multiple: start 5 with
// mask 1 gives 6. Masks above 511 are ignored, so 512 and 1023 leave start 1 where it is.
TEST_F(Drives, AlignmentMoves) {
    struct Case {
        size_t start;  // offset of sectorData into SectorBuffer
        uint32_t mask;
        bool known;
        size_t expected;
    } cases[] = {
        {0, 0, true, 0},
        {1, 0, true, 1},
        {2, 3, true, 4},  // low bits 1 and 0 -> next
                          // multiple of 4
        {4, 3, true, 4},
        {1, 511, true, 512},
        {1, 512, true, 1},
        {1, 1023, true, 1},
        {1, 511, false, 1},  // the adapter could not say
        {5, 1, true, 6},
    };
    // SectorBuffer itself may sit anywhere: work from a 512-aligned base.
    uintptr_t base = reinterpret_cast<uintptr_t>(SectorBuffer);
    // Distance to the next 512-byte boundary: a base with remainder 100 gives 412. The outer
    // remainder turns 512 into 0 when the base is already aligned.
    size_t lead = (512 - base % 512) % 512;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " mask " << c.mask);
        sectorData = SectorBuffer + lead + c.start;
        g_mask = c.mask;
        g_maskKnown = c.known;
        // Any value other than DRIVE_NONE and DRIVE_INVALID will do; without an open drive the
        // pointer is not moved.
        driveHandle = 0x77;
        AlignSectorBuffer();
        EXPECT_EQ(sectorData, SectorBuffer + lead + c.expected);
    }
}

TEST_F(Drives, AlignmentOnlyMovesForward) {
    uintptr_t base = reinterpret_cast<uintptr_t>(SectorBuffer);
    size_t lead = (512 - base % 512) % 512;
    sectorData = SectorBuffer + lead + 1;
    driveHandle = 0x77;
    g_mask = 511;
    AlignSectorBuffer();
    uint8_t* aligned = sectorData;
    EXPECT_EQ(aligned, SectorBuffer + lead + 512);
    AlignSectorBuffer();
    // A looser mask must not pull the pointer back: an address on a 512 boundary is already a
    // multiple of 4.
    g_mask = 3;
    AlignSectorBuffer();
    EXPECT_EQ(sectorData, aligned);
    // Room for a whole read after the largest move.
    EXPECT_LE(sectorData + SECTOR_READ_BYTES, SectorBuffer + SECTOR_BUFFER_SIZE);
}

TEST_F(Drives, AlignmentNeedsAnOpenDrive) {
    g_mask = 3;
    for (DriveHandle h : {DRIVE_NONE, DRIVE_INVALID}) {
        sectorData = SectorBuffer + 1;
        driveHandle = h;
        AlignSectorBuffer();
        EXPECT_EQ(sectorData, SectorBuffer + 1);
    }
}

// On NT, version 5 and up asks for read and write, and older versions for read only, except a
// version 4 server with service pack 4 exactly: pack 5, or pack 4 without the server flag, gets
// read only. Outside NT it is read and write.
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
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.isNt) << " " << int(c.major) << " "
                                        << int(c.server) << " " << int(c.sp));
        g_con.is_nt = c.isNt;
        g_con.os_major = c.major;
        g_con.is_server = c.server;
        g_con.sp_major = c.sp;
        g_opens.clear();
        // The first open succeeds, so just one call is logged and its access is the preferred one,
        // not the fallback.
        g_openResults = {0x42};
        EXPECT_EQ(OpenDriveLetter('E'), 0x42);
        ASSERT_EQ(g_opens.size(), 1u);
        EXPECT_EQ(g_opens[0].letter, 'E');
        EXPECT_EQ(g_opens[0].access, c.access);
    }
}

TEST_F(Drives, OpenFallsBackToNoAccess) {
    g_con.is_nt = 1;
    g_con.os_major = 10;
    g_openResults = {DRIVE_INVALID, 0x43};
    EXPECT_EQ(OpenDriveLetter('F'), 0x43);
    ASSERT_EQ(g_opens.size(), 2u);
    EXPECT_EQ(g_opens[1].access, NATIVE_NO_ACCESS);

    // With no results left both attempts fail. The count of 2 shows that nothing is tried after
    // the open without access.
    g_opens.clear();
    g_openResults.clear();
    EXPECT_EQ(OpenDriveLetter('F'), DRIVE_INVALID);
    EXPECT_EQ(g_opens.size(), 2u);
}

TEST_F(Drives, AddressDriveNative) {
    g_con.is_nt = 1;
    g_con.os_major = 10;
    ASSERT_EQ(SessionTransport(), NativeTransport);
    driveHandle = 0x10;
    g_openResults = {0x20};
    g_mask = 3;
    // Rounds up to a multiple of 4 and adds 1, so mask 3 must move the pointer by exactly 3
    // wherever SectorBuffer lies.
    sectorData = SectorBuffer + ((4 - reinterpret_cast<uintptr_t>(SectorBuffer) % 4) % 4) + 1;
    uint8_t* before = sectorData;
    EXPECT_TRUE(AddressDrive('G', 0, 0, 0));
    EXPECT_EQ(driveHandle, 0x20);
    EXPECT_EQ(g_closed, std::vector<DriveHandle>{0x10});  // the previous drive
    EXPECT_EQ(sectorData, before + 3);                    // aligned for the new one

    g_opens.clear();
    g_openResults.clear();
    EXPECT_FALSE(AddressDrive('H', 0, 0, 0));
    // A failed open is stored as DRIVE_NONE, not as the DRIVE_INVALID that the open returned.
    EXPECT_EQ(driveHandle, DRIVE_NONE);
}

// Closing resets the handle to DRIVE_NONE, which makes the second call do nothing. DRIVE_INVALID
// is reset as well but never passed to the close operation, so 0x30 is the only handle logged.
TEST_F(Drives, CloseDriveAndShutdownAreSafeToRepeat) {
    driveHandle = 0x30;
    CloseDrive();
    CloseDrive();
    EXPECT_EQ(driveHandle, DRIVE_NONE);
    driveHandle = DRIVE_INVALID;
    ShutdownDeviceAccess();
    ShutdownDeviceAccess();
    EXPECT_EQ(driveHandle, DRIVE_NONE);
    EXPECT_EQ(g_closed, std::vector<DriveHandle>{0x30});
    EXPECT_EQ(BoundTransport(), NativeTransport);
}
