/*
 * Shifts audio by whole samples although the drive delivers only whole sectors. PlanAudioShift
 * turns a chunk and offset into a span of drive sectors plus zero padding; ReadShifted gathers
 * that span in window_, first from carry_ if it matches, then through ReadIntoWindow, and
 * assembles the output in the reader's buffer last. The reads use that same buffer, so their
 * sectors are copied to the window before the next read. SetAreas has to come first for a shift to
 * draw on sectors beyond the chunk itself.
 */
#include "disc/audio_offset.h"

#include "conlib/text.h"
#include "device/scsi.h"
#include "device/scsi_codes.h"
#include "disc/secure_read.h"

namespace {

constexpr uint32_t kSectorBytes = SAMPLES_PER_SECTOR * AUDIO_SAMPLE_BYTES;
static_assert(kSectorBytes == RAW_SECTOR_SIZE, "a CD-DA sector is 588 stereo samples");

int64_t Max(int64_t a, int64_t b) { return a > b ? a : b; }
int64_t Min(int64_t a, int64_t b) { return a < b ? a : b; }

// Sectors before the area's end in which a drive's own offset may make it
// read into the lead-out (or the next track's data) and refuse.
uint32_t EdgeSectors(int32_t offset) {
    // Widened before negation, because the lowest int32_t has no positive counterpart in 32 bits.
    const uint32_t magnitude = offset < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(offset))
                                          : static_cast<uint32_t>(offset);
    // Rounded up to whole sectors plus one of margin: offset 30 gives 2, 588 gives 2, 589 gives 3,
    // and 0 still gives 1.
    return (magnitude + SAMPLES_PER_SECTOR - 1) / SAMPLES_PER_SECTOR + 1;
}

}  // namespace

bool AudioShifter::Read(uint32_t lba, uint32_t count) {
    // Either way the callers take the sectors from reader_.Data().
    if (secure_) return secure_->ReadSectors(true, RAW_SECTOR_SIZE, lba, count);
    return reader_.ReadAudioChunk(lba, count);
}

// One drive sector alone; true with *refused set when the drive refused it
// as an illegal request. A refusal there says nothing about the read method.
bool AudioShifter::ReadEdgeSector(uint32_t lba, uint8_t* out, bool* refused) {
    const AudioReadMethod before = reader_.AudioMethod();
    // A failing command overwrites only the fields its failure produces, so an illegal request
    // left by the larger read before this one could pass for a refusal of this sector.
    reader_.LastStatus().senseKey = SENSE_NO_SENSE;
    *refused = false;
    if (Read(lba, 1)) {
        mem_copy(RAW_SECTOR_SIZE, out, reader_.Data());
        return true;
    }
    if (reader_.LastStatus().senseKey != SENSE_ILLEGAL_REQUEST) return false;
    reader_.AudioMethod() = before;
    mem_zero(RAW_SECTOR_SIZE, out);
    *refused = true;
    return true;
}

// Drive sectors [first, first + count) into window slots from `slot`.
bool AudioShifter::ReadIntoWindow(uint32_t first, uint32_t count, uint32_t slot,
                                  const AudioArea& area, int32_t offset) {
    const uint32_t edge = EdgeSectors(offset);
    // Compared before subtracting so that the unsigned difference cannot wrap; an area no longer
    // than the edge counts as edge throughout.
    const uint32_t edgeFirst = area.end > area.first + edge ? area.end - edge : area.first;
    while (count > 0) {
        // A window can need 28 sectors, one more than a read may ask for; it then takes a read of
        // 27 and a read of 1.
        const uint32_t n = count < SECTORS_PER_READ ? count : SECTORS_PER_READ;
        uint8_t* to = window_ + slot * RAW_SECTOR_SIZE;
        const AudioReadMethod before = reader_.AudioMethod();
        if (Read(first, n)) {
            mem_copy(n * RAW_SECTOR_SIZE, to, reader_.Data());
            for (uint32_t i = 0; i < n; ++i) refused_[slot + i] = false;
        } else {
            // The whole piece lies before the edge, where a failure is a real read error and must
            // not become zeros.
            if (first + n <= edgeFirst) return false;
            // A refusal that reaches the edge may be the lead-out's, not the
            // method's: the pieces below decide.
            reader_.AudioMethod() = before;
            // The sectors before the edge together, then the edge ones alone.
            uint32_t done = 0;
            if (first < edgeFirst) {
                // Less than n, since the piece reaches past edgeFirst. A failure in this part ends
                // the call, even an illegal request.
                done = edgeFirst - first;
                if (!Read(first, done)) return false;
                mem_copy(done * RAW_SECTOR_SIZE, to, reader_.Data());
                for (uint32_t i = 0; i < done; ++i) refused_[slot + i] = false;
            }
            for (; done < n; ++done) {
                if (!ReadEdgeSector(first + done, to + done * RAW_SECTOR_SIZE,
                                    &refused_[slot + done])) {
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

void AudioShifter::SetAreas(const AudioLayout& layout) {
    // The carried sector is recognised by its LBA alone, so one kept from an earlier layout could
    // be mistaken for a sector of the new one.
    carry_.valid = false;
    areaCount_ = layout.areaCount < TOC_MAX_TRACKS ? layout.areaCount : TOC_MAX_TRACKS;
    for (uint32_t i = 0; i < areaCount_; ++i) areas_[i] = layout.areas[i];
}

bool AudioShifter::FindArea(uint32_t lba, AudioArea* area) const {
    for (uint32_t i = 0; i < areaCount_; ++i) {
        if (lba >= areas_[i].first && lba < areas_[i].end) {
            *area = areas_[i];
            return true;
        }
    }
    return false;
}

AudioShiftPlan PlanAudioShift(uint32_t lba, uint32_t count, int32_t offset, const AudioArea& area) {
    const int64_t sps = SAMPLES_PER_SECTOR;
    // Signed 64-bit, as a negative offset near LBA 0 starts before the disc: LBA 0 with offset -30
    // gives -30, which becomes 30 lead zeros and 558 copied samples.
    const int64_t want0 = static_cast<int64_t>(lba) * sps + offset;
    const int64_t want1 = want0 + static_cast<int64_t>(count) * sps;
    const int64_t from = Max(want0, static_cast<int64_t>(area.first) * sps);
    const int64_t to = Min(want1, static_cast<int64_t>(area.end) * sps);
    AudioShiftPlan plan{};
    // The shift lies wholly outside the area: sectors stays 0, so the drive is not read and the
    // output is all zeros.
    if (to <= from) {
        plan.leadZeros = count * SAMPLES_PER_SECTOR;
        return plan;
    }
    plan.driveFirst = static_cast<uint32_t>(from / sps);
    // The end is rounded up to take in a partly used last sector. 27 sectors from LBA 100 at
    // offset 30 cover samples 58830 to 74706, hence drive sectors 100 to 127: 28 of them, with 30
    // samples skipped.
    plan.sectors = static_cast<uint32_t>((to + sps - 1) / sps - plan.driveFirst);
    plan.skipSamples = static_cast<uint32_t>(from - plan.driveFirst * sps);
    plan.leadZeros = static_cast<uint32_t>(from - want0);
    plan.copySamples = static_cast<uint32_t>(to - from);
    plan.tailZeros = static_cast<uint32_t>(want1 - to);
    return plan;
}

bool AudioShifter::ReadShifted(uint32_t lba, uint32_t count, int32_t offset, uint32_t* zeroSamples,
                               SecureReader* secure) {
    *zeroSamples = 0;
    secure_ = secure;
    // The window holds 27 sectors and one more for the shift, so a larger count would overrun it.
    if (count == 0 || count > SECTORS_PER_READ) return false;
    AudioArea area;
    // Outside the disc's areas only the chunk's own sectors are audio.
    if (!FindArea(lba, &area)) area = AudioArea{lba, lba + count};
    const AudioShiftPlan plan = PlanAudioShift(lba, count, offset, area);

    uint32_t slot = 0;
    // At a steady offset that is no multiple of 588, the next chunk starts in the drive sector
    // this one ended in. After sectors 100 to 127, the chunk from LBA 127 at offset 30 finds 127
    // here and reads only 128 to 154.
    if (plan.sectors > 0 && carry_.valid && carry_.lba == plan.driveFirst) {
        mem_copy(RAW_SECTOR_SIZE, window_, carry_.bytes);
        refused_[0] = carry_.refused;
        slot = 1;
    }
    if (slot < plan.sectors &&
        !ReadIntoWindow(plan.driveFirst + slot, plan.sectors - slot, slot, area, offset)) {
        return false;
    }
    if (plan.sectors > 0) {
        const uint32_t last = plan.sectors - 1;
        // Reached only after the window is complete; a failed read returns earlier and leaves the
        // previous carry intact, with its own copy of the bytes.
        carry_.valid = true;
        carry_.refused = refused_[last];
        carry_.lba = plan.driveFirst + last;
        mem_copy(RAW_SECTOR_SIZE, carry_.bytes, window_ + last * RAW_SECTOR_SIZE);
    }

    // Refused sectors count only for the samples the output takes from them.
    uint32_t zeros = plan.leadZeros + plan.tailZeros;
    for (uint32_t i = 0; i < plan.sectors; ++i) {
        if (!refused_[i]) continue;
        // Overlap of sector i with the copied samples, in window samples. With 30 skipped and
        // 15876 copied, a refused sector 27 spans 15876 to 16464 but is used only up to 15906,
        // adding 30 zeros.
        const int64_t s0 = Max(static_cast<int64_t>(i) * SAMPLES_PER_SECTOR, plan.skipSamples);
        const int64_t s1 = Min(static_cast<int64_t>(i + 1) * SAMPLES_PER_SECTOR,
                               static_cast<int64_t>(plan.skipSamples) + plan.copySamples);
        if (s1 > s0) zeros += static_cast<uint32_t>(s1 - s0);
    }

    // Safe to overwrite only now that the reads are done. The three parts add up to count * 588
    // samples, filling exactly count sectors.
    uint8_t* out = reader_.Data();
    mem_zero(plan.leadZeros * AUDIO_SAMPLE_BYTES, out);
    out += plan.leadZeros * AUDIO_SAMPLE_BYTES;
    mem_copy(plan.copySamples * AUDIO_SAMPLE_BYTES, out,
             window_ + plan.skipSamples * AUDIO_SAMPLE_BYTES);
    out += plan.copySamples * AUDIO_SAMPLE_BYTES;
    mem_zero(plan.tailZeros * AUDIO_SAMPLE_BYTES, out);
    *zeroSamples = zeros;
    return true;
}
