/*
 * Reads a chunk again sector by sector, zeroes the slots that fail and, if asked, gives them their
 * final filler. Rescue must come first: it records the chunk's start, count, sector size and
 * failure flags, from which the range queries and Fill work.
 */
#include "disc/sector_rescue.h"

#include "conlib/text.h"
#include "disc/ecma130.h"
#include "disc/toc.h"

SectorFill FillFor(uint8_t trackType, uint32_t sectorSize) {
    // A mode 1 track read at 2048 bytes a sector gets Zeros; read at 2352 it gets BlankMode1.
    if (trackType == TRACK_AUDIO || sectorSize != RAW_SECTOR_SIZE) return SectorFill::Zeros;
    return trackType == TRACK_MODE1_2352 || trackType == TRACK_MODE1_2048 ? SectorFill::BlankMode1
                                                                          : SectorFill::BlankMode2;
}

void FillSector(SectorFill fill, uint32_t lba, uint32_t sectorSize, uint8_t* sector) {
    if (fill == SectorFill::Zeros || sectorSize != RAW_SECTOR_SIZE) {
        mem_zero(sectorSize, sector);
        return;
    }
    BlankRawSector(sector, lba, fill == SectorFill::BlankMode1 ? 1 : 2);
}

uint32_t ChunkRescue::Rescue(ChunkReads& reads, uint32_t lba, uint32_t count, uint32_t sectorSize) {
    // The clamp keeps failed_ and data_ within their SECTORS_PER_READ slots; Count() tells how
    // many sectors were taken.
    if (count > SECTORS_PER_READ) count = SECTORS_PER_READ;
    lba_ = lba;
    count_ = count;
    sectorSize_ = sectorSize;
    unreadable_ = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* sector = data_ + i * sectorSize;
        failed_[i] = !reads.Read(lba + i, 1);
        if (failed_[i]) {
            // Nothing of a failed read is trusted, not even for a moment.
            mem_zero(sectorSize, sector);
            ++unreadable_;
        } else {
            mem_copy(sectorSize, sector, reads.Data());
        }
    }
    return unreadable_;
}

uint32_t ChunkRescue::FirstUnreadable() const {
    for (uint32_t i = 0; i < count_; ++i) {
        if (failed_[i]) return lba_ + i;
    }
    // Also the answer when nothing failed, so Unreadable() has to be checked first.
    return lba_;
}

uint32_t ChunkRescue::LastUnreadable() const {
    // i runs one above the index, so the unsigned counter ends at 0 without wrapping.
    for (uint32_t i = count_; i > 0; --i) {
        if (failed_[i - 1]) return lba_ + i - 1;
    }
    return lba_;
}

void ChunkRescue::Fill(SectorFill fill) {
    for (uint32_t i = 0; i < count_; ++i) {
        if (failed_[i]) FillSector(fill, lba_ + i, sectorSize_, data_ + i * sectorSize_);
    }
}
