/*
 * Turns measured pregaps into the final sector ranges of the rip plan. ApplyQLayout settles the
 * audio ahead of the first track, then takes the later tracks in order, asks PlacePregap where
 * each gap belongs and moves the boundary through SetRipTrackRange, which also renews sizes and
 * texts. The plan's ranges must already be filled in, since they are adjusted here rather than
 * built.
 */
#include "disc/qlayout.h"

#include "disc/ripplan.h"

PregapPlace PlacePregap(const RipTrack& previous, const RipTrack& track, const TrackGaps& g,
                        bool redump) {
    if (!g.measured || g.index0 >= g.index1) return PREGAP_NONE;
    if (redump) return PREGAP_HEADS;
    // A change of session alone is enough to keep a gap between two audio tracks out of both
    // files.
    const bool audio = track.trackType == TRACK_AUDIO && previous.trackType == TRACK_AUDIO;
    return audio && track.session == previous.session ? PREGAP_APPENDED : PREGAP_OUTSIDE;
}

uint32_t HiddenAudioSectors(const DiscInfo& info, const DiscGaps& gaps) {
    const TrackGaps& g = gaps.tracks[0];
    const RipTrack& t = info.ripTracks[0];
    if (info.trackCount == 0 || t.trackType != TRACK_AUDIO || !g.measured) return 0;
    return g.index0 < g.index1 ? g.index1 - g.index0 : 0;
}

void ApplyQLayout(DiscInfo* info, const DiscGaps& gaps, bool redump) {
    const uint32_t count = info->trackCount < TOC_MAX_TRACKS ? info->trackCount : TOC_MAX_TRACKS;
    info->hiddenTrack = RipTrack{};
    if (HiddenAudioSectors(*info, gaps)) {
        RipTrack& first = info->ripTracks[0];
        if (redump) {
            SetRipTrackRange(&first, gaps.tracks[0].index0, first.lastLba + 1);
        } else {
            // Its own file, "track 00", before track 1's.
            RipTrack& hidden = info->hiddenTrack;
            // The copy carries over the track type, from which SetRipTrackRange picks the bytes
            // per sector.
            hidden = first;
            hidden.trackNumber = 0;
            hidden.fileName[0] = 0;
            SetRipTrackRange(&hidden, gaps.tracks[0].index0, gaps.tracks[0].index1);
        }
    }
    for (uint32_t i = 1; i < count; ++i) {
        const TrackGaps& g = gaps.tracks[i];
        RipTrack& previous = info->ripTracks[i - 1];
        RipTrack& track = info->ripTracks[i];
        switch (PlacePregap(previous, track, g, redump)) {
            case PREGAP_HEADS:
                SetRipTrackRange(&previous, previous.firstLba, g.index0);
                // lastLba is inclusive, hence the + 1. With index0 1000 and index1 1150, the
                // previous track ends at 999 and this one starts at 1000; the next pass may move
                // its end but keeps that start.
                SetRipTrackRange(&track, g.index0, track.lastLba + 1);
                break;
            case PREGAP_APPENDED:
                // The track before ends where this one's INDEX 01 begins.
                SetRipTrackRange(&previous, previous.firstLba, g.index1);
                break;
            case PREGAP_OUTSIDE:
                SetRipTrackRange(&previous, previous.firstLba, g.index0);
                break;
            // Without a measurement both tracks keep their planned ranges.
            case PREGAP_NONE:
                // A pregap measured as none: the tracks meet at INDEX 01.
                if (g.measured) SetRipTrackRange(&previous, previous.firstLba, g.index0);
                break;
        }
    }
}
