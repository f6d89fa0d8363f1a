// Read-offset correction of CD-DA: audio sectors delivered as a drive with
// offset 0 would read them. Output sample k of the disc's audio stream is
// the drive's sample k + offset (a sample is 4 bytes, 588 to a sector).
// Samples the shift would take from outside the audio area (before LBA 0,
// at or past a lead-out, inside a data track) are zeros, and are counted.
#pragma once

#include <cstdint>

#include "disc/audio_layout.h"
#include "disc/sectors.h"

class SecureReader;

constexpr uint32_t SAMPLES_PER_SECTOR = 588;
constexpr uint32_t AUDIO_SAMPLE_BYTES = 4;

// Where the output of `count` sectors from `lba` comes from, for `offset`
// samples inside `area`: `sectors` drive sectors from `driveFirst` (0 when
// none is needed), of which `copySamples` from sample `skipSamples` on fill
// the output after `leadZeros` zero samples; `tailZeros` zero samples end it.
struct AudioShiftPlan {
    uint32_t driveFirst;
    uint32_t sectors;
    uint32_t skipSamples;
    uint32_t leadZeros;
    uint32_t copySamples;
    uint32_t tailZeros;
};
AudioShiftPlan PlanAudioShift(uint32_t lba, uint32_t count, int32_t offset, const AudioArea& area);

// The shifted reads of one reader: the disc's audio areas, the drive
// sectors of the chunk being shifted, and the last of them, which the next
// chunk shares (a rip reads every drive sector once).
class AudioShifter {
public:
    explicit AudioShifter(SectorReader& reader) : reader_(reader) {}

    // The disc's audio areas (BuildAudioLayout), kept until the next call:
    // the drive is read for a shift inside the area of the chunk's first
    // sector, whatever file the chunk goes to.
    void SetAreas(const AudioLayout& layout);
    // The area holding `lba`, or false.
    bool FindArea(uint32_t lba, AudioArea* area) const;

    // Reads `count` (1..27) audio sectors from `lba` corrected by `offset`
    // samples into the reader's Data(), as ReadAudioChunk does for offset 0.
    // A drive sector near the area's end that the drive refuses as an illegal
    // request (a drive that cannot read into the lead-out) gives zeros.
    // *zeroSamples is the count of zero samples in the output; false (a read
    // error) leaves the reason in the drive's status. The drive's sectors are
    // read by `secure` when given, else by the reader's ReadAudioChunk.
    bool ReadShifted(uint32_t lba, uint32_t count, int32_t offset, uint32_t* zeroSamples,
                     SecureReader* secure = nullptr);

private:
    static constexpr uint32_t kWindowSectors = SECTORS_PER_READ + 1;
    bool Read(uint32_t lba, uint32_t count);
    bool ReadEdgeSector(uint32_t lba, uint8_t* out, bool* refused);
    bool ReadIntoWindow(uint32_t first, uint32_t count, uint32_t slot, const AudioArea& area,
                        int32_t offset);

    SectorReader& reader_;
    SecureReader* secure_ = nullptr;  // for the call in progress
    AudioArea areas_[TOC_MAX_TRACKS] = {};
    uint32_t areaCount_ = 0;
    // The drive sectors of one shifted chunk, and which of them the drive
    // refused near the area's end (zeros).
    uint8_t window_[kWindowSectors * RAW_SECTOR_SIZE];
    bool refused_[kWindowSectors] = {};
    struct Carry {
        bool valid;
        bool refused;
        uint32_t lba;
        uint8_t bytes[RAW_SECTOR_SIZE];
    };
    Carry carry_ = {};
};
