#include "ripper/abort.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "device/abort_flags.h"
#include "tests/unit/support/capture.h"
#include "tests/unit/support/stop_flags.h"

// The handler raises the stop flag, which a process never lowers; each case
// gets it back down.
class ConsoleControl : public ::testing::Test {
protected:
    StopFlagsGuard stopFlags_;
};

namespace {
const char kSoon[] = "\r\nAbort requested. Shutting down as soon as possible...\r\n";
}

TEST_F(ConsoleControl, IdleLetsTheSystemEndTheProcess) {
    RipState = RIP_IDLE;
    StdoutCapture cap;
    EXPECT_FALSE(OnConsoleControl(0));
    EXPECT_EQ(AbortRequested.load(), 1);
    EXPECT_EQ(cap.text(), kSoon);
}

TEST_F(ConsoleControl, BusyOnlyRaisesTheFlag) {
    RipState = RIP_BUSY;
    StdoutCapture cap;
    EXPECT_TRUE(OnConsoleControl(0));
    EXPECT_EQ(AbortRequested.load(), 1);
    EXPECT_EQ(RipState.load(), RIP_BUSY);
    EXPECT_EQ(cap.text(), kSoon);
}

// While ripping the user is asked whether to finish the track; with no
// terminal to ask (a new session has none) the answer is No.
TEST_F(ConsoleControl, RippingWithNobodyToAskStopsSoon) {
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
