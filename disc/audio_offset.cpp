#include "disc/audio_offset.h"

#include "conlib/text.h"
#include "device/device_error.h"
#include "device/scsi.h"
#include "device/scsi_codes.h"
#include "disc/sectors.h"

namespace {

// A shifted chunk spans at most one drive sector more than it holds.
constexpr uint32_t kWindowSectors = SECTORS_PER_READ + 1;
constexpr uint32_t kSectorBytes = SAMPLES_PER_SECTOR * AUDIO_SAMPLE_BYTES;
static_assert(kSectorBytes == RAW_SECTOR_SIZE, "a CD-DA sector is 588 stereo samples");

AudioArea g_areas[TOC_MAX_TRACKS];
uint32_t g_areaCount = 0;

// The drive sectors of one shifted chunk, and which of them the drive
// refused near the area's end (zeros).
uint8_t g_window[kWindowSectors * RAW_SECTOR_SIZE];
bool g_refused[kWindowSectors];

// The last sector of the previous window: consecutive chunks share it, so a
// rip reads every drive sector once.
struct Carry {
    bool valid;
    bool refused;
    uint32_t lba;
    uint8_t bytes[RAW_SECTOR_SIZE];
};
Carry g_carry;

int64_t Max(int64_t a, int64_t b) { return a > b ? a : b; }
int64_t Min(int64_t a, int64_t b) { return a < b ? a : b; }

// Sectors before the area's end in which a drive's own offset may make it
// read into the lead-out (or the next track's data) and refuse.
uint32_t EdgeSectors(int32_t offset) {
    const uint32_t magnitude = offset < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(offset))
                                          : static_cast<uint32_t>(offset);
    return (magnitude + SAMPLES_PER_SECTOR - 1) / SAMPLES_PER_SECTOR + 1;
}

// One drive sector alone; true with *refused set when the drive refused it
// as an illegal request. A refusal there says nothing about the read method.
// How the drive's sectors are read, for the call in progress.
AudioChunkRead g_read = ReadAudioChunk;

bool ReadEdgeSector(uint32_t lba, uint8_t* out, bool* refused) {
    const AudioReadMethod before = audioReadMethod;
    deviceError.senseKey = SENSE_NO_SENSE;
    *refused = false;
    if (g_read(lba, 1)) {
        mem_copy(RAW_SECTOR_SIZE, out, sectorData);
        return true;
    }
    if (deviceError.senseKey != SENSE_ILLEGAL_REQUEST) return false;
    audioReadMethod = before;
    mem_zero(RAW_SECTOR_SIZE, out);
    *refused = true;
    return true;
}

// Drive sectors [first, first + count) into window slots from `slot`.
bool ReadIntoWindow(uint32_t first, uint32_t count, uint32_t slot, const AudioArea& area,
                    int32_t offset) {
    const uint32_t edge = EdgeSectors(offset);
    const uint32_t edgeFirst = area.end > area.first + edge ? area.end - edge : area.first;
    while (count > 0) {
        const uint32_t n = count < SECTORS_PER_READ ? count : SECTORS_PER_READ;
        uint8_t* to = g_window + slot * RAW_SECTOR_SIZE;
        const AudioReadMethod before = audioReadMethod;
        if (g_read(first, n)) {
            mem_copy(n * RAW_SECTOR_SIZE, to, sectorData);
            for (uint32_t i = 0; i < n; ++i) g_refused[slot + i] = false;
        } else {
            if (first + n <= edgeFirst) return false;
            // A refusal that reaches the edge may be the lead-out's, not the
            // method's: the pieces below decide.
            audioReadMethod = before;
            // The sectors before the edge together, then the edge ones alone.
            uint32_t done = 0;
            if (first < edgeFirst) {
                done = edgeFirst - first;
                if (!g_read(first, done)) return false;
                mem_copy(done * RAW_SECTOR_SIZE, to, sectorData);
                for (uint32_t i = 0; i < done; ++i) g_refused[slot + i] = false;
            }
            for (; done < n; ++done) {
                if (!ReadEdgeSector(first + done, to + done * RAW_SECTOR_SIZE,
                                    &g_refused[slot + done])) {
                    return false;
                }
            }
        }
        first += n;
        slot += n;
        count -= n;
    }
    return true;
}

}  // namespace

void ResetAudioAreas() {
    g_areaCount = 0;
    g_carry.valid = false;
}

void SetAudioAreas(const RipTrack* tracks, uint32_t count) {
    g_areaCount = 0;
    g_carry.valid = false;
    for (uint32_t i = 0; i < count && i < TOC_MAX_TRACKS; ++i) {
        const RipTrack& t = tracks[i];
        if (t.trackType != TRACK_AUDIO || t.sectors == 0) continue;
        const uint32_t end = t.firstLba + t.sectors;
        if (g_areaCount > 0 && g_areas[g_areaCount - 1].end == t.firstLba && i > 0 &&
            tracks[i - 1].trackType == TRACK_AUDIO && tracks[i - 1].session == t.session) {
            g_areas[g_areaCount - 1].end = end;
        } else {
            g_areas[g_areaCount++] = AudioArea{t.firstLba, end};
        }
    }
}

bool FindAudioArea(uint32_t lba, AudioArea* area) {
    for (uint32_t i = 0; i < g_areaCount; ++i) {
        if (lba >= g_areas[i].first && lba < g_areas[i].end) {
            *area = g_areas[i];
            return true;
        }
    }
    return false;
}

AudioShiftPlan PlanAudioShift(uint32_t lba, uint32_t count, int32_t offset, const AudioArea& area) {
    const int64_t sps = SAMPLES_PER_SECTOR;
    const int64_t want0 = static_cast<int64_t>(lba) * sps + offset;
    const int64_t want1 = want0 + static_cast<int64_t>(count) * sps;
    const int64_t from = Max(want0, static_cast<int64_t>(area.first) * sps);
    const int64_t to = Min(want1, static_cast<int64_t>(area.end) * sps);
    AudioShiftPlan plan{};
    if (to <= from) {
        plan.leadZeros = count * SAMPLES_PER_SECTOR;
        return plan;
    }
    plan.driveFirst = static_cast<uint32_t>(from / sps);
    plan.sectors = static_cast<uint32_t>((to + sps - 1) / sps - plan.driveFirst);
    plan.skipSamples = static_cast<uint32_t>(from - plan.driveFirst * sps);
    plan.leadZeros = static_cast<uint32_t>(from - want0);
    plan.copySamples = static_cast<uint32_t>(to - from);
    plan.tailZeros = static_cast<uint32_t>(want1 - to);
    return plan;
}

bool ReadAudioShifted(uint32_t lba, uint32_t count, int32_t offset, uint32_t* zeroSamples,
                      AudioChunkRead read) {
    *zeroSamples = 0;
    g_read = read;
    if (count == 0 || count > SECTORS_PER_READ) return false;
    AudioArea area;
    // Outside the plan's areas only the chunk's own sectors are audio.
    if (!FindAudioArea(lba, &area)) area = AudioArea{lba, lba + count};
    const AudioShiftPlan plan = PlanAudioShift(lba, count, offset, area);

    uint32_t slot = 0;
    if (plan.sectors > 0 && g_carry.valid && g_carry.lba == plan.driveFirst) {
        mem_copy(RAW_SECTOR_SIZE, g_window, g_carry.bytes);
        g_refused[0] = g_carry.refused;
        slot = 1;
    }
    if (slot < plan.sectors &&
        !ReadIntoWindow(plan.driveFirst + slot, plan.sectors - slot, slot, area, offset)) {
        return false;
    }
    if (plan.sectors > 0) {
        const uint32_t last = plan.sectors - 1;
        g_carry.valid = true;
        g_carry.refused = g_refused[last];
        g_carry.lba = plan.driveFirst + last;
        mem_copy(RAW_SECTOR_SIZE, g_carry.bytes, g_window + last * RAW_SECTOR_SIZE);
    }

    // Refused sectors count only for the samples the output takes from them.
    uint32_t zeros = plan.leadZeros + plan.tailZeros;
    for (uint32_t i = 0; i < plan.sectors; ++i) {
        if (!g_refused[i]) continue;
        const int64_t s0 = Max(static_cast<int64_t>(i) * SAMPLES_PER_SECTOR, plan.skipSamples);
        const int64_t s1 = Min(static_cast<int64_t>(i + 1) * SAMPLES_PER_SECTOR,
                               static_cast<int64_t>(plan.skipSamples) + plan.copySamples);
        if (s1 > s0) zeros += static_cast<uint32_t>(s1 - s0);
    }

    uint8_t* out = sectorData;
    mem_zero(plan.leadZeros * AUDIO_SAMPLE_BYTES, out);
    out += plan.leadZeros * AUDIO_SAMPLE_BYTES;
    mem_copy(plan.copySamples * AUDIO_SAMPLE_BYTES, out,
             g_window + plan.skipSamples * AUDIO_SAMPLE_BYTES);
    out += plan.copySamples * AUDIO_SAMPLE_BYTES;
    mem_zero(plan.tailZeros * AUDIO_SAMPLE_BYTES, out);
    *zeroSamples = zeros;
    return true;
}
