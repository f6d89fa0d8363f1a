// Secure reads (/SECURE): sectors whose bytes are proven, not only delivered.
// CD-DA comes with its C2 error pointers where the capabilities page says the
// drive has them, else every chunk is read twice and compared. A sector with
// a C2 flag, or that differs between the two reads, is read again on its own
// until two C2-clean reads agree, at most SECURE_READS_PER_SECTOR times; one
// that never settles keeps its last read and is recorded as uncertain. Raw
// data sectors of mode 1 must match their EDC; user data relies on the
// drive's own EDC/ECC correction.
#pragma once

#include <cstdint>

constexpr uint32_t SECURE_READS_PER_SECTOR = 16;
constexpr uint32_t SECURE_UNCERTAIN_KEPT = 64;  // LBAs kept; the count goes on

struct SecureRecord {
    bool probed;              // the capabilities page was asked
    bool c2;                  // and it has the C2 pointers bit
    uint32_t rereadSectors;   // sectors read again one by one
    uint32_t uncertainCount;  // since the last SecureTakeUncertain
    uint32_t uncertain[SECURE_UNCERTAIN_KEPT];
};
extern SecureRecord secureRecord;

// Back to its state at program start.
void ResetSecureRead();

// Reads `count` (1..27) sectors into sectorData as ReadAudioChunk (audio),
// ReadUserData (sectorSize 2048) or ReadRawDataChunk (2352) do, with the
// proof above. False leaves the reason in deviceError; a raw mode 1 sector
// whose EDC does not fit fails with DELIVERY_BAD_EDC.
bool ReadSectorsSecure(bool audio, uint32_t sectorSize, uint32_t lba, uint32_t count);

// Whether a raw 2352-byte sector of mode 1 holds the EDC of its bytes; other
// sectors pass.
bool RawSectorEdcFits(const uint8_t* sector);

// Copies the uncertain LBAs recorded so far (at most `room`) into `out`,
// returns their count (which may exceed what was copied) and clears them.
uint32_t SecureTakeUncertain(uint32_t* out, uint32_t room);
