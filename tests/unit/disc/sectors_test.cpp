#include "disc/sectors.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "device/scsi.h"
#include "device/sense.h"
#include "tests/unit/support/model_drive.h"

namespace {

using support::HookReply;
using support::ModelDrive;
using Sectors = ::testing::Test;

constexpr uint8_t kReadCd = 0xBE;
constexpr uint8_t kRead10 = 0x28;

const char kShortText[] = "Drive reported success without delivering all data";
const char kNoSyncText[] = "Drive returned a raw data sector without its sync pattern";

// A drive that answers sector reads with GOOD after writing only the first
// `written` bytes (the rest of the buffer as it was), and reports `moved`
// (-1: nothing, as over ASPI).
struct Partial {
    uint32_t written;
    int64_t moved;
    uint8_t fill;
};

support::Hook PartialReads(Partial p) {
    return [p](const uint8_t* cdb, uint8_t* data, uint32_t length) {
        if (cdb[0] != kReadCd && cdb[0] != kRead10) return HookReply{};
        std::memset(data, p.fill, p.written < length ? p.written : length);
        HookReply r{HookReply::Good};
        r.moved = p.moved;
        return r;
    };
}

enum class Via { Read10, Audio, RawData };

bool ReadVia(SectorReader& reader, Via via, uint32_t lba, uint32_t count) {
    switch (via) {
        case Via::Read10:
            return reader.ReadUserData(lba, count);
        case Via::Audio:
            return reader.ReadAudioChunk(lba, count);
        case Via::RawData:
            return reader.ReadRawDataChunk(lba, count);
    }
    return false;
}

}  // namespace

// A GOOD answer counts only when every sector slot of the request was
// written, whatever the transport says or cannot say.
TEST_F(Sectors, ReadsThatDidNotDeliverEverySectorFail) {
    struct Case {
        const char* name;
        Via via;
        uint32_t count;
        Partial drive;
        bool ok;
    } cases[] = {
        {"16 bytes of 27 sectors", Via::Read10, 27, {16, -1, 0x11}, false},
        // Without a count from the transport, a stamp shows 16 missing
        // bytes; with one, a single byte.
        {"all but the last 16 bytes", Via::Read10, 27, {27 * 2048 - 16, -1, 0x11}, false},
        {"all but the last byte, reported",
         Via::Read10,
         27,
         {27 * 2048 - 1, 27 * 2048 - 1, 0x11},
         false},
        {"one sector of two", Via::Read10, 2, {2048, -1, 0x11}, false},
        {"one sector of one, 16 bytes", Via::Read10, 1, {16, -1, 0x11}, false},
        {"every byte", Via::Read10, 27, {27 * 2048, -1, 0x11}, true},
        {"every byte, a short count reported",
         Via::Read10,
         27,
         {27 * 2048, 27 * 2048 - 512, 0x11},
         false},
        {"every byte, the full count reported",
         Via::Read10,
         27,
         {27 * 2048, 27 * 2048, 0x11},
         true},
        {"audio: 26 of 27 sectors", Via::Audio, 27, {26 * 2352, -1, 0x22}, false},
        {"audio: silence, every byte", Via::Audio, 27, {27 * 2352, -1, 0x00}, true},
        {"raw data: no sync", Via::RawData, 3, {3 * 2352, -1, 0x33}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelDrive drive("mode1 1000");  // a new drive, with a reader of its own
        drive.Attach();
        SectorReader& reader = drive.reader();
        // Only the method under test: no fall-back may hide its answer.
        reader.Methods().usable[READ_METHOD_READ_CD] = false;
        reader.Methods().usable[READ_METHOD_VOLUME] = false;
        reader.Methods().proven[READ_METHOD_READ10] = true;
        reader.AudioMethod().proven = true;
        // What an earlier read left in the buffer.
        std::memset(drive.device().Data(), 0x99, drive.device().DataRoom());
        drive.hook(PartialReads(c.drive));
        EXPECT_EQ(ReadVia(reader, c.via, 100, c.count), c.ok);
        const char* text = DescribeDeviceError(drive.device().LastStatus(), nullptr);
        if (c.ok) {
            EXPECT_EQ(text, nullptr);
        } else {
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text, c.via == Via::RawData ? kNoSyncText : kShortText);
        }
    }
}

// Stale bytes from the read before must not pass for this read's sectors,
// even when they are the very sectors asked for (a retry of the same LBA).
TEST_F(Sectors, TheSameSectorsAgainAreNotTakenForADelivery) {
    ModelDrive drive("audio 300");
    drive.Attach();
    SectorReader& reader = drive.reader();
    ASSERT_TRUE(reader.ReadAudioChunk(27, 27));
    ASSERT_TRUE(reader.AudioMethod().proven);
    bool silent = true;
    drive.hook([&silent](const uint8_t*, uint8_t*, uint32_t) {
        if (!silent) return HookReply{};
        silent = false;
        return HookReply{HookReply::Good};  // nothing moved
    });
    EXPECT_FALSE(reader.ReadAudioChunk(27, 27));
    EXPECT_STREQ(DescribeDeviceError(drive.device().LastStatus(), nullptr), kShortText);
    EXPECT_TRUE(reader.ReadAudioChunk(27, 27));
    EXPECT_TRUE(reader.AudioMethod().usable);
}

// Only a method that has never delivered, and moves nothing at all, is
// dropped for the run; a partial delivery is a read error only.
TEST_F(Sectors, WhatDropsAUserDataMethod) {
    struct Case {
        const char* name;
        bool proven;
        uint32_t written;
        int64_t moved;  // what the transport reports; -1: nothing
        bool usableAfter;
    } cases[] = {
        {"unproven, nothing moved", false, 0, -1, false},
        {"unproven, partly moved", false, 2048, -1, true},
        // A byte that arrived equal to what the buffer held: the count
        // tells it moved.
        {"unproven, one byte moved and reported", false, 0, 1, true},
        {"proven, nothing moved", true, 0, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelDrive drive("mode1 1000");  // a new drive, with a reader of its own
        drive.Attach();
        SectorReader& reader = drive.reader();
        reader.Methods().proven[READ_METHOD_READ10] = c.proven;
        drive.hook([&c](const uint8_t* cdb, uint8_t* data, uint32_t) {
            if (cdb[0] != kRead10) return HookReply{};
            std::memset(data, 0x44, c.written);
            HookReply r{HookReply::Good};
            r.moved = c.moved;
            return r;
        });
        // READ CD user data then delivers the sectors.
        ASSERT_TRUE(reader.ReadUserData(16, 4));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.Data()) + 1, 5), "CD001");
        EXPECT_EQ(reader.Methods().usable[READ_METHOD_READ10], c.usableAfter);
        EXPECT_EQ(reader.Methods().proven[READ_METHOD_READ10], c.proven);
        EXPECT_EQ(DescribeDeviceError(drive.device().LastStatus(), nullptr), nullptr);
    }
}

// The raw-read control code and the volume read are judged the same way.
TEST_F(Sectors, ReadsBesideScsiAreCheckedToo) {
    ModelDrive drive("mode1 1000");
    drive.Attach();
    drive.openHandle(true);
    SectorReader& reader = drive.reader();
    reader.Methods().usable[READ_METHOD_READ10] = false;
    reader.Methods().usable[READ_METHOD_READ_CD] = false;
    ASSERT_TRUE(reader.ReadUserData(16, 27));
    EXPECT_TRUE(reader.Methods().proven[READ_METHOD_VOLUME]);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.Data()) + 1, 5), "CD001");
    drive.openHandle(false);
    EXPECT_FALSE(reader.ReadUserData(16, 27));
    EXPECT_TRUE(reader.Methods().usable[READ_METHOD_VOLUME]);
}

// What a reader learns is its own drive's: a new reader has every method
// usable and none proven, and one reader dropping or proving a method
// leaves another reader's flags as they were, on the same transport.
TEST_F(Sectors, EachReaderLearnsItsOwnDrive) {
    ModelDrive drive("mode1 1000");
    drive.Attach();
    SectorReader& first = drive.reader();
    ::Drive otherDrive(drive.transport());
    SectorReader second(otherDrive);

    for (SectorReader* r : {&first, &second}) {
        SectorReader& reader = *r;
        for (uint32_t m = 0; m < READ_METHOD_COUNT; ++m) {
            EXPECT_TRUE(reader.Methods().usable[m]) << m;
            EXPECT_FALSE(reader.Methods().proven[m]) << m;
        }
        EXPECT_TRUE(reader.AudioMethod().usable);
        EXPECT_FALSE(reader.AudioMethod().proven);
        EXPECT_TRUE(reader.C2Method().usable);
        EXPECT_FALSE(reader.C2Method().proven);
        EXPECT_EQ(reader.LastDelivery(), DELIVERED_NONE);
    }

    // READ(10) answers without data: the first reader drops it.
    drive.config().read10_nodata = true;
    ASSERT_TRUE(first.ReadUserData(16, 1));
    EXPECT_FALSE(first.Methods().usable[READ_METHOD_READ10]);
    EXPECT_TRUE(first.Methods().proven[READ_METHOD_READ_CD]);
    EXPECT_EQ(first.LastDelivery(), DELIVERED_READ_CD);
    EXPECT_TRUE(second.Methods().usable[READ_METHOD_READ10]);
    EXPECT_FALSE(second.Methods().proven[READ_METHOD_READ_CD]);
    EXPECT_EQ(second.LastDelivery(), DELIVERED_NONE);

    // READ(10) works again: the second reader still tries it first and
    // proves it; the first keeps going to READ CD.
    drive.config().read10_nodata = false;
    const size_t before = drive.opcodes().size();
    ASSERT_TRUE(second.ReadUserData(16, 1));
    ASSERT_TRUE(first.ReadUserData(16, 1));
    const std::vector<uint8_t> all = drive.opcodes();
    EXPECT_EQ(std::vector<uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
              (std::vector<uint8_t>{kRead10, kReadCd}));
    EXPECT_TRUE(second.Methods().proven[READ_METHOD_READ10]);
    EXPECT_EQ(second.LastDelivery(), DELIVERED_READ10);
    EXPECT_FALSE(first.Methods().usable[READ_METHOD_READ10]);
    EXPECT_FALSE(first.Methods().proven[READ_METHOD_READ10]);
    // Each read landed in its own drive's buffer.
    EXPECT_NE(first.Data(), second.Data());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.Data()) + 1, 5), "CD001");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(second.Data()) + 1, 5), "CD001");
}

namespace {

// A drive opened at a letter on an adapter that wants its buffers aligned
// by `mask`: the model answers its commands, and each data-in buffer the
// transport is handed is kept.
struct AligningAdapter {
    static inline vd::Drive* model = nullptr;
    static inline uint32_t mask = 0;
    static inline std::vector<void*> buffers;

    static DriveHandle Open(char, NativeAccess) { return 0x5151; }
    static void Close(DriveHandle) {}
    static bool Alignment(DriveHandle, uint32_t* out) {
        *out = mask;
        return true;
    }
    static bool PassThrough(DriveHandle, NativeScsiRecord* record, uint32_t*) {
        buffers.push_back(record->sptd.DataBuffer);
        return support::Answer(model, record);
    }
};

// A drive whose buffer does not start on a 64-byte boundary, whatever the
// heap would give: built inside storage of its own at a chosen place.
::Drive* PlaceMisaligned(Transport& transport) {
    alignas(512) static unsigned char storage[sizeof(::Drive) + 1024];
    uintptr_t offset;
    {
        ::Drive probe(transport);
        offset = reinterpret_cast<uintptr_t>(probe.Data()) - reinterpret_cast<uintptr_t>(&probe);
    }
    for (size_t at = 0; at < 1024; at += alignof(::Drive)) {
        if (((reinterpret_cast<uintptr_t>(storage) + at + offset) & 0x3F) != 0)
            return new (storage + at)::Drive(transport);
    }
    return new (storage)::Drive(transport);
}

}  // namespace

// Reads land where the drive's Data() is: moved forward to the adapter's
// alignment when it asks for less than 512 bytes, left in place otherwise,
// and a whole read of 27 sectors still fits behind it.
TEST_F(Sectors, ReadsLandAtTheDrivesAlignedData) {
    std::unique_ptr<vd::Drive> model = support::MakeDrive("mode1 1000");
    AligningAdapter::model = model.get();
    static const NativeOps ops = {AligningAdapter::Open,
                                  AligningAdapter::Close,
                                  nullptr,
                                  AligningAdapter::Alignment,
                                  AligningAdapter::PassThrough,
                                  nullptr,
                                  nullptr};
    NativeTransport transport(&ops);
    for (uint32_t mask : {0u, 1u, 3u, 0x3Fu, 0x1FFu, 0x200u, 0xFFFu}) {
        SCOPED_TRACE(mask);
        AligningAdapter::mask = mask;
        AligningAdapter::buffers.clear();
        std::unique_ptr<::Drive, void (*)(::Drive*)> drive(PlaceMisaligned(transport),
                                                           [](::Drive* d) { d->~Drive(); });
        const uintptr_t start = reinterpret_cast<uintptr_t>(drive->Data());
        ASSERT_NE(start & 0x3F, 0u);  // the 64- and 512-byte masks have bytes to move
        ASSERT_TRUE(drive->Open('D'));
        const uintptr_t data = reinterpret_cast<uintptr_t>(drive->Data());
        if (mask < 512) {
            EXPECT_EQ(data, (start + mask) & ~static_cast<uintptr_t>(mask));
        } else {
            EXPECT_EQ(data, start);
        }
        EXPECT_GE(drive->DataRoom(), SECTOR_READ_BYTES);
        // Opening again moves it no further.
        ASSERT_TRUE(drive->Open('D'));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(drive->Data()), data);

        SectorReader reader(*drive);
        ASSERT_TRUE(reader.ReadUserData(16, SECTORS_PER_READ));
        EXPECT_EQ(reader.Data(), drive->Data());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.Data()) + 1, 5), "CD001");
        ASSERT_EQ(AligningAdapter::buffers.size(), 1u);
        EXPECT_EQ(AligningAdapter::buffers[0], static_cast<void*>(drive->Data()));
    }
    AligningAdapter::model = nullptr;
}
