// Read speed detection and the unit sequences against the drive model.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "device/abort_flags.h"
#include "device/drive.h"
#include "device/mmc.h"
#include "device/speed.h"
#include "tests/unit/support/capture.h"
#include "tests/unit/support/model_drive.h"
#include "tests/unit/support/stop_flags.h"

namespace {

using Detect = ::testing::Test;

// An audio track, then a data track from 3590 to 12000.
vd::DiscSpec TwoTracks() {
    // EXPECT is used because ASSERT needs a function that returns void: a layout that fails to
    // parse is reported with its error text, and the spec is returned all the same.
    vd::DiscSpec spec;
    vd::spec_init(&spec);
    std::string error;
    EXPECT_TRUE(vd::spec_from_layout("A0 D3590", 12000, &spec, &error)) << error;
    return spec;
}

// The drive model with that disc, or with none; its commands are logged.
std::unique_ptr<support::ModelDrive> Model(bool withDisc = true) {
    if (withDisc) return std::make_unique<support::ModelDrive>(TwoTracks());
    auto d = std::make_unique<support::ModelDrive>(nullptr);
    d->config().tray = vd::Tray::Closed;
    return d;
}

// The tests here finish their edits to config() before this call and send their first command
// after it; keep that order in a new test.
void Attach(support::ModelDrive* d) {
    d->Attach();
    d->openHandle();
}

// Replaces the whole speed list, given as multiples of 1x and stored in kB/s. Nothing checks the
// length of xs, so it must fit the speeds array.
void OnlySpeeds(vd::DriveConfig* k, std::initializer_list<uint32_t> xs) {
    k->speed_count = 0;
    for (uint32_t x : xs) k->speeds[k->speed_count++] = vd::speed_kbps(x);
}

}  // namespace

TEST_F(Detect, DetectAndSet) {
    // The speed variable carries requested into the call and selected out of it; result is the
    // return value. These differ: asked for 12x, the variable falls to 8 while the call returns 4,
    // the lowest speed detected. A rejected speed command returns 0 and leaves the requested 8 in
    // place.
    struct Case {
        const char* name;
        std::function<void(vd::DriveConfig*)> adjust;
        int16_t requested;
        std::string output;
        uint32_t result;
        int16_t selected;
    } cases[] = {
        {"steps down through every speed the drive has", [](vd::DriveConfig*) {}, 12,
         "Read Speed(s) Detected   : 48x 40x 32x 24x 16x 8x 4x\r\n"
         "Read Speed Selected      : 8x\r\n"
         "Note: Unable to set read speed at 12x (8x will be used)\r\n",
         4, 8},
        {"block descriptors before the page",
         [](vd::DriveConfig* k) { k->block_descriptors = true; }, 12,
         "Read Speed(s) Detected   : 48x 40x 32x 24x 16x 8x 4x\r\n"
         "Read Speed Selected      : 8x\r\n"
         "Note: Unable to set read speed at 12x (8x will be used)\r\n",
         4, 8},
        {"a speed the drive takes", [](vd::DriveConfig*) {}, 8,
         "Read Speed(s) Detected   : 48x 40x 32x 24x 16x 8x 4x\r\n"
         "Read Speed Selected      : 8x\r\n",
         4, 8},
        {"maximum: no detection", [](vd::DriveConfig*) {}, READ_SPEED_MAX,
         "Read Speed Selected      : 48x\r\n", 8, 48},
        {"a drive stuck at one speed", [](vd::DriveConfig* k) { OnlySpeeds(k, {24}); }, 8,
         "Read Speed(s) Detected   : 24x\r\n"
         "Read Speed Selected      : 24x\r\n"
         "Note: Unable to set read speed at 8x (24x will be used)\r\n",
         24, 24},
        {"a drive that reports no speed", [](vd::DriveConfig* k) { k->speed_count = 0; }, 8,
         "Read Speed(s) Detected   : 0x\r\n"
         "Read Speed Selected      : 0x\r\n"
         "Note: Unable to set read speed at 8x (0x will be used)\r\n",
         0, 0},
        {"speed control rejected", [](vd::DriveConfig* k) { k->unsupported[0xBB] = true; }, 8,
         "Error: Unable to set drive speed : Invalid Command operation code\r\n", 0, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = Model();
        c.adjust(&d->config());
        Attach(d.get());
        int16_t speed = c.requested;
        uint32_t result;
        std::string out;
        {
            StdoutCapture capture;
            result = DetectAndSetReadSpeed(d->device(), &speed);
            out = capture.text();
        }
        EXPECT_EQ(out, c.output);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(speed, c.selected);
    }
}

// The trace shows kB/s, with 1x as 176.4 and the product rounded: 3x is 529.2 and appears as 529,
// 2x is 352.8 and appears as 353. Each request is followed by a read of mode page 2A, except the
// one for 0, which ends the detection.
TEST_F(Detect, OneSpeedRequestPerStepDownToZero) {
    auto d = Model();
    OnlySpeeds(&d->config(), {4});
    Attach(d.get());
    int16_t speed = 8;
    {
        StdoutCapture capture;
        DetectAndSetReadSpeed(d->device(), &speed);
    }
    // Maximum, then from the 4x reported: 3x, 2x, 1x, 0x; then the request.
    EXPECT_EQ(d->Trace(),
              "SPEED65535 SENSE2A SPEED529 SENSE2A SPEED353 SENSE2A SPEED176 SENSE2A SPEED0 "
              "SPEED1411 SENSE2A");
}

TEST_F(Detect, AbortEndsTheDetectionLine) {
    // The hook below sets the global AbortRequested, and a value left behind would reach later
    // tests in the same process.
    StopFlagsGuard stopFlags;
    auto d = Model();
    Attach(d.get());
    int speedRequests = 0;
    // Counting just SET CD SPEED (BB) keeps the mode page reads out of the count. Each step asks
    // for 1x less than the speed last reported: 48x leads to a request for 47x, the drive settles
    // on 40x, and the third request is for 39x.
    d->hook([&speedRequests](const uint8_t* cdb, uint8_t*, uint32_t) {
        if (cdb[0] == 0xBB && ++speedRequests == 3) AbortRequested = 1;
        return support::HookReply{};
    });
    int16_t speed = 8;
    uint32_t result;
    std::string out;
    {
        StdoutCapture capture;
        result = DetectAndSetReadSpeed(d->device(), &speed);
        out = capture.text();
    }
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(speed, 8);
    // The third request (39x, after 48x and 40x were read) raises the flag:
    // nothing more is printed, not even the line end.
    EXPECT_EQ(out, "Read Speed(s) Detected   : 48x 40x");
}

TEST_F(Detect, WaitUntilReadyAgainstTheModel) {
    // SSU03 is START STOP UNIT with the start and load bits set, which closes the tray; ~1500 is a
    // pause in milliseconds. A closed, empty drive is given up after one test, while an open one
    // is loaded first and tested again.
    struct Case {
        const char* name;
        vd::Tray tray;
        bool disc;
        uint32_t becoming;
        bool attention;
        bool ready;
        std::string trace;
    } cases[] = {
        {"closed with a disc", vd::Tray::Closed, true, 0, false, true, "TUR"},
        {"closed, empty", vd::Tray::Empty, false, 0, false, false, "TUR"},
        {"open, empty", vd::Tray::OpenEmpty, false, 0, false, false, "TUR SSU03 ~1500 TUR"},
        {"open with a disc that spins up", vd::Tray::Open, true, 2, true, true,
         "TUR SSU03 ~1500 TUR ~500 TUR ~500 TUR ~500 TUR TUR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = Model(c.disc);
        // Replaces the closed tray that Model() gives a drive without a disc.
        d->config().tray = c.tray;
        d->config().becoming_ready = c.becoming;
        d->config().unit_attention = c.attention;
        Attach(d.get());
        EXPECT_EQ(WaitUntilReady(d->device()), c.ready);
        EXPECT_EQ(d->Trace(), c.trace);
    }
}

// SSU00 stops the unit and SSU01 starts it again. The rezero follows, and both pauses pass before
// the first readiness test.
TEST_F(Detect, RestartUnitAgainstTheModel) {
    auto d = Model();
    d->config().becoming_ready = 1;
    Attach(d.get());
    RestartUnit(d->device());
    // The spin-up's one "becoming ready" answer goes to the rezero; the
    // first poll finds the unit ready.
    EXPECT_EQ(d->Trace(), "SSU00 SSU01 REZERO ~100 ~500 TUR");
}
