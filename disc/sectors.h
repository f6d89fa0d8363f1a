// Every way of reading sectors into sectorData, with the fall-backs between
// them and the proof that the drive delivered what it reported. A drive's
// "success" is never taken alone: the transport's count of what moved, a
// stamp in every sector slot and, for raw data sectors, the sync pattern must
// agree. A read that fails these checks fails like any read error, with
// deviceError.undelivered saying why.
#pragma once

#include <cstdint>

// The three ways of reading 2048-byte user data, tried in this order.
enum ReadMethod : uint8_t {
    READ_METHOD_READ10 = 0,   // READ(10) through pass-through
    READ_METHOD_READ_CD = 1,  // READ CD, user data only
    READ_METHOD_VOLUME = 2,   // plain read of the volume through driveHandle
};
constexpr uint32_t READ_METHOD_COUNT = 3;

// Lives for the whole run. A usable flag, once cleared, stays clear (the
// method answered "success" without moving anything); a proven flag, once
// set, stays set (the method delivered data once).
struct ReadMethodState {
    bool usable[READ_METHOD_COUNT];
    bool proven[READ_METHOD_COUNT];
};
extern ReadMethodState readMethodState;

// READ CD of CD-DA sectors on this drive, for the whole run: usable until an
// attempt is refused as an illegal request before it has ever worked; proven
// once it has delivered.
struct AudioReadMethod {
    bool usable;
    bool proven;
};
extern AudioReadMethod audioReadMethod;

// Both back to their state at program start.
void ResetReadMethods();

// Each reads `count` (1..27) sectors from `lba` into sectorData and returns
// true only when every sector arrived. False leaves the reason in
// deviceError.
//
// 2048-byte user data: READ(10), READ CD user data, the volume read, each
// while usable.
bool ReadUserData(uint32_t lba, uint32_t count);
// CD-DA: READ CD while usable, else (or when it fails) the raw-read control
// code through driveHandle.
bool ReadAudioChunk(uint32_t lba, uint32_t count);
// Whole 2352-byte data sectors with READ CD, each starting with the sync
// pattern; no fallback.
bool ReadRawDataChunk(uint32_t lba, uint32_t count);

// Which way the last read that returned true delivered its sectors.
enum ReadDelivery : uint8_t {
    DELIVERED_NONE = 0,
    DELIVERED_READ10,
    DELIVERED_READ_CD,
    DELIVERED_VOLUME,
    DELIVERED_RAW_READ,  // the raw-read control code through driveHandle
};
constexpr uint32_t READ_DELIVERY_COUNT = 5;
ReadDelivery LastReadDelivery();
// "READ(10)", "READ CD", "volume read", "raw-read control code"; "none".
const char* ReadDeliveryName(ReadDelivery how);
