#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "device/abort_flags.h"
#include "ripper/abort.h"
#include "tests/unit/support/capture.h"

namespace {
const char kSoon[] = "\r\nAbort requested. Shutting down as soon as possible...\r\n";
}

TEST(OnConsoleControl, IdleLetsTheSystemEndTheProcess) {
    RipState = RIP_IDLE;
    AbortRequested = 0;
    StdoutCapture cap;
    EXPECT_FALSE(OnConsoleControl(0));
    EXPECT_EQ(AbortRequested.load(), 1);
    EXPECT_EQ(cap.text(), kSoon);
    AbortRequested = 0;
}

TEST(OnConsoleControl, BusyOnlyRaisesTheFlag) {
    RipState = RIP_BUSY;
    AbortRequested = 0;
    StdoutCapture cap;
    EXPECT_TRUE(OnConsoleControl(0));
    EXPECT_EQ(AbortRequested.load(), 1);
    EXPECT_EQ(RipState.load(), RIP_BUSY);
    EXPECT_EQ(cap.text(), kSoon);
    RipState = RIP_IDLE;
    AbortRequested = 0;
}

// While ripping the user is asked whether to finish the track; with no
// terminal to ask (a new session has none) the answer is No.
TEST(OnConsoleControl, RippingWithNobodyToAskStopsSoon) {
    EXPECT_EXIT(
        {
            setsid();
            RipState = RIP_RIPPING;
            StdoutCapture cap;
            bool handled = OnConsoleControl(0);
            bool ok = handled && AbortRequested.load() == 1 && RipState.load() == RIP_RIPPING &&
                      cap.text() == kSoon;
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
