// Two drives held at once on one native transport: each has its own handle,
// buffer and status, so commands to them can be interleaved freely.
#include "device/drive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/mmc.h"
#include "device/scsi_codes.h"
#include "device/sense.h"
#include "disc/sectors.h"
#include "tests/unit/support/model_drive.h"
#include "tests/unit/support/pending_error.h"
#include "vdrive/disc.h"
#include "vdrive/sector.h"

namespace {

// The drives' failing opens leave the system's code pending.
class TwoDrives : public ::testing::Test {
protected:
    PendingErrorGuard pending_;
};

typedef std::vector<std::string> Ops;

// The bytes `reader` holds for `count` sectors from `lba`: whole sectors
// (2352) or their user data (2048), compared with the disc's own.
::testing::AssertionResult Holds(const SectorReader& reader, const vd::Disc& disc, int32_t lba,
                                 uint32_t count, bool userData) {
    const uint32_t size = userData ? USER_SECTOR_SIZE : RAW_SECTOR_SIZE;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t raw[RAW_SECTOR_SIZE];
        vd::SectorKind kind;
        if (vd::disc_read(disc, lba + static_cast<int32_t>(i), raw, &kind) != vd::ReadResult::Ok)
            return ::testing::AssertionFailure() << "the disc has no sector " << lba + i;
        const uint8_t* want = raw + (userData ? vd::user_data_offset(kind) : 0);
        if (std::memcmp(reader.Data() + i * size, want, size) != 0)
            return ::testing::AssertionFailure() << "sector " << lba + i << " differs";
    }
    return ::testing::AssertionSuccess();
}

// The lead-out of a format-0 MSF reply of `tracks` tracks as an LBA.
int32_t TocLeadOut(const uint8_t* toc, uint8_t tracks) {
    const uint8_t* d = toc + 4 + 8 * tracks;
    EXPECT_EQ(d[2], 0xAA);
    return (d[5] * 60 + d[6]) * 75 + d[7] - 150;
}

bool Clean(const Status& s) {
    return s.scsiStatus == 0 && s.senseKey == 0 && s.osError == 0 && s.aspiStatus == 0 &&
           s.undelivered == DELIVERY_OK;
}

}  // namespace

TEST_F(TwoDrives, InterleavedCommandsKeepToTheirOwnDrive) {
    support::DriveBay bay;
    const vd::Disc& audio = bay.Add('D', "audio 3000, mode1 2000").drive.disc;
    const vd::Disc& data = bay.Add('E', "mode1 4000").drive.disc;
    bay.Power();

    ::Drive a(bay.native());
    ::Drive e(bay.native());
    ASSERT_TRUE(a.Open('D'));
    ASSERT_TRUE(e.Open('E'));
    EXPECT_EQ(bay.HandleLetter(a), 'D');
    EXPECT_EQ(bay.HandleLetter(e), 'E');
    EXPECT_NE(a.Data(), e.Data());
    SectorReader readA(a);
    SectorReader readE(e);

    uint8_t tocA[TOC_REPLY_SIZE];
    uint8_t tocE[TOC_REPLY_SIZE];
    ASSERT_EQ(ReadTocMsf(a, tocA), 2);
    ASSERT_EQ(ReadTocMsf(e, tocE), 1);
    EXPECT_EQ(TocLeadOut(tocA, 2), vd::disc_leadout(audio));
    EXPECT_EQ(TocLeadOut(tocE, 1), vd::disc_leadout(data));
    EXPECT_EQ(vd::disc_leadout(data), 4000);

    ASSERT_TRUE(readA.ReadAudioChunk(100, 5));
    EXPECT_EQ(readA.LastDelivery(), DELIVERED_READ_CD);
    EXPECT_TRUE(Holds(readA, audio, 100, 5, false));
    ASSERT_TRUE(readE.ReadUserData(16, 3));
    EXPECT_EQ(readE.LastDelivery(), DELIVERED_READ10);
    EXPECT_TRUE(Holds(readE, data, 16, 3, true));
    // E's read went into E's buffer: A still holds its sectors.
    EXPECT_TRUE(Holds(readA, audio, 100, 5, false));
    EXPECT_TRUE(Clean(a.LastStatus()));
    EXPECT_TRUE(Clean(e.LastStatus()));

    // Past E's lead-out: refused on E alone.
    EXPECT_FALSE(readE.ReadRawDataChunk(4000, 1));
    EXPECT_EQ(e.LastStatus().scsiStatus, 2);
    EXPECT_EQ(e.LastStatus().senseKey, SENSE_ILLEGAL_REQUEST);
    EXPECT_EQ(e.LastStatus().asc, ASC_LBA_OUT_OF_RANGE.asc);
    EXPECT_EQ(e.LastStatus().ascq, ASC_LBA_OUT_OF_RANGE.ascq);
    EXPECT_TRUE(Clean(a.LastStatus()));
    EXPECT_TRUE(Holds(readA, audio, 100, 5, false));

    // A works on; E's failure stays recorded, for E's message only.
    ASSERT_TRUE(readA.ReadAudioChunk(2000, 4));
    EXPECT_TRUE(Holds(readA, audio, 2000, 4, false));
    EXPECT_TRUE(Clean(a.LastStatus()));
    EXPECT_EQ(e.LastStatus().senseKey, SENSE_ILLEGAL_REQUEST);
    EXPECT_EQ(DescribeDeviceError(a.LastStatus(), nullptr), nullptr);
    EXPECT_STREQ(DescribeDeviceError(e.LastStatus(), nullptr),
                 "Logical block address out of range");

    EXPECT_EQ(bay.Commands('D'), (Ops{"43", "BE", "BE"}));
    EXPECT_EQ(bay.Commands('E'), (Ops{"43", "28", "BE"}));

    // Closing one leaves the other open and working.
    a.Close();
    EXPECT_EQ(bay.OpenHandles(), 1);
    EXPECT_EQ(bay.HandleLetter(e), 'E');
    ASSERT_TRUE(readE.ReadUserData(3999, 1));
    EXPECT_TRUE(Holds(readE, data, 3999, 1, true));
    EXPECT_TRUE(Clean(e.LastStatus()));
}
