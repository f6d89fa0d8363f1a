// A chunk whose read failed, read again one sector at a time before anything
// is given up: the sectors that read are kept, and only those that stay
// unreadable are filled (zeros, or a blank raw data sector with its own sync,
// header, EDC and parity) if the user lets the rip go on without them.
#pragma once

#include <cstdint>

#include "device/scsi.h"

// The read a rip does (plain, secure or shifted): `count` sectors from `lba`
// into Data(), false when they did not all arrive.
class ChunkReads {
public:
    virtual bool Read(uint32_t lba, uint32_t count) = 0;
    virtual const uint8_t* Data() const = 0;

protected:
    ~ChunkReads() = default;
};

// What an unreadable sector of a track's file becomes.
enum class SectorFill : uint8_t {
    Zeros,       // audio and 2048-byte user data
    BlankMode1,  // raw mode 1 data
    BlankMode2,  // raw mode 2 data, as form 1
};
// The fill of a track of this TrackType read in sectors of `sectorSize`.
SectorFill FillFor(uint8_t trackType, uint32_t sectorSize);
// One filled sector of `sectorSize` bytes at `lba`.
void FillSector(SectorFill fill, uint32_t lba, uint32_t sectorSize, uint8_t* sector);

class ChunkRescue {
public:
    // Reads each of the `count` (1..SECTORS_PER_READ) sectors from `lba` on
    // its own into Data(); returns how many stayed unreadable.
    uint32_t Rescue(ChunkReads& reads, uint32_t lba, uint32_t count, uint32_t sectorSize);
    // The unreadable sectors: their count, the first and the last LBA, and
    // whether the one at `index` in the chunk is one.
    uint32_t Unreadable() const { return unreadable_; }
    uint32_t FirstUnreadable() const;
    uint32_t LastUnreadable() const;
    bool Failed(uint32_t index) const { return index < count_ && failed_[index]; }
    uint32_t Lba() const { return lba_; }
    uint32_t Count() const { return count_; }
    // Gives every unreadable sector `fill`.
    void Fill(SectorFill fill);
    const uint8_t* Data() const { return data_; }

private:
    uint8_t data_[SECTORS_PER_READ * RAW_SECTOR_SIZE];
    bool failed_[SECTORS_PER_READ] = {};
    uint32_t lba_ = 0;
    uint32_t count_ = 0;
    uint32_t sectorSize_ = 0;
    uint32_t unreadable_ = 0;
};
