#include "disc/audio_layout.h"

namespace {

// The measured gaps of the plan's track i, or null.
const TrackGaps* GapsOf(const DiscGaps* gaps, const RipTrack* tracks, uint32_t i) {
    if (!gaps || gaps->tracks[i].trackNumber != tracks[i].trackNumber) return nullptr;
    return &gaps->tracks[i];
}

}  // namespace

void BuildAudioLayout(const RipTrack* tracks, uint32_t count, const DiscGaps* gaps,
                      AudioLayout* out) {
    out->areaCount = 0;
    out->trackCount = 0;
    if (count > TOC_MAX_TRACKS) count = TOC_MAX_TRACKS;
    bool touching = false;  // the last track added ends where the next one may go on
    for (uint32_t i = 0; i < count; ++i) {
        const RipTrack& t = tracks[i];
        if (t.trackType != TRACK_AUDIO) {
            touching = false;
            continue;
        }
        const TrackGaps* g = GapsOf(gaps, tracks, i);
        // ApplyGaps may have moved the plan's start to INDEX 00; the TOC's
        // start is in the gaps then.
        const uint32_t index1 = g ? g->index1 : t.firstLba;
        uint32_t first = g && g->measured ? g->index0 : index1;
        // Before INDEX 01 of an audio disc's first track is its audio too.
        if (i == 0 && t.session == 1) first = 0;
        uint32_t end = t.firstLba + t.sectors;
        if (i + 1 < count && tracks[i + 1].session == t.session) {
            const TrackGaps* next = GapsOf(gaps, tracks, i + 1);
            if (next && next->measured) end = next->index0;
        }
        if (end <= first || end <= index1) {
            touching = false;
            continue;
        }
        AudioArea* area = out->areas + out->areaCount - 1;
        if (touching && area->end == first && tracks[i - 1].session == t.session) {
            area->end = end;
            // The track before ends at this one's INDEX 01 for AccurateRip.
            out->tracks[out->trackCount - 1].end = index1;
        } else {
            out->areas[out->areaCount++] = AudioArea{first, end};
        }
        out->tracks[out->trackCount++] = AudioTrackRange{t.trackNumber, index1, end};
        touching = true;
    }
}

const AudioTrackRange* FindAudioTrack(const AudioLayout& layout, uint8_t number) {
    for (uint32_t i = 0; i < layout.trackCount; ++i) {
        if (layout.tracks[i].trackNumber == number) return &layout.tracks[i];
    }
    return nullptr;
}
