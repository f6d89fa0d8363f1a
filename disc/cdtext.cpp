#include "disc/cdtext.h"

#include <cstddef>
#include <cstring>

#include "conlib/codepage.h"

namespace {

const char* const kGenreNames[] = {
    "Not defined",
    "Adult Contemporary",
    "Alternative Rock",
    "Childrens' Music",
    "Classical",
    "Contemporary Christian",
    "Country",
    "Dance",
    "Easy Listening",
    "Erotic",
    "Folk",
    "Gospel",
    "Hip Hop",
    "Jazz",
    "Latin",
    "Musical",
    "New Age",
    "Opera",
    "Operetta",
    "Pop Music",
    "RAP",
    "Reggae",
    "Rock Music",
    "Rhythm & Blues",
    "Sound Effects",
    "Sound Track",
    "Spoken Word",
    "World Music",
};
constexpr uint32_t kGenreCount = sizeof kGenreNames / sizeof kGenreNames[0];
static_assert(kGenreCount == 28, "the genre codes run from 1 to 28");

constexpr uint8_t kDoubleByteFlag = 0x80;  // pack byte 3
constexpr uint8_t kTrackMask = 0x7F;       // pack byte 1 without the extension flag
constexpr std::ptrdiff_t kPackBytes = CDTEXT_PACK_SIZE;

// The field text of one pack type goes to; none for what is not stored.
struct Field {
    char* text;
    uint32_t size;  // bytes, terminator included
};

Field FieldFor(CdText* cd, uint8_t type, uint32_t track) {
    if (type >= CDTEXT_PACK_TITLE && type <= CDTEXT_PACK_MESSAGE) {
        char* text = track == 0 ? cd->disc[type - CDTEXT_PACK_TITLE]
                                : cd->tracks[track - 1].text[type - CDTEXT_PACK_TITLE];
        return {text, CDTEXT_TEXT_SIZE};
    }
    if (track == 0) {
        if (type == CDTEXT_PACK_DISC_ID) return {cd->discId, sizeof cd->discId};
        if (type == CDTEXT_PACK_GENRE) return {cd->genreText, sizeof cd->genreText};
        if (type == CDTEXT_PACK_CODES) return {cd->upcEan, sizeof cd->upcEan};
    } else if (type == CDTEXT_PACK_CODES) {
        return {cd->tracks[track - 1].isrc, sizeof cd->tracks[track - 1].isrc};
    }
    return {nullptr, 0};
}

// Appends one byte of the disc's text at *pos, keeping the field terminated.
// A character that does not fit fills the field: nothing later is stored, so
// a cut string never ends in half a character or skips one.
void Put(const Field& f, uint32_t* pos, uint8_t c) {
    if (!f.text || *pos >= f.size) return;
    // Discs declare ISO 8859-1 but are written in code page 1252.
    char bytes[3];
    const uint32_t n = cp1252_to_system(c, bytes);
    if (*pos + n > f.size - 1) {
        *pos = f.size;
        return;
    }
    for (uint32_t k = 0; k < n; ++k) f.text[(*pos)++] = bytes[k];
    f.text[*pos] = 0;
}

// A complete string replaces what the field held before. A single TAB means
// "as the track before" (discs write performers and songwriters so): the
// previous track's text of the field, nothing for the first track or the disc.
void Finish(CdText* cd, uint8_t type, uint32_t track, const Field& f, uint32_t pos) {
    if (!f.text || pos >= f.size) return;
    f.text[pos] = 0;
    if (type > CDTEXT_PACK_MESSAGE || std::strcmp(f.text, "\t") != 0) return;
    f.text[0] = 0;
    if (track < 2) return;
    std::memcpy(f.text, cd->tracks[track - 2].text[type - CDTEXT_PACK_TITLE], f.size);
}

}  // namespace

uint32_t CdTextToConsole(const uint8_t* text, uint32_t length, char* out, uint32_t cap) {
    if (cap == 0) return 0;
    uint32_t pos = 0;
    Field f{out, cap};
    out[0] = 0;
    for (uint32_t i = 0; i < length && text[i] && pos < cap; ++i) Put(f, &pos, text[i]);
    return pos < cap ? pos : static_cast<uint32_t>(std::strlen(out));
}

bool IsStoredCdTextPack(uint8_t type) {
    return (type >= CDTEXT_PACK_TITLE && type <= CDTEXT_PACK_GENRE) || type == CDTEXT_PACK_CODES;
}

const char* GenreName(uint8_t code) {
    if (code < 1 || code > kGenreCount) return nullptr;
    return kGenreNames[code - 1];
}

const uint8_t* ParseCdTextPacks(CdText* text, uint8_t lastTrack, const uint8_t* pack,
                                const uint8_t* end) {
    if (end - pack < kPackBytes) return nullptr;
    if (pack[3] & kDoubleByteFlag) return nullptr;
    const uint8_t type = pack[0];
    uint32_t track = pack[1] & kTrackMask;
    uint32_t pos = 0;  // write position in the current field
    uint32_t at = 0;   // position within the pack's text bytes
    const uint8_t* p = pack;
    while (end - p >= kPackBytes && p[0] == type) {
        // The slots end at track 99 whatever the disc claims as its last.
        if (track > 0 && (track > lastTrack || track >= CDTEXT_TRACK_SLOTS)) return nullptr;
        const uint8_t* bytes = p + 4;
        // The genre code leads the disc's genre string only: a string that
        // runs on into the next pack carries no second code there.
        if (track == 0 && type == CDTEXT_PACK_GENRE && at == 0 && pos == 0) {
            text->genreName = GenreName(bytes[1]);
            at = 2;
        }
        const Field f = FieldFor(text, type, track);
        while (at < CDTEXT_PACK_TEXT && bytes[at] != 0) Put(f, &pos, bytes[at++]);
        if (at < CDTEXT_PACK_TEXT) {
            Finish(text, type, track, f, pos);
            pos = 0;
            // Each zero byte ends the string of one track; two in a row leave
            // a track's field empty.
            while (at < CDTEXT_PACK_TEXT && bytes[at] == 0) {
                ++track;
                ++at;
            }
        }
        if (at >= CDTEXT_PACK_TEXT) {
            p += CDTEXT_PACK_SIZE;
            at = 0;
        }
    }
    return p;
}

int32_t StoreCdTextPacks(CdText* text, uint8_t lastTrack, const uint8_t* packs, uint32_t size) {
    const uint8_t* p = packs;
    const uint8_t* end = packs + size;
    bool found = false;
    while (end - p >= kPackBytes && p[0] != 0) {
        if (!IsStoredCdTextPack(p[0])) {
            p += CDTEXT_PACK_SIZE;
            continue;
        }
        const uint8_t* next = ParseCdTextPacks(text, lastTrack, p, end);
        if (!next) return -1;
        p = next;
        found = true;
    }
    return found ? 1 : 0;
}
