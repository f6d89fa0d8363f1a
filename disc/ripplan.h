// The rip plan: one RipTrack per track of the TOC, with the gaps between
// audio and data tracks and between sessions kept out of the track files.
#pragma once

#include <cstdint>

#include "disc/discinfo.h"
#include "disc/fulltoc.h"

// Sectors of the gap kept out of a track's file when the next track is of
// the other kind: before a data track, before an audio track.
constexpr uint32_t RIP_GAP_BEFORE_DATA = 225;
constexpr uint32_t RIP_GAP_BEFORE_AUDIO = 150;

// Names the file of a planned track (the caller's naming rules).
typedef void (*RipTrackNamer)(RipTrack* track, const DiscInfo& info);

// Fills info->ripTracks from the LBA TOC (track types filled in). The full
// TOC is used only when info->sessionCount is above 1. `namer` may be null
// (names stay empty). Returns false when an abort request stopped it.
bool BuildRipTracks(DiscInfo* info, const DiscToc& toc, const FullToc* fullToc,
                    RipTrackNamer namer);

// Sets a planned track to the sectors [firstLba, end), with its size and
// count texts; an end before the start gives an empty track.
void SetRipTrackRange(RipTrack* track, uint32_t firstLba, uint32_t end);
