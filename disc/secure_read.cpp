/*
 * Reads sectors with checks beyond the transport's own and leaves the result in sectorData. Audio
 * is first read as a whole chunk, which marks suspect sectors by C2 pointers or by comparing two
 * passes; each suspect is then re-read alone until two reads agree. Raw data sectors are checked
 * against their stored EDC, while 2048-byte user data goes straight to ReadUserData. The chunk is
 * assembled in static buffers because every read overwrites sectorData, so only one secure read
 * can run at a time. Sectors that never settle are collected in secureRecord until
 * SecureTakeUncertain fetches them.
 */
#include "disc/secure_read.h"

#include "conlib/text.h"
#include "device/device_error.h"
#include "device/mmc.h"
#include "device/scsi.h"
#include "disc/sectors.h"

SecureRecord secureRecord = {};

namespace {

// Wider than CAPABILITIES_ALLOCATION: the C2 bit is found behind block
// descriptors too.
constexpr uint16_t kCapabilitiesAllocation = 64;
constexpr uint32_t kModeByte = 15;
constexpr uint32_t kEdcOffset = 2064;

// The chunk as it will be handed back, the other pass of a compared chunk,
// and the clean re-reads of one sector.
uint8_t g_result[SECTORS_PER_READ * RAW_SECTOR_SIZE];
uint8_t g_other[SECTORS_PER_READ * RAW_SECTOR_SIZE];
uint8_t g_history[SECURE_READS_PER_SECTOR][RAW_SECTOR_SIZE];
bool g_suspect[SECTORS_PER_READ];

// CRC of ECMA-130 (polynomial 0x8001801B, reflected, initial value 0).
struct EdcTable {
    uint32_t v[256];
    constexpr EdcTable() : v() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t e = i;
            // Eight shift steps per entry: 128 shifts down to 1 in seven, and the eighth drops
            // that bit and leaves 0xD8018001.
            for (int b = 0; b < 8; ++b) e = (e >> 1) ^ ((e & 1) ? 0xD8018001u : 0);
            v[i] = e;
        }
    }
};
constexpr EdcTable kEdc;

uint32_t Edc(const uint8_t* data, uint32_t length) {
    uint32_t edc = 0;
    for (uint32_t i = 0; i < length; ++i) edc = (edc >> 8) ^ kEdc.v[(edc ^ data[i]) & 0xFF];
    return edc;
}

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

// Asks the drive once and keeps the answer, even when the query fails, until ResetSecureRead
// clears it.
void Probe() {
    if (secureRecord.probed) return;
    secureRecord.probed = true;
    static uint8_t buffer[kCapabilitiesAllocation];
    const uint8_t* page = ModeSense10(PAGE_CAPABILITIES, buffer, kCapabilitiesAllocation);
    // The page length is tested before the byte is read, so a missing or short page counts as no
    // C2 support.
    secureRecord.c2 = page &&
                      ModePageBytes(page, buffer, kCapabilitiesAllocation) > CAP_CDDA_BYTE &&
                      (page[CAP_CDDA_BYTE] & CAP_C2_POINTERS) != 0;
}

// Evaluated for every chunk, since a refused C2 read can clear c2ReadMethod.usable midway through
// a run.
bool UseC2() { return secureRecord.c2 && c2ReadMethod.usable; }

// The chunk with its C2 pointers, in reads of at most 24 sectors, into
// g_result and g_suspect. False with *refused when the drive turned the C2
// field down for good.
bool ReadChunkC2(uint32_t lba, uint32_t count, bool* refused) {
    *refused = false;
    for (uint32_t done = 0; done < count;) {
        uint32_t n = count - done;
        // A 27-sector chunk goes out as reads of 24 and 3.
        if (n > C2_SECTORS_PER_READ) n = C2_SECTORS_PER_READ;
        // Only an illegal-request refusal before any C2 success clears usable. Other errors leave
        // it set, so the caller fails the chunk and does not fall back.
        if (!ReadAudioChunkC2(lba + done, n)) {
            *refused = !c2ReadMethod.usable;
            return false;
        }
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* slot = sectorData + i * C2_SECTOR_SIZE;
            mem_copy(RAW_SECTOR_SIZE, g_result + (done + i) * RAW_SECTOR_SIZE, slot);
            g_suspect[done + i] = !AllZero(slot + RAW_SECTOR_SIZE, C2_POINTER_BYTES);
        }
        done += n;
    }
    return true;
}

// The chunk read twice; sectors that differ are suspect.
bool ReadChunkTwice(uint32_t lba, uint32_t count) {
    const uint32_t bytes = count * RAW_SECTOR_SIZE;
    if (!ReadAudioChunk(lba, count)) return false;
    // Saved now because the second pass lands in the same sectorData.
    mem_copy(bytes, g_other, sectorData);
    if (!ReadAudioChunk(lba, count)) return false;
    mem_copy(bytes, g_result, sectorData);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = i * RAW_SECTOR_SIZE;
        g_suspect[i] = !Same(g_result + at, g_other + at, RAW_SECTOR_SIZE);
    }
    return true;
}

// One sector on its own into `out`; *clean when no C2 flag is set.
bool ReadOne(uint32_t lba, bool c2, uint8_t* out, bool* clean) {
    if (c2) {
        if (!ReadAudioChunkC2(lba, 1)) return false;
        *clean = AllZero(sectorData + RAW_SECTOR_SIZE, C2_POINTER_BYTES);
    } else {
        if (!ReadAudioChunk(lba, 1)) return false;
        *clean = true;
    }
    mem_copy(RAW_SECTOR_SIZE, out, sectorData);
    return true;
}

// Re-reads a suspect sector until two clean reads agree; `sector` (its
// place in g_result) gets the agreed bytes, or the last read's.
bool Settle(uint32_t lba, bool c2, uint8_t* sector) {
    // Without C2 every successful read counts as clean, so agreement alone decides. Clean reads A,
    // B, A settle on the third, which matches the first kept copy.
    ++secureRecord.rereadSectors;
    uint32_t kept = 0;
    uint8_t last[RAW_SECTOR_SIZE];
    bool any = false;
    for (uint32_t attempt = 0; attempt < SECURE_READS_PER_SECTOR; ++attempt) {
        bool clean = false;
        if (!ReadOne(lba, c2, last, &clean)) continue;  // a failed read is one more try
        any = true;
        if (!clean) continue;
        for (uint32_t k = 0; k < kept; ++k) {
            if (Same(g_history[k], last, RAW_SECTOR_SIZE)) {
                mem_copy(RAW_SECTOR_SIZE, sector, last);
                return true;
            }
        }
        // Each attempt adds at most one copy, so kept cannot run past g_history.
        mem_copy(RAW_SECTOR_SIZE, g_history[kept++], last);
    }
    // No two reads agreed: the latest clean read is preferred, then the latest flagged one. If
    // every re-read failed, the sector keeps its bytes from the chunk read.
    if (kept) {
        mem_copy(RAW_SECTOR_SIZE, sector, g_history[kept - 1]);
    } else if (any) {
        mem_copy(RAW_SECTOR_SIZE, sector, last);
    }
    return false;
}

// The count keeps rising once the list is full, so the total stays right although later addresses
// are dropped.
void NoteUncertain(uint32_t lba) {
    if (secureRecord.uncertainCount < SECURE_UNCERTAIN_KEPT) {
        secureRecord.uncertain[secureRecord.uncertainCount] = lba;
    }
    ++secureRecord.uncertainCount;
}

bool ReadAudioSecure(uint32_t lba, uint32_t count) {
    Probe();
    bool c2 = UseC2();
    if (c2) {
        bool refused = false;
        if (!ReadChunkC2(lba, count, &refused)) {
            if (!refused) return false;
            c2 = false;
        }
    }
    // Also taken after a C2 refusal; it rewrites g_result and g_suspect from the first sector, so
    // nothing from the broken-off C2 pass remains.
    if (!c2 && !ReadChunkTwice(lba, count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        // An unsettled sector is noted but does not fail the read.
        if (g_suspect[i] && !Settle(lba + i, c2, g_result + i * RAW_SECTOR_SIZE)) {
            NoteUncertain(lba + i);
        }
    }
    mem_copy(count * RAW_SECTOR_SIZE, sectorData, g_result);
    return true;
}

}  // namespace

void ResetSecureRead() { secureRecord = SecureRecord{}; }

bool RawSectorEdcFits(const uint8_t* sector) {
    // Sectors of other modes pass unchecked.
    if (sector[kModeByte] != 1) return true;
    const uint32_t stored = static_cast<uint32_t>(sector[kEdcOffset]) |
                            static_cast<uint32_t>(sector[kEdcOffset + 1]) << 8 |
                            static_cast<uint32_t>(sector[kEdcOffset + 2]) << 16 |
                            static_cast<uint32_t>(sector[kEdcOffset + 3]) << 24;
    // The sum covers bytes 0 to 2063, sync and header included, and is compared with the
    // little-endian value in the four bytes that follow.
    return Edc(sector, kEdcOffset) == stored;
}

bool ReadSectorsSecure(bool audio, uint32_t sectorSize, uint32_t lba, uint32_t count) {
    if (count == 0 || count > SECTORS_PER_READ) return false;
    if (audio) return ReadAudioSecure(lba, count);
    if (sectorSize == USER_SECTOR_SIZE) return ReadUserData(lba, count);
    if (!ReadRawDataChunk(lba, count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (!RawSectorEdcFits(sectorData + i * RAW_SECTOR_SIZE)) {
            deviceError.undelivered = DELIVERY_BAD_EDC;
            return false;
        }
    }
    return true;
}

// Empties the list and returns how many were noted, which can exceed the number copied: with five
// noted and room for three, it copies at most three and returns 5.
uint32_t SecureTakeUncertain(uint32_t* out, uint32_t room) {
    const uint32_t n = secureRecord.uncertainCount;
    for (uint32_t i = 0; i < n && i < room && i < SECURE_UNCERTAIN_KEPT; ++i) {
        out[i] = secureRecord.uncertain[i];
    }
    secureRecord.uncertainCount = 0;
    return n;
}
