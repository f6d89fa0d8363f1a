// Checks the fuzz targets share: what a parser stored must end inside the
// field it was given.
#pragma once

#include <cstddef>
#include <cstring>

#include "disc/cdtext.h"

namespace fuzzcheck {

inline void Terminated(const char* field, size_t size) {
    if (!std::memchr(field, 0, size)) __builtin_trap();
}

// Every string of the CD-TEXT record.
inline void CdTextTerminated(const CdText& text) {
    for (const char* field : text.disc) Terminated(field, CDTEXT_TEXT_SIZE);
    Terminated(text.discId, sizeof text.discId);
    Terminated(text.upcEan, sizeof text.upcEan);
    Terminated(text.genreText, sizeof text.genreText);
    for (const CdTextTrack& track : text.tracks) {
        for (const char* field : track.text) Terminated(field, CDTEXT_TEXT_SIZE);
        Terminated(track.isrc, sizeof track.isrc);
    }
}

}  // namespace fuzzcheck
