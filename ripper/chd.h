// The CHD of a finished rip (/CHD, /CHDONLY): the raw BIN/CUE image packed
// by chdman, verified, and with /CHDONLY the BIN/CUE files removed.
#pragma once

#include "disc/discinfo.h"

class RipObserver;

// Packs base title + ".cue" of the current folder into base title + ".chd"
// with `chdman createcd`, checks it with `chdman verify` and reads its SHA-1
// from `chdman info` (for the rip log). Any failure is reported (a red
// "Error: " line) and leaves the rip's files as they are; a failed or stopped
// packing or check leaves no .chd (a CHD whose SHA-1 could not be read stays).
// With chdOnly the track files of `info` and the sheet are deleted once all
// three steps went well. True then.
bool PackChd(const char* baseTitle, const DiscInfo& info, bool chdOnly, RipObserver& observer);
