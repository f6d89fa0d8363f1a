// Where the sectors the Q sub-channel measured go: each pregap, and the
// audio before track 1's INDEX 01 (hidden track one audio).
//
// The redump form puts a pregap at the head of its own track's file and
// the hidden audio at the head of track 1's. The standard form keeps a
// pregap between audio tracks at the end of the track before (its INDEX 00
// is given inside that file) so that no audio is lost; where the kind of
// track changes, a pregap is in neither file and the sheet gives its length.
#pragma once

#include <cstdint>

#include "disc/discinfo.h"
#include "disc/subchannel.h"

enum PregapPlace : uint8_t {
    PREGAP_NONE,      // no measured pregap
    PREGAP_OUTSIDE,   // in no file: a PREGAP line
    PREGAP_APPENDED,  // the last sectors of the previous track's file
    PREGAP_HEADS,     // the first sectors of its own track's file
};

// Where the measured pregap of `track` goes, `previous` being the track
// before it on the disc.
PregapPlace PlacePregap(const RipTrack& previous, const RipTrack& track, const TrackGaps& g,
                        bool redump);

// The sectors before the first track's INDEX 01 that hold its hidden audio
// (0 when there is none): FindGaps saw them as track 1's INDEX 00.
uint32_t HiddenAudioSectors(const DiscInfo& info, const DiscGaps& gaps);

// Moves the plan's track ranges to the measured layout. Hidden track one
// audio heads track 1's file in the redump form; otherwise it becomes
// `info->hiddenTrack`, a file of its own that the sheet gives as track 1's
// INDEX 00.
void ApplyQLayout(DiscInfo* info, const DiscGaps& gaps, bool redump);
