// The process-wide records the unit tests touch (the console, the stop flags
// the signal handler shares), back to their state at the start of the
// process: each fixture's SetUp calls it, so no test sees what an earlier one
// left behind. Drives, readers, the ripper's settings and its session are
// objects a test makes for itself.
#pragma once

void ResetProcessState();

#include <gtest/gtest.h>

// A fixture that starts every test from that state, before the members of
// a fixture built on it (a drive bay, say) bind anything.
class FreshProcess : public ::testing::Test {
protected:
    FreshProcess() { ResetProcessState(); }
};
