// The stop flags the console control handler shares (device/abort_flags.h),
// back as they were when the guard goes: a test that asks for a stop, or
// sets what the main thread is doing, holds one.
#pragma once

#include <cstdint>

#include "device/abort_flags.h"

class StopFlagsGuard {
public:
    StopFlagsGuard() : abort_(AbortRequested.load()), state_(RipState.load()) {}
    ~StopFlagsGuard() {
        AbortRequested = abort_;
        RipState = state_;
    }
    StopFlagsGuard(const StopFlagsGuard&) = delete;
    StopFlagsGuard& operator=(const StopFlagsGuard&) = delete;

private:
    uint8_t abort_;
    uint8_t state_;
};
