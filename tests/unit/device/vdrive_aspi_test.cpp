// The ASPI transport against the virtual drive's own ASPI manager, loaded
// as libwnaspi32.so from the folder LD_LIBRARY_PATH names (ctest sets it),
// configured through VDRIVE_CONFIG. A program of its own: the manager
// cannot be unloaded (its C++ runtime symbols are unique), and the loader
// would hand it out again for the name.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "conlib/startup.h"
#include "device/abort_flags.h"
#include "device/drive.h"
#include "device/mmc.h"
#include "device/scsi.h"
#include "device/speed.h"
#include "tests/unit/support/capture.h"
#include "vdrive/builder.h"
#include "vdrive/disc.h"

namespace {

const char kDisc[] = "audio 3000, mode1 2000";
const char kLibrary[] = ASPI_SEARCH_DIR "/libwnaspi32.so";

const char kConfig[] =
    "manager_id = VDRIVE ASPI\n"
    "host_id = VDRIVE HOST\n"
    "[drive]\n"
    "address = 0:1:0\n"
    "vendor = QUILLON\n"
    "product = TEST DRIVE\n"
    "revision = 1.23\n"
    "disc = audio 3000, mode1 2000\n"
    "tray = open\n"
    "becoming_ready = 2\n"
    "unit_attention = yes\n"
    "fault = op=12 aspi=pending times=1\n"
    "fault = op=43 sense=23/11/00 times=1\n"
    "fault = op=25 status=busy\n"
    "fault = op=44 aspi=0xE5\n";

class VdriveAspi : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/device_vdriveXXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        const char* search = getenv("LD_LIBRARY_PATH");
        ASSERT_TRUE(search && std::strcmp(search, ASPI_SEARCH_DIR) == 0)
            << "run through ctest, or with LD_LIBRARY_PATH=" ASPI_SEARCH_DIR;
        unlink(kLibrary);  // left by a test that was stopped
        ASSERT_EQ(symlink(VDRIVE_ASPI_LIB, kLibrary), 0);
        FILE* f = std::fopen("vdrive.conf", "w");
        ASSERT_NE(f, nullptr);
        std::fputs(kConfig, f);
        std::fclose(f);
        setenv("VDRIVE_CONFIG", (dir_ + "/vdrive.conf").c_str(), 1);
        access.SetSleep(NoSleep);
    }
    void TearDown() override {
        access.Stop();
        unsetenv("VDRIVE_CONFIG");
        unlink(kLibrary);
        unlink("vdrive.conf");
        if (chdir(cwd_) != 0) ADD_FAILURE() << "cwd";
        rmdir(dir_.c_str());
    }
    static void NoSleep(uint32_t) {}

    DeviceAccess access;
    std::string dir_;
    char cwd_[4096];
};

}  // namespace

TEST_F(VdriveAspi, ADriveThroughTheManager) {
    std::string out;
    {
        StdoutCapture capture;
        ASSERT_TRUE(access.Start(true));
        out = capture.text();
    }
    EXPECT_EQ(out,
              "Notice: Initializing System ASPI32 Manager...\r\n"
              "Notice: ASPI32 Manager (libwnaspi32.so) loaded (#SCSI Hosts: 1)...\r\n"
              "Notice: Host ID: \"VDRIVE HOST\", Manager ID: \"VDRIVE ASPI\"\r\n");
    EXPECT_EQ(access.Aspi().AdapterCount(), 1);
    ASSERT_EQ(access.Session().Kind(), TRANSPORT_ASPI);
    auto held = std::make_unique<Drive>(access.Session());
    Drive& drive = *held;
    ASSERT_TRUE(drive.Open('E', 0, 1, 0));

    // Completed later, through the event.
    ASSERT_TRUE(Inquiry(drive));
    EXPECT_STREQ(reinterpret_cast<char*>(drive.Data() + INQUIRY_ID_OFFSET),
                 "QUILLON TEST DRIVE      1.23");

    // The open tray is closed, the disc spins up and reports the change.
    EXPECT_TRUE(WaitUntilReady(drive));

    uint8_t toc[TOC_REPLY_SIZE];
    EXPECT_EQ(ReadTocMsf(drive, toc), 0);
    EXPECT_EQ(drive.LastStatus().senseKey, 0x23);  // flag bit kept
    EXPECT_EQ(drive.LastStatus().asc, 0x11);
    EXPECT_EQ(ReadTocMsf(drive, toc), 2);
    EXPECT_EQ(toc[4], 0);  // a data track

    // BUSY carries no sense: the SRB status is what is recorded.
    drive.LastStatus() = Status{};
    drive.NewCdb(10)[0] = 0x25;
    EXPECT_FALSE(drive.Send(drive.Data(), 8));
    EXPECT_EQ(drive.LastStatus().senseKey, 0);
    EXPECT_EQ(drive.LastStatus().aspiStatus, 0x04);

    EXPECT_FALSE(ReadHeader(drive, 0));
    EXPECT_EQ(drive.LastStatus().aspiStatus, 0xE5);

    // 27 audio sectors arrive as the disc holds them.
    vd::DiscSpec spec;
    vd::Disc disc;
    vd::disc_init(&disc);
    std::string error;
    ASSERT_TRUE(vd::spec_parse(kDisc, &spec, &error)) << error;
    ASSERT_TRUE(vd::disc_build(spec, &disc, &error)) << error;
    BuildReadCd(drive, READ_CD_AUDIO, 100, 27);
    ASSERT_TRUE(drive.ReadIntoBuffer(27 * RAW_SECTOR_SIZE));
    for (int32_t i = 0; i < 27; ++i) {
        uint8_t raw[RAW_SECTOR_SIZE];
        vd::SectorKind kind;
        ASSERT_EQ(vd::disc_read(disc, 100 + i, raw, &kind), vd::ReadResult::Ok);
        ASSERT_EQ(std::memcmp(raw, drive.Data() + i * RAW_SECTOR_SIZE, RAW_SECTOR_SIZE), 0) << i;
    }
    vd::disc_close(&disc);

    int16_t speed = 12;
    {
        StdoutCapture capture;
        EXPECT_EQ(DetectAndSetReadSpeed(drive, &speed), 4u);
        out = capture.text();
    }
    EXPECT_EQ(out,
              "Read Speed(s) Detected   : 48x 40x 32x 24x 16x 8x 4x\r\n"
              "Read Speed Selected      : 8x\r\n"
              "Note: Unable to set read speed at 12x (8x will be used)\r\n");
}
