// The single-file CUE sheet: the whole image in one BIN file, one FILE line,
// each track's INDEX lines at the track's place in that file.
#pragma once

#include <cstdint>

#include "descriptors/sheet.h"
#include "disc/discinfo.h"
#include "disc/subchannel.h"

// The single-file form of `perTrack`, the sheet BuildCueSheet made for
// `info` (one FILE line per planned track, in order): the first FILE line
// stays, the others go, and every INDEX time under the k-th one is moved by
// the sectors of the tracks before it. The pregaps no file holds stay
// PREGAP lines, so the file is the per-track files joined. False when the
// sheet has more FILE lines than tracks, an INDEX it can't read, or `out`
// overflowed.
bool JoinCueSheet(const CueText& perTrack, const DiscInfo& info, CueText* out);

// Writes base title + ".cue" in that form for the plan of `info`, whose
// tracks all name one file (with the measured `gaps`, as WriteCueSheet takes
// them). False after the failure was reported.
bool WriteSingleFileCueSheet(const char* baseTitle, const DiscInfo& info,
                             const DiscGaps* gaps = nullptr);
