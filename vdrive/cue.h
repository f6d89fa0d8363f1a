// Disc images: CUE sheets with their BIN/WAVE files, and plain ISO files.
#pragma once

#include <string>

#include "vdrive/disc.h"

namespace vd {

bool cue_load(const char* path, Disc* disc, std::string* error);
// One MODE1/2048 track.
bool iso_image_load(const char* path, Disc* disc, std::string* error);

// Writes `name`.cue and one raw `name (Track NN).bin` per track into `dir`:
// every sector of each track (its pregap as INDEX 00), sessions, flags, ISRC,
// catalogue number and the CD-TEXT of block 0.
bool cue_write(const Disc& disc, const std::string& dir, const std::string& name,
               std::string* error);

}  // namespace vd
