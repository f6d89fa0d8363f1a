#include "disc/ripplan.h"

#include "conlib/text.h"
#include "device/abort_flags.h"

namespace {

constexpr uint32_t kCookedSectorSize = 2048;
constexpr uint32_t kRawSectorSize = 2352;

// A position that only moves forward through the full TOC's descriptors.
// Searches stop at the last descriptor the reply holds: that bounds them
// inside the buffer, and a session's descriptors are never out of reach.
struct DescriptorWalk {
    const FullToc* toc;
    uint32_t count;
    uint32_t pos;

    // Moves to the next descriptor with `point` (staying there); null when
    // there is none.
    const FullTocDescriptor* Seek(uint8_t point) {
        while (pos < count && toc->descriptors[pos].point != point) ++pos;
        return pos < count ? &toc->descriptors[pos] : nullptr;
    }
    // Moves past the next descriptor with `point`.
    bool SkipPast(uint8_t point) {
        if (!Seek(point)) return false;
        ++pos;
        return true;
    }
};

uint32_t Trim(uint32_t end, uint32_t sectors) { return end > sectors ? end - sectors : 0; }

// The count texts hold 13 characters: no CD comes near, but a table that
// was never checked must not write past them.
void GroupedText(uint32_t value, char* out) {
    int_to_text_grouped(static_cast<int32_t>(value > INT32_MAX ? INT32_MAX : value), out);
}

}  // namespace

bool BuildRipTracks(DiscInfo* info, const DiscToc& toc, const FullToc* fullToc,
                    RipTrackNamer namer) {
    const bool multiSession = info->sessionCount > 1 && fullToc;
    DescriptorWalk walk{fullToc, multiSession ? FullTocDescriptorCount(*fullToc) : 0, 0};
    uint8_t session = 1;
    uint8_t sessionLast = info->lastTrack;
    if (multiSession && walk.Seek(FULLTOC_POINT_FIRST_TRACK)) {
        if (const FullTocDescriptor* d = walk.Seek(FULLTOC_POINT_LAST_TRACK)) sessionLast = d->pmin;
    }

    const uint32_t count = info->trackCount < TOC_MAX_TRACKS ? info->trackCount : TOC_MAX_TRACKS;
    // Nothing is planned past the disc's end, whatever the next start says.
    const uint32_t discEnd = EntryLba(toc.entries[count]);
    for (uint32_t i = 0; i < count; ++i) {
        const TocEntry& entry = toc.entries[i];
        if (entry.trackNumber > info->lastTrack) break;
        if (AbortRequested) return false;
        const TocEntry& next = toc.entries[i + 1];
        RipTrack& track = info->ripTracks[i];
        track.trackNumber = entry.trackNumber;
        track.trackType = entry.trackType;
        track.control = static_cast<uint8_t>(entry.adrControl & 0x0F);
        track.session = session;
        track.firstLba = EntryLba(entry);
        const uint32_t nextLba = EntryLba(next);
        uint32_t end = nextLba;

        const bool lastOfDisc = i + 1 == count;
        const bool audio = entry.trackType == TRACK_AUDIO;
        if (!lastOfDisc && audio != (next.trackType == TRACK_AUDIO))
            end = Trim(end, audio ? RIP_GAP_BEFORE_DATA : RIP_GAP_BEFORE_AUDIO);

        if (multiSession && entry.trackNumber == sessionLast) {
            if (const FullTocDescriptor* d = walk.Seek(FULLTOC_POINT_LEADOUT)) {
                // A lead-out past the next track's start is the drive's
                // error; the track never reaches into the next one. One
                // at or before the track's own start would empty it: the
                // TOC's end stands then.
                const uint32_t leadout = MsfToLba(d->pmin, d->psec, d->pframe);
                if (leadout > track.firstLba) end = leadout < nextLba ? leadout : nextLba;
            }
            if (walk.SkipPast(FULLTOC_POINT_FIRST_TRACK)) {
                if (const FullTocDescriptor* d = walk.Seek(FULLTOC_POINT_LAST_TRACK)) {
                    sessionLast = d->pmin;
                    session = d->session;
                }
            }
        }

        // A table whose next start lies before this one (or a track shorter
        // than its trimmed gap) plans an empty track, never a wrapped count.
        if (end > discEnd) end = discEnd;
        SetRipTrackRange(&track, track.firstLba, end);
        if (namer) namer(&track, *info);
    }
    return true;
}

void SetRipTrackRange(RipTrack* track, uint32_t firstLba, uint32_t end) {
    track->firstLba = firstLba;
    if (end < firstLba) end = firstLba;
    track->sectors = end - firstLba;
    track->lastLba = end - 1;
    const uint64_t sectorSize =
        track->trackType == TRACK_MODE1_2048 ? kCookedSectorSize : kRawSectorSize;
    const uint64_t size = track->sectors * sectorSize;
    track->size = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
    GroupedText(track->sectors, track->sectorsText);
    GroupedText(track->size, track->sizeText);
}
