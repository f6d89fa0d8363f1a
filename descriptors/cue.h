// The CUE sheet of an image folder: one FILE per track file, the pregaps the
// rip plan kept out of the files, sessions and the disc's CD-TEXT.
#pragma once

#include <cstdint>

#include "descriptors/sheet.h"
#include "disc/cdtext.h"
#include "disc/discinfo.h"
#include "disc/subchannel.h"

// CD-TEXT lines longer than this are cut to CUE_CUT_KEEP bytes and a closing
// double quote and line end.
constexpr uint32_t CUE_LINE_CUT = 255;
constexpr uint32_t CUE_CUT_KEEP = 251;

// Appends the lines of the non-empty texts (title, performer, songwriter,
// composer, arranger, message), each led by `prefix` (empty for the disc,
// four spaces for a track), then the ISRC line when `isrc` is given and not
// empty. Returns the length of the last line appended, 0 when there was none.
uint32_t WriteCdTextLines(CueText* sheet, const char* const texts[CDTEXT_FIELDS], const char* isrc,
                          const char* prefix);

// Writes base title + ".cue" in the current folder for the rip plan of
// `info`. The flavour follows from the plan: file names (".bin" audio is
// BINARY, ".ape" audio is named ".wav") and track types. False after the
// failure was reported; a partial sheet stays on disk. With `gaps` (the Q
// sub-channel's measures) the tracks it measured get their INDEX 00: in their
// own file when the pregap heads it, in the previous track's file when it
// ends that one (the track's TRACK line comes before its FILE line then), else
// a PREGAP line of its length; their further indexes, the ISRC from Q, and
// the disc its CATALOG.
bool WriteCueSheet(const char* baseTitle, const DiscInfo& info, const DiscGaps* gaps = nullptr);

// The sheet WriteCueSheet writes, into `*out` (at most CUE_SHEET_SIZE bytes
// needed). False when a track type has no place in a sheet: the lines before
// it are there.
constexpr uint32_t CUE_SHEET_SIZE = 256 * 1024;
bool BuildCueSheet(CueText* out, const DiscInfo& info, const DiscGaps* gaps = nullptr);
