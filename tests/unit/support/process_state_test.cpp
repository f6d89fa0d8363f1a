// The reset every fixture starts from: each record a test may leave behind,
// dirtied, comes back as a fresh process has it.
#include "tests/unit/support/process_state.h"

#include <gtest/gtest.h>

#include <cstring>

#include "conlib/startup.h"
#include "device/abort_flags.h"
#include "device/device_error.h"
#include "device/native.h"
#include "device/scsi.h"
#include "disc/audio_offset.h"
#include "disc/sectors.h"
#include "disc/secure_read.h"
#include "ripper/naming.h"
#include "ripper/options.h"
#include "ripper/select.h"

namespace {

// The single test here checks that ResetProcessState undoes a change to any of the records listed
// in its table. It resets once and copies the state it finds as the baseline. Then, for each table
// row, it runs the row's dirty function, resets again and checks all the records, not just the one
// that was changed. The records are globals, so the rows share them, and each row relies on the
// reset of the row before it.
bool NoCdrom(char) { return false; }
void NoSleep(uint32_t) {}

}  // namespace

TEST(ResetProcessState, RestoresEveryRecordATestTouches) {
    // This first reset makes the copies below independent of whatever an earlier test in the same
    // process changed.
    ResetProcessState();
    const ConEnv console = g_con;
    const Settings settings = g_settings;
    const ReadMethodState methods = readMethodState;
    const AudioReadMethod audio = audioReadMethod;
    const AudioReadMethod c2 = c2ReadMethod;
    const NativeOps system = CurrentNativeOps();

    // The lambdas capture nothing, so they convert to plain function pointers and reach the state
    // through globals alone.
    struct Case {
        const char* record;
        void (*dirty)();
    } cases[] = {
        {"console", [] { g_con.is_nt = 7, g_con.os_major = 3, g_con.last_written = 9; }},
        {"device error", [] { deviceError.senseKey = 3, deviceError.osError = 5; }},
        {"sector pointer", [] { sectorData = SectorBuffer + 3; }},
        {"drive handle", [] { driveHandle = 0x5150; }},
        {"abort flags", [] { AbortRequested = 1, RipState = RIP_STOP_AFTER_TRACK; }},
        {"read methods",
         [] {
             readMethodState.usable[0] = false;
             readMethodState.proven[1] = true;
             audioReadMethod = {false, true};
             c2ReadMethod = {false, true};
         }},
        {"secure record", [] { secureRecord.probed = true, secureRecord.uncertainCount = 2; }},
        {"audio areas",
         [] {
             RipTrack t{};
             t.trackNumber = 1;
             t.session = 1;
             t.trackType = TRACK_AUDIO;
             t.firstLba = 0;
             t.sectors = 100;
             t.lastLba = 99;
             SetAudioAreas(&t, 1);
         }},
        {"native transport",
         [] {
             // Static storage keeps the address given to SetNativeOps valid after the lambda
             // returns.
             static NativeOps ops = {};
             ops.isCdrom = NoCdrom;
             SetNativeOps(&ops);
             SetDeviceSleep(NoSleep);
             BindTransport(AspiTransport);
         }},
        {"settings", [] { g_settings.readSpeed = 3, g_settings.secureAudio = true; }},
        {"drive list", [] { g_drives.drives[0].letter = 'Q'; }},
        {"title", [] { std::strcpy(g_titleBuffer, "left over"); }},
    };
    // The trace names the row in each failure message, since the checks below are the same for all
    // rows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        c.dirty();
        ResetProcessState();
        EXPECT_EQ(g_con.is_nt, console.is_nt);
        EXPECT_EQ(g_con.os_major, console.os_major);
        EXPECT_EQ(g_con.last_written, console.last_written);
        EXPECT_EQ(deviceError.senseKey, 0);
        EXPECT_EQ(deviceError.osError, 0u);
        EXPECT_EQ(sectorData, SectorBuffer);
        EXPECT_EQ(driveHandle, DRIVE_NONE);
        EXPECT_EQ(AbortRequested.load(), 0);
        EXPECT_EQ(RipState.load(), RIP_IDLE);
        // The read method records are compared whole with the baseline copies, which covers the
        // entries of usable and proven that no row changes.
        EXPECT_EQ(std::memcmp(&readMethodState, &methods, sizeof methods), 0);
        EXPECT_EQ(std::memcmp(&audioReadMethod, &audio, sizeof audio), 0);
        EXPECT_EQ(std::memcmp(&c2ReadMethod, &c2, sizeof c2), 0);
        EXPECT_FALSE(secureRecord.probed);
        EXPECT_EQ(secureRecord.uncertainCount, 0u);
        AudioArea area;
        // The audio areas row sets up a track over sectors 0 to 99, so a lookup of 10 would
        // succeed if that area had survived.
        EXPECT_FALSE(FindAudioArea(10, &area));
        EXPECT_EQ(BoundTransport(), NativeTransport);
        EXPECT_EQ(CurrentNativeOps().isCdrom, system.isCdrom);
        EXPECT_EQ(g_settings.readSpeed, settings.readSpeed);
        EXPECT_EQ(g_settings.secureAudio, settings.secureAudio);
        EXPECT_EQ(g_drives.drives[0].letter, 0);
        EXPECT_EQ(g_titleBuffer[0], 0);
    }
}
