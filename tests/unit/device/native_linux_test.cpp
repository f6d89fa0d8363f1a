// The Linux backend's glue, on what this machine has: no CD drive, so plain
// files stand in where a descriptor is needed.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include "conlib/console.h"
#include "device/drive.h"
#include "device/native.h"
#include "device/scsi.h"
#include "tests/unit/support/pending_error.h"

namespace {

// Backs a drive handle with a 4096-byte temporary file. A handle is the descriptor plus one, so
// descriptor 3 becomes handle 4 and descriptor 0 does not become handle 0.
class NativeLinux : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/device_nativeXXXXXX";
        fd_ = mkstemp(name);
        ASSERT_GE(fd_, 0);
        // The name goes at once, while the open descriptor keeps the data until TearDown closes
        // it.
        unlink(name);
        uint8_t bytes[4096];
        for (uint32_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
        ASSERT_EQ(write(fd_, bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
    }
    void TearDown() override { close(fd_); }
    DriveHandle Handle() const { return static_cast<DriveHandle>(fd_) + 1; }
    int fd_ = -1;
    PendingErrorGuard pending_;  // the pass-through fails on a plain file
};

}  // namespace

// The letter's distance from A is the device number, so Z gives 25. @ and [ are the characters
// just before A and just after Z and must be refused.
TEST_F(NativeLinux, LettersAreScsiCdromDevices) {
    char path[16];
    DriveRootPath('A', path);
    EXPECT_STREQ(path, "/dev/sr0");
    DriveRootPath('Z', path);
    EXPECT_STREQ(path, "/dev/sr25");
    DriveRootPath('[', path);
    EXPECT_STREQ(path, "");
    EXPECT_FALSE(NativeTransport().IsCdrom('@'));
    con_set_last_error(0);
    EXPECT_EQ(native_open('@', NATIVE_READ_WRITE), DRIVE_INVALID);
    EXPECT_NE(con_last_error(), 0u);
}

// The kernel rejects the request with ENOTTY before any device answers, so the SCSI status has to
// stay 0.
TEST_F(NativeLinux, PassThroughOnSomethingThatIsNoDevice) {
    NativeScsiRecord record = {};
    record.sptd.CdbLength = 6;
    record.sptd.DataIn = SCSI_IOCTL_DATA_UNSPECIFIED;
    record.sptd.SenseInfoLength = SCSI_SENSE_LENGTH;
    record.sptd.SenseInfoOffset = offsetof(NativeScsiRecord, sense);
    record.sptd.TimeOutValue = SCSI_TIMEOUT_SECONDS;
    uint32_t osError = 0;
    EXPECT_FALSE(native_pass_through(Handle(), &record, &osError));
    EXPECT_EQ(osError, static_cast<uint32_t>(ENOTTY));
    EXPECT_EQ(record.sptd.ScsiStatus, 0);

    uint8_t out[SECTOR_READ_BYTES];
    uint32_t reported = 0;
    EXPECT_FALSE(native_raw_read(Handle(), 0, 1, out, sizeof out, &reported));
    // More sectors than the buffer holds never reach the system.
    con_set_last_error(0);
    // The error was cleared first, so EINVAL, and not the ENOTTY of a request that got through,
    // shows that the size check refused it.
    EXPECT_FALSE(native_raw_read(Handle(), 0, 28, out, sizeof out, &reported));
    EXPECT_EQ(con_last_error(), static_cast<uint32_t>(EINVAL));

    uint32_t mask = 0;
    EXPECT_FALSE(native_alignment_mask(Handle(), &mask));
}

// The file holds the low byte of position * 7: 2063 * 7 = 14441 gives 105. At 4090 only 4096 -
// 4090 = 6 bytes remain, and the call still succeeds.
TEST_F(NativeLinux, ReadAtAnOffset) {
    uint8_t out[16];
    uint32_t got = 0;
    ASSERT_TRUE(native_read_at(Handle(), 2048, out, sizeof out, &got));
    EXPECT_EQ(got, 16u);
    EXPECT_EQ(out[0], static_cast<uint8_t>(2048 * 7));
    EXPECT_EQ(out[15], static_cast<uint8_t>(2063 * 7));
    // Past the end: a short read, which ReadVolume counts as a failure.
    ASSERT_TRUE(native_read_at(Handle(), 4090, out, sizeof out, &got));
    EXPECT_EQ(got, 6u);
}
