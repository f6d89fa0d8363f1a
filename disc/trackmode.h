// Track mode analysis: the first sector of every data track decides how the
// track is read and described, and which ways of reading 2048-byte user data
// this drive really supports (disc/sectors.h).
#pragma once

#include "disc/sectors.h"
#include "disc/toc.h"

// Stores each track's TrackType into byte 0 of its entry of the LBA TOC.
// False on an abort request or a track whose mode cannot be settled
// (reported here).
bool AnalyzeTrackModes(SectorReader& reader, DiscToc* toc, bool rawData);
