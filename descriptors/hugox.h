// The CUE sheet in the dialect of the HUGO-X emulator on the X-BOX: one
// three-line block per track, start positions instead of pregaps.
#pragma once

#include "disc/discinfo.h"
#include "disc/toc.h"

// Writes base title + "-HUGOX.cue" in the current folder for the tracks of
// the LBA TOC (types filled in by mode analysis). Each FILE line names the
// file the rip plan gives the track, so the sheet matches the folder; a
// track without a named plan record (or no `plan`) gets the number, the
// base title and ".mp3" for audio or `dataExtension` for data. False after
// the failure was reported; the blocks written so far stay on disk.
bool WriteHugoxCueSheet(const char* baseTitle, const DiscToc& toc, const char* dataExtension,
                        const DiscInfo* plan);
