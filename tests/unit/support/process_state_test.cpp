// The reset every fixture starts from: each record a test may leave behind,
// dirtied, comes back as a fresh process has it.
#include "tests/unit/support/process_state.h"

#include <gtest/gtest.h>

#include "conlib/startup.h"
#include "device/abort_flags.h"

TEST(ResetProcessState, RestoresEveryRecordATestTouches) {
    ResetProcessState();
    const ConEnv console = g_con;

    struct Case {
        const char* record;
        void (*dirty)();
    } cases[] = {
        {"console", [] { g_con.is_nt = 7, g_con.os_major = 3, g_con.last_written = 9; }},
        {"abort flags", [] { AbortRequested = 1, RipState = RIP_STOP_AFTER_TRACK; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        c.dirty();
        ResetProcessState();
        EXPECT_EQ(g_con.is_nt, console.is_nt);
        EXPECT_EQ(g_con.os_major, console.os_major);
        EXPECT_EQ(g_con.last_written, console.last_written);
        EXPECT_EQ(AbortRequested.load(), 0);
        EXPECT_EQ(RipState.load(), RIP_IDLE);
    }
}
