// Where a disc's audio is: the runs of audio sectors the disc holds, and
// each audio track's range as AccurateRip takes it. Both follow the disc's
// layout (the TOC's starts, the pregaps the Q sub-channel measured), not the
// files a rip puts the sectors into.
#pragma once

#include <cstdint>

#include "disc/discinfo.h"
#include "disc/subchannel.h"

// Sectors [first, end).
struct AudioArea {
    uint32_t first;
    uint32_t end;
};

// An audio track for AccurateRip: from its INDEX 01 to the next audio
// track's INDEX 01, or to the end of its run of audio.
struct AudioTrackRange {
    uint8_t trackNumber;
    uint32_t first;
    uint32_t end;
};

struct AudioLayout {
    AudioArea areas[TOC_MAX_TRACKS];
    uint32_t areaCount;
    AudioTrackRange tracks[TOC_MAX_TRACKS];
    uint32_t trackCount;
};

// The layout of the plan's disc: `tracks` as BuildRipTracks made them (the
// TOC's starts, the gaps kept out before and after data, the sessions'
// ends), with or without ApplyGaps having moved them, and `gaps` (null when
// none were measured, its entries the plan's tracks in order). An audio
// track's audio begins at its measured INDEX 00 (the first track of an
// audio disc at LBA 0), else at its INDEX 01, and ends where the next track
// of its session begins (its measured INDEX 00), else where the plan ends
// it. Audio tracks that touch inside a session make one area.
void BuildAudioLayout(const RipTrack* tracks, uint32_t count, const DiscGaps* gaps,
                      AudioLayout* out);

// The range of audio track `number`, or null.
const AudioTrackRange* FindAudioTrack(const AudioLayout& layout, uint8_t number);
