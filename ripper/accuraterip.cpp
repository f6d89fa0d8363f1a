/*
 * Computes two position-weighted 32-bit checksums for each audio track, and the disc ids made from
 * the track offsets. ArDiscStart sets up one ArTrack per range of the layout and must run before
 * ArDiscAdd, which cuts each piece of PCM at the track borders and hands the parts to ArAdd. The
 * running state lives in the caller's ArDisc, so pieces may come in any order. The ids need no
 * audio: ComputeArDiscIds combines the TOC's audio offsets with the lead-out that ArAudioLeadout
 * finds.
 */
#include "ripper/accuraterip.h"

void ArStart(ArSums* sums, uint32_t samples, bool discFirst, bool discLast) {
    sums->v1 = 0;
    sums->v2 = 0;
    sums->position = 1;
    sums->firstCounted = discFirst ? AR_SKIP_FRONT + 1 : 1;
    sums->lastCounted = samples;
    // A last track no longer than the skipped tail gets 0: positions start at 1, so none of it
    // counts, and the unsigned subtraction can't wrap.
    if (discLast) sums->lastCounted = samples > AR_SKIP_BACK ? samples - AR_SKIP_BACK : 0;
}

void ArAdd(ArSums* sums, const uint8_t* pcm, uint32_t bytes) {
    uint32_t v1 = sums->v1, v2 = sums->v2;
    uint32_t position = sums->position;
    const uint32_t first = sums->firstCounted, last = sums->lastCounted;
    for (uint32_t i = 0; i + 4 <= bytes; i += 4, ++position) {
        // Skipped samples still advance the position, so the first counted one keeps its true
        // weight.
        if (position < first || position > last) continue;
        const uint32_t sample =
            static_cast<uint32_t>(pcm[i]) | static_cast<uint32_t>(pcm[i + 1]) << 8 |
            static_cast<uint32_t>(pcm[i + 2]) << 16 | static_cast<uint32_t>(pcm[i + 3]) << 24;
        const uint64_t product = static_cast<uint64_t>(sample) * position;
        v1 += static_cast<uint32_t>(product);
        // Sample 0xFFFFFFFF at position 2 gives 0x1FFFFFFFE: v1 gains 0xFFFFFFFE, v2 gains that
        // plus the high half, 1.
        v2 += static_cast<uint32_t>(product) + static_cast<uint32_t>(product >> 32);
    }
    sums->v1 = v1;
    sums->v2 = v2;
    sums->position = position;
}

void ArDiscStart(ArDisc* disc, const AudioLayout& layout, uint8_t firstAudio, uint8_t lastAudio) {
    disc->count = 0;
    for (uint32_t i = 0; i < layout.trackCount && i < TOC_MAX_TRACKS; ++i) {
        const AudioTrackRange& r = layout.tracks[i];
        ArTrack& t = disc->tracks[disc->count++];
        t.trackNumber = r.trackNumber;
        t.first = r.first;
        t.end = r.end;
        t.received = 0;
        ArStart(&t.sums, (r.end - r.first) * AR_SAMPLES_PER_FRAME, r.trackNumber == firstAudio,
                r.trackNumber == lastAudio);
    }
}

// Ten sectors at 95, for a track from 100 up to but not including 200, give from = 100 and to =
// 105: five sectors are passed over and the position is 1. Each sector must come once, as a repeat
// is added to the sums and to `received` again.
void ArDiscAdd(ArDisc* disc, uint32_t lba, const uint8_t* pcm, uint32_t bytes) {
    constexpr uint32_t kSectorBytes = AR_SAMPLES_PER_FRAME * 4;
    const uint32_t end = lba + bytes / kSectorBytes;
    for (uint32_t i = 0; i < disc->count; ++i) {
        ArTrack& t = disc->tracks[i];
        const uint32_t from = lba > t.first ? lba : t.first;
        const uint32_t to = end < t.end ? end : t.end;
        if (from >= to) continue;
        // A sample's weight is its place in the track, wherever it came from.
        t.sums.position = (from - t.first) * AR_SAMPLES_PER_FRAME + 1;
        ArAdd(&t.sums, pcm + (from - lba) * kSectorBytes, (to - from) * kSectorBytes);
        t.received += (to - from) * AR_SAMPLES_PER_FRAME;
    }
}

const ArTrack* ArDiscTrack(const ArDisc& disc, uint8_t number) {
    for (uint32_t i = 0; i < disc.count; ++i) {
        if (disc.tracks[i].trackNumber == number) return &disc.tracks[i];
    }
    return nullptr;
}

namespace {

// The lead-out of the session holding track `number`, from the full TOC;
// 0 when it names none.
uint32_t SessionLeadout(const FullToc& fullToc, uint8_t number) {
    const uint32_t count = FullTocDescriptorCount(fullToc);
    uint8_t session = 0;
    for (uint32_t i = 0; i < count && !session; ++i) {
        if (fullToc.descriptors[i].point == number) session = fullToc.descriptors[i].session;
    }
    for (uint32_t i = 0; i < count && session; ++i) {
        const FullTocDescriptor& d = fullToc.descriptors[i];
        if (d.session == session && d.point == FULLTOC_POINT_LEADOUT)
            return MsfToLba(d.pmin, d.psec, d.pframe);
    }
    return 0;
}

}  // namespace

uint32_t ArAudioLeadout(const DiscToc& lba, uint32_t count, const FullToc* fullToc) {
    if (count > TOC_MAX_TRACKS) count = TOC_MAX_TRACKS;
    uint32_t last = count;  // the last audio track's entry
    for (uint32_t i = count; i-- > 0;) {
        if (!IsDataTrack(lba.entries[i])) {
            last = i;
            break;
        }
    }
    // Also taken when no audio track was found, since `last` is then still `count`. The entry
    // after the last track is read here, so `lba` must hold count + 1 entries.
    if (last + 1 >= count) return EntryLba(lba.entries[count]);
    const uint32_t start = EntryLba(lba.entries[last]);
    const uint32_t next = EntryLba(lba.entries[last + 1]);
    if (fullToc) {
        const uint32_t leadout = SessionLeadout(*fullToc, lba.entries[last].trackNumber);
        // A lead-out not between the two tracks, or the 0 for none found, falls through to the
        // estimate from the session gap.
        if (leadout > start && leadout < next) return leadout;
    }
    return next > AR_SESSION_GAP ? next - AR_SESSION_GAP : 0;
}

ArDiscIds ComputeArDiscIds(const DiscToc& lba, uint32_t count, const FullToc* fullToc,
                           uint32_t cddbId) {
    if (count > TOC_MAX_TRACKS) count = TOC_MAX_TRACKS;
    ArDiscIds ids{0, 0, cddbId, 0};
    for (uint32_t i = 0; i < count; ++i) {
        if (IsDataTrack(lba.entries[i])) continue;
        const uint32_t offset = EntryLba(lba.entries[i]);
        ++ids.audioTracks;
        ids.id1 += offset;
        // Data tracks take no number. Audio at 0 and 1000 with lead-out 3000 gives id1 = 4000 and
        // id2 = 1*1 + 1000*2 + 3000*3 = 11001.
        ids.id2 += (offset > 0 ? offset : 1) * ids.audioTracks;
    }
    const uint32_t leadout = ArAudioLeadout(lba, count, fullToc);
    ids.id1 += leadout;
    ids.id2 += (leadout > 0 ? leadout : 1) * (ids.audioTracks + 1);
    return ids;
}
