// Sessions of every disc and CD-TEXT of an all-audio disc, read right after
// its TOC.
#pragma once

#include <cstdint>

#include "disc/discinfo.h"
#include "disc/fulltoc.h"

class Drive;

// Reads the full TOC into `fullToc` (kept for the rip plan), settles
// info->sessionCount and reads the CD-TEXT into info->cdText. When CD-TEXT
// with a disc title was found, *albumTitle points at that title (the disc's
// own text: the caller makes it safe before it names a folder) and it is
// shown. Returns -1 when the full TOC cannot be read, 0 when the CD-TEXT had
// to be dropped, 1 otherwise.
int32_t ReadFullTocAndCdText(Drive& drive, FullToc* fullToc, uint8_t firstTrack, DiscInfo* info,
                             const char** albumTitle);

// The sessions of a disc that is not all audio, read without a word: a
// failed read leaves info->sessionCount at 1 and the drive's status as it was.
// Only a disc of more than one session is announced, as on audio discs.
// Returns info->sessionCount.
uint8_t ReadSessionsQuietly(Drive& drive, FullToc* fullToc, uint8_t firstTrack, DiscInfo* info);
