// The two bytes shared with the console control handler, which runs on a
// thread of its own: what the main thread is doing, and whether a stop was
// asked for. Plain atomic bytes, no locks.
#pragma once

#include <atomic>
#include <cstdint>

enum RipStateCode : uint8_t {
    RIP_IDLE = 0,              // nothing that needs a clean stop
    RIP_BUSY = 1,              // mode analysis, or a track being prepared
    RIP_RIPPING = 5,           // sectors of a track are being extracted
    RIP_STOP_AFTER_TRACK = 6,  // finish the current track, then stop
};

extern std::atomic<uint8_t> RipState;
// Set by the handler and by the session's shutdown; never cleared. Long
// loops and the drive waits poll it.
extern std::atomic<uint8_t> AbortRequested;
