// Read-offset correction of CD-DA: audio sectors delivered as a drive with
// offset 0 would read them. Output sample k of the disc's audio stream is
// the drive's sample k + offset (a sample is 4 bytes, 588 to a sector).
// Samples the shift would take from outside the audio area (before LBA 0,
// at or past a lead-out, inside a data track) are zeros, and are counted.
#pragma once

#include <cstdint>

#include "disc/discinfo.h"
#include "disc/sectors.h"

constexpr uint32_t SAMPLES_PER_SECTOR = 588;
constexpr uint32_t AUDIO_SAMPLE_BYTES = 4;

// Runs of audio sectors [first, end) the drive may be read in for a shift.
struct AudioArea {
    uint32_t first;
    uint32_t end;
};

// The plan's audio areas: each run of audio tracks that follow each other
// without a gap (the gap kept out of the files before or after a data
// track, and a session's end, bound an area). Kept until the next call.
void SetAudioAreas(const RipTrack* tracks, uint32_t count);
// No areas, as before the first plan.
void ResetAudioAreas();
// The area holding `lba`, or false.
bool FindAudioArea(uint32_t lba, AudioArea* area);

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

// Reads `count` (1..27) audio sectors from `lba` corrected by `offset`
// samples into sectorData, as ReadAudioChunk does for offset 0. A drive
// sector near the area's end that the drive refuses as an illegal request
// (a drive that cannot read into the lead-out) gives zeros. *zeroSamples is
// the count of zero samples in the output; false (a read error) leaves the
// reason in deviceError. The drive's sectors are read by `read`, which keeps
// ReadAudioChunk's contract (a secure reader, say).
using AudioChunkRead = bool (*)(uint32_t lba, uint32_t count);
bool ReadAudioShifted(uint32_t lba, uint32_t count, int32_t offset, uint32_t* zeroSamples,
                      AudioChunkRead read = ReadAudioChunk);
