// Every process-wide record the unit tests touch, back to its state at the
// start of the process: each fixture's SetUp calls it, so no test sees what
// an earlier one left behind.
#pragma once

void ResetProcessState();

#include <gtest/gtest.h>

// A fixture that starts every test from that state, before the members of
// a fixture built on it (a drive bay, say) bind anything.
class FreshProcess : public ::testing::Test {
protected:
    FreshProcess() { ResetProcessState(); }
};
