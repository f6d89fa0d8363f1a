/*
 * Routes each read by kind: audio is cross-checked, raw mode 1 sectors are tested against their
 * EDC, and user data goes straight to the reader. An audio chunk is gathered in result_ while
 * suspect_ marks the doubtful sectors; those are settled one by one, and the finished chunk is
 * copied back into the reader's buffer. Every read reuses that buffer, so bytes needed later are
 * copied out first. Sectors that never settle collect in record_ until TakeUncertain or Restart.
 */
#include "disc/secure_read.h"

#include "conlib/text.h"
#include "device/mmc.h"
#include "disc/ecma130.h"

namespace {

// Wider than CAPABILITIES_ALLOCATION: the C2 bit is found behind block
// descriptors too.
constexpr uint16_t kCapabilitiesAllocation = 64;
constexpr uint32_t kModeByte = 15;
constexpr uint32_t kEdcOffset = 2064;

bool Same(const uint8_t* a, const uint8_t* b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

bool AllZero(const uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        if (p[i]) return false;
    }
    return true;
}

}  // namespace

void SecureReader::Probe() {
    if (record_.probed) return;
    // Set before asking, so a drive that gives no page is not asked again until Restart().
    record_.probed = true;
    uint8_t buffer[kCapabilitiesAllocation];
    const uint8_t* page =
        ModeSense10(reader_.Device(), PAGE_CAPABILITIES, buffer, kCapabilitiesAllocation);
    // The page must reach the capability byte before it is indexed; a shorter page counts as
    // having no C2 pointers.
    record_.c2 = page && ModePageBytes(page, buffer, kCapabilitiesAllocation) > CAP_CDDA_BYTE &&
                 (page[CAP_CDDA_BYTE] & CAP_C2_POINTERS) != 0;
}

// The chunk with its C2 pointers, in reads of at most 24 sectors, into
// result_ and suspect_. False with *refused when the drive turned the C2
// field down for good.
bool SecureReader::ReadChunkC2(uint32_t lba, uint32_t count, bool* refused) {
    *refused = false;
    // A chunk of 27 sectors goes as 24 and then 3.
    for (uint32_t done = 0; done < count;) {
        uint32_t n = count - done;
        if (n > C2_SECTORS_PER_READ) n = C2_SECTORS_PER_READ;
        if (!reader_.ReadAudioChunkC2(lba + done, n)) {
            *refused = !reader_.C2Method().usable;
            return false;
        }
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* slot = reader_.Data() + i * C2_SECTOR_SIZE;
            mem_copy(RAW_SECTOR_SIZE, result_ + (done + i) * RAW_SECTOR_SIZE, slot);
            suspect_[done + i] = !AllZero(slot + RAW_SECTOR_SIZE, C2_POINTER_BYTES);
        }
        done += n;
    }
    return true;
}

// The chunk read twice; sectors that differ are suspect.
bool SecureReader::ReadChunkTwice(uint32_t lba, uint32_t count) {
    const uint32_t bytes = count * RAW_SECTOR_SIZE;
    if (!reader_.ReadAudioChunk(lba, count)) return false;
    // The first pass moves to other_ before the second read overwrites the reader's buffer.
    mem_copy(bytes, other_, reader_.Data());
    if (!reader_.ReadAudioChunk(lba, count)) return false;
    mem_copy(bytes, result_, reader_.Data());
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = i * RAW_SECTOR_SIZE;
        suspect_[i] = !Same(result_ + at, other_ + at, RAW_SECTOR_SIZE);
    }
    return true;
}

// One sector on its own into `out`; *clean when no C2 flag is set.
bool SecureReader::ReadOne(uint32_t lba, bool c2, uint8_t* out, bool* clean) {
    if (c2) {
        if (!reader_.ReadAudioChunkC2(lba, 1)) return false;
        *clean = AllZero(reader_.Data() + RAW_SECTOR_SIZE, C2_POINTER_BYTES);
    } else {
        // Without C2 nothing can flag the read, so only agreement with another read proves it.
        if (!reader_.ReadAudioChunk(lba, 1)) return false;
        *clean = true;
    }
    mem_copy(RAW_SECTOR_SIZE, out, reader_.Data());
    return true;
}

// Re-reads a suspect sector until two clean reads agree; `sector` (its
// place in result_) gets the agreed bytes, or the last read's.
bool SecureReader::Settle(uint32_t lba, bool c2, uint8_t* sector) {
    ++record_.rereadSectors;
    // Counts the clean reads in history_. An attempt adds at most one, so SECURE_READS_PER_SECTOR
    // slots are enough.
    uint32_t kept = 0;
    uint8_t last[RAW_SECTOR_SIZE];
    bool any = false;
    for (uint32_t attempt = 0; attempt < SECURE_READS_PER_SECTOR; ++attempt) {
        bool clean = false;
        if (!ReadOne(lba, c2, last, &clean)) continue;  // a failed read is one more try
        any = true;
        if (!clean) continue;
        // Compares with every earlier clean read, not just the previous one: reads A, B, A settle
        // on the third.
        for (uint32_t k = 0; k < kept; ++k) {
            if (Same(history_[k], last, RAW_SECTOR_SIZE)) {
                mem_copy(RAW_SECTOR_SIZE, sector, last);
                return true;
            }
        }
        mem_copy(RAW_SECTOR_SIZE, history_[kept++], last);
    }
    // The newest clean read wins over a later flagged one. If every attempt failed, the sector
    // keeps the bytes of the chunk read.
    if (kept) {
        mem_copy(RAW_SECTOR_SIZE, sector, history_[kept - 1]);
    } else if (any) {
        mem_copy(RAW_SECTOR_SIZE, sector, last);
    }
    return false;
}

void SecureReader::NoteUncertain(uint32_t lba) {
    // The 65th uncertain sector is counted, but its LBA is not stored.
    if (record_.uncertainCount < SECURE_UNCERTAIN_KEPT) {
        record_.uncertain[record_.uncertainCount] = lba;
    }
    ++record_.uncertainCount;
}

bool SecureReader::ReadAudio(uint32_t lba, uint32_t count) {
    Probe();
    bool c2 = UseC2();
    if (c2) {
        bool refused = false;
        if (!ReadChunkC2(lba, count, &refused)) {
            if (!refused) return false;
            // The whole chunk is read again by comparison, replacing what the C2 pass left in
            // result_ and suspect_. Later chunks skip C2, since UseC2() is now false.
            c2 = false;
        }
    }
    if (!c2 && !ReadChunkTwice(lba, count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (suspect_[i] && !Settle(lba + i, c2, result_ + i * RAW_SECTOR_SIZE)) {
            // An unsettled sector does not fail the chunk; the caller learns of it through
            // TakeUncertain.
            NoteUncertain(lba + i);
        }
    }
    // Must come last, because the single re-reads have overwritten the reader's buffer.
    mem_copy(count * RAW_SECTOR_SIZE, reader_.Data(), result_);
    return true;
}

bool RawSectorEdcFits(const uint8_t* sector) {
    if (sector[kModeByte] != 1) return true;
    // The EDC is stored low byte first: 78 56 34 12 gives 0x12345678. It is checked over
    // everything before it, sync and header included.
    const uint32_t stored = static_cast<uint32_t>(sector[kEdcOffset]) |
                            static_cast<uint32_t>(sector[kEdcOffset + 1]) << 8 |
                            static_cast<uint32_t>(sector[kEdcOffset + 2]) << 16 |
                            static_cast<uint32_t>(sector[kEdcOffset + 3]) << 24;
    return EcmaEdc(sector, kEdcOffset) == stored;
}

bool SecureReader::ReadSectors(bool audio, uint32_t sectorSize, uint32_t lba, uint32_t count) {
    if (count == 0 || count > SECTORS_PER_READ) return false;
    if (audio) return ReadAudio(lba, count);
    if (sectorSize == USER_SECTOR_SIZE) return reader_.ReadUserData(lba, count);
    if (!reader_.ReadRawDataChunk(lba, count)) return false;
    if (keepBadEdc_) return true;
    for (uint32_t i = 0; i < count; ++i) {
        if (!RawSectorEdcFits(reader_.Data() + i * RAW_SECTOR_SIZE)) {
            // The read itself succeeded, so the reason is set here; one misfit fails the whole
            // chunk.
            reader_.LastStatus().undelivered = DELIVERY_BAD_EDC;
            return false;
        }
    }
    return true;
}

uint32_t SecureReader::TakeUncertain(uint32_t* out, uint32_t room) {
    const uint32_t n = record_.uncertainCount;
    // With 70 recorded and room for 100, 64 LBAs are copied and 70 is returned.
    for (uint32_t i = 0; i < n && i < room && i < SECURE_UNCERTAIN_KEPT; ++i) {
        out[i] = record_.uncertain[i];
    }
    // Only the count is cleared; the probe result and rereadSectors carry on.
    record_.uncertainCount = 0;
    return n;
}
