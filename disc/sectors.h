// Every way of reading sectors into a drive's data buffer, with the
// fall-backs between them and the proof that the drive delivered what it
// reported. A drive's "success" is never taken alone: the transport's count
// of what moved, a stamp in every sector slot and, for raw data sectors, the
// sync pattern must agree. A read that fails these checks fails like any
// read error, with the drive's status.undelivered saying why.
#pragma once

#include <cstdint>

#include "device/drive.h"
#include "device/scsi.h"

// The three ways of reading 2048-byte user data, tried in this order.
enum ReadMethod : uint8_t {
    READ_METHOD_READ10 = 0,   // READ(10) through pass-through
    READ_METHOD_READ_CD = 1,  // READ CD, user data only
    READ_METHOD_VOLUME = 2,   // plain read of the volume through the drive's handle
};
constexpr uint32_t READ_METHOD_COUNT = 3;

// Lives as long as its reader. A usable flag, once cleared, stays clear (the
// method answered "success" without moving anything); a proven flag, once
// set, stays set (the method delivered data once).
struct ReadMethodState {
    bool usable[READ_METHOD_COUNT];
    bool proven[READ_METHOD_COUNT];
};

// READ CD of CD-DA sectors on this drive: usable until an attempt is refused
// as an illegal request before it has ever worked; proven once it has
// delivered.
struct AudioReadMethod {
    bool usable;
    bool proven;
};

// A CD-DA sector followed by its C2 error pointers (one bit per byte of the
// 2352, set where the drive could not correct it); 24 of them fill what a
// read may move.
constexpr uint32_t C2_POINTER_BYTES = 294;
constexpr uint32_t C2_SECTOR_SIZE = RAW_SECTOR_SIZE + C2_POINTER_BYTES;
constexpr uint32_t C2_SECTORS_PER_READ = 24;
static_assert(C2_SECTORS_PER_READ * C2_SECTOR_SIZE <= SECTOR_READ_BYTES, "C2 reads fit");

// The most Q frames one read asks for.
constexpr uint32_t Q_FRAMES_PER_READ = 128;

// Which way the last read that returned true delivered its sectors.
enum ReadDelivery : uint8_t {
    DELIVERED_NONE = 0,
    DELIVERED_READ10,
    DELIVERED_READ_CD,
    DELIVERED_VOLUME,
    DELIVERED_RAW_READ,  // the raw-read control code through the drive's handle
};
constexpr uint32_t READ_DELIVERY_COUNT = 5;
// "READ(10)", "READ CD", "volume read", "raw-read control code"; "none".
const char* ReadDeliveryName(ReadDelivery how);

// The sector reads of one drive, and what they learnt of it.
class SectorReader {
public:
    explicit SectorReader(Drive& drive) : drive_(drive) {}

    Drive& Device() const { return drive_; }
    // What the last read delivered: its bytes in the drive's buffer.
    const uint8_t* Data() const { return drive_.Data(); }
    uint8_t* Data() { return drive_.Data(); }
    Status& LastStatus() const { return drive_.LastStatus(); }

    // Each reads `count` (1..27) sectors from `lba` into Data() and returns
    // true only when every sector arrived. False leaves the reason in
    // LastStatus().
    //
    // 2048-byte user data: READ(10), READ CD user data, the volume read, each
    // while usable.
    bool ReadUserData(uint32_t lba, uint32_t count);
    // CD-DA: READ CD while usable, else (or when it fails) the raw-read
    // control code through the drive's handle.
    bool ReadAudioChunk(uint32_t lba, uint32_t count);
    // CD-DA with C2 error pointers: `count` (1..C2_SECTORS_PER_READ) slots of
    // C2_SECTOR_SIZE bytes in Data(); READ CD only, no fallback.
    bool ReadAudioChunkC2(uint32_t lba, uint32_t count);
    // Whole 2352-byte data sectors with READ CD, each starting with the sync
    // pattern; no fallback.
    bool ReadRawDataChunk(uint32_t lba, uint32_t count);
    // The formatted Q sub-channel of `count` (1..Q_FRAMES_PER_READ) sectors
    // from `lba` with READ CD, no main channel: 16 bytes a sector into
    // Data(), every one proven written. *refused (when given) tells a failure
    // the drive answered as an illegal request.
    bool ReadQFrames(uint32_t lba, uint32_t count, bool* refused);

    ReadDelivery LastDelivery() const { return lastDelivery_; }
    ReadMethodState& Methods() { return methods_; }
    AudioReadMethod& AudioMethod() { return audio_; }
    AudioReadMethod& C2Method() { return c2_; }

private:
    struct Slots;
    enum class Outcome;
    struct Stamp {
        uint8_t bytes[16];
    };
    Stamp NewStamp();
    Outcome SendRead(uint32_t count, uint32_t size, bool rawData = false);
    Outcome RawReadControlStamped(uint32_t lba, uint32_t count);
    Outcome ReadVolumeStamped(uint32_t lba, uint32_t count);
    Outcome Judge(const Slots& slots, uint32_t moved, bool rawData);
    bool Settle(ReadMethod method, Outcome outcome);
    bool RefusedAsIllegal() const;
    bool Delivered(ReadDelivery how) {
        lastDelivery_ = how;
        return true;
    }

    Drive& drive_;
    ReadMethodState methods_ = {{true, true, true}, {false, false, false}};
    AudioReadMethod audio_ = {true, false};
    AudioReadMethod c2_ = {true, false};
    uint64_t stampState_ = 0;
    ReadDelivery lastDelivery_ = DELIVERED_NONE;
};
