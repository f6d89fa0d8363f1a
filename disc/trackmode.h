// Track mode analysis: the first sector of every data track decides how the
// track is read and described, and which ways of reading 2048-byte user data
// this drive really supports.
#pragma once

#include <cstdint>

#include "disc/toc.h"

// The three ways of reading user data, tried in this order.
enum ReadMethod : uint8_t {
    READ_METHOD_READ10 = 0,   // READ(10) through pass-through
    READ_METHOD_READ_CD = 1,  // READ CD, user data only
    READ_METHOD_VOLUME = 2,   // plain read of the volume through driveHandle
};
constexpr uint32_t READ_METHOD_COUNT = 3;

// Lives for the whole run. A usable flag, once cleared, stays clear (the
// method answered "success" without moving data); a proven flag, once set,
// stays set (the method delivered data and needs no marker any more).
struct ReadMethodState {
    bool usable[READ_METHOD_COUNT];
    bool proven[READ_METHOD_COUNT];
};
extern ReadMethodState readMethodState;

// Reads `count` (1..27) sectors of 2048-byte user data from `lba` into
// sectorData with the first method that works. False leaves the reason in
// deviceError.
bool ReadUserData(uint32_t lba, uint32_t count);

// Stores each track's TrackType into byte 0 of its entry of the LBA TOC.
// False on an abort request or a track whose mode cannot be settled
// (reported here).
bool AnalyzeTrackModes(DiscToc* toc, bool rawData);
