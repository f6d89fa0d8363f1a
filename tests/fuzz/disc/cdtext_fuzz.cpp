// CD-TEXT pack data as a hostile disc may carry it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "disc/cdtext.h"

namespace {

CdText text;

// Every stored string ends inside its field.
void CheckTerminated(const char* field, size_t size) {
    if (!std::memchr(field, 0, size)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::memset(&text, 0, sizeof text);
    StoreCdTextPacks(&text, data[0], data + 1, static_cast<uint32_t>(size - 1));
    for (const char* field : text.disc) CheckTerminated(field, CDTEXT_TEXT_SIZE);
    CheckTerminated(text.discId, sizeof text.discId);
    CheckTerminated(text.upcEan, sizeof text.upcEan);
    CheckTerminated(text.genreText, sizeof text.genreText);
    for (const CdTextTrack& track : text.tracks) {
        for (const char* field : track.text) CheckTerminated(field, CDTEXT_TEXT_SIZE);
        CheckTerminated(track.isrc, sizeof track.isrc);
    }
    return 0;
}
