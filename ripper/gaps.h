// /GAPS: the pregaps, indexes, ISRCs and catalogue number from the Q
// sub-channel, measured before the extraction and reported.
#pragma once

#include "disc/discinfo.h"
#include "disc/subchannel.h"

class RipObservers;

// Measures the gaps of the plan in `info` into `gaps`, moves its track ends to them (a
// pregap heads its own track's file with `redump`) and reports them on the
// console and in the rip log. Null when the drive gives no Q sub-channel
// (the note was shown; the plan keeps the assumed gaps), else `gaps`.
const DiscGaps* MeasureGaps(SectorReader& reader, DiscInfo* info, bool redump, DiscGaps* gaps,
                            RipObservers& notes);
