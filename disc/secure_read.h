// Secure reads (/SECURE): sectors whose bytes are proven, not only delivered.
// CD-DA comes with its C2 error pointers where the capabilities page says the
// drive has them, else every chunk is read twice and compared. A sector with
// a C2 flag, or that differs between the two reads, is read again on its own
// until two C2-clean reads agree, at most SECURE_READS_PER_SECTOR times; one
// that never settles keeps its last read and is recorded as uncertain. Raw
// data sectors of mode 1 must match their EDC, unless the image keeps them as
// the disc holds them (KeepBadEdc); user data relies on the drive's own
// EDC/ECC correction.
#pragma once

#include <cstdint>

#include "device/scsi.h"
#include "disc/sectors.h"

constexpr uint32_t SECURE_READS_PER_SECTOR = 16;
constexpr uint32_t SECURE_UNCERTAIN_KEPT = 64;  // LBAs kept; the count goes on

struct SecureRecord {
    bool probed;              // the capabilities page was asked
    bool c2;                  // and it has the C2 pointers bit
    uint32_t rereadSectors;   // sectors read again one by one
    uint32_t uncertainCount;  // since the last SecureTakeUncertain
    uint32_t uncertain[SECURE_UNCERTAIN_KEPT];
};

class SecureReader {
public:
    explicit SecureReader(SectorReader& reader) : reader_(reader) {}

    // Reads `count` (1..27) sectors into the reader's Data() as ReadAudioChunk
    // (audio), ReadUserData (sectorSize 2048) or ReadRawDataChunk (2352) do,
    // with the proof above. False leaves the reason in the drive's status; a
    // raw mode 1 sector whose EDC does not fit fails with DELIVERY_BAD_EDC.
    bool ReadSectors(bool audio, uint32_t sectorSize, uint32_t lba, uint32_t count);
    // Copies the uncertain LBAs recorded so far (at most `room`) into `out`,
    // returns their count (which may exceed what was copied) and clears them.
    uint32_t TakeUncertain(uint32_t* out, uint32_t room);
    const SecureRecord& Record() const { return record_; }
    // Raw data sectors whose EDC does not fit are delivered, not failed: an
    // image of the disc as it is keeps them (and the caller lists them).
    void KeepBadEdc(bool keep) { keepBadEdc_ = keep; }
    // Back to nothing found and nothing probed.
    void Restart() { record_ = SecureRecord{}; }
    SectorReader& Reader() const { return reader_; }

private:
    void Probe();
    bool UseC2() const { return record_.c2 && reader_.C2Method().usable; }
    bool ReadChunkC2(uint32_t lba, uint32_t count, bool* refused);
    bool ReadChunkTwice(uint32_t lba, uint32_t count);
    bool ReadOne(uint32_t lba, bool c2, uint8_t* out, bool* clean);
    bool Settle(uint32_t lba, bool c2, uint8_t* sector);
    void NoteUncertain(uint32_t lba);
    bool ReadAudio(uint32_t lba, uint32_t count);

    SectorReader& reader_;
    SecureRecord record_ = {};
    bool keepBadEdc_ = false;
    // The chunk as it will be handed back, the other pass of a compared
    // chunk, and the clean re-reads of one sector.
    uint8_t result_[SECTORS_PER_READ * RAW_SECTOR_SIZE];
    uint8_t other_[SECTORS_PER_READ * RAW_SECTOR_SIZE];
    uint8_t history_[SECURE_READS_PER_SECTOR][RAW_SECTOR_SIZE];
    bool suspect_[SECTORS_PER_READ];
};

// Whether a raw 2352-byte sector of mode 1 holds the EDC of its bytes; other
// sectors pass.
bool RawSectorEdcFits(const uint8_t* sector);
