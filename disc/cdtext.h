// CD-TEXT: the record the packs are stored into, the genre table and the
// pack parser. The packs come from the disc, so every length and number in
// them is checked before it is used.
#pragma once

#include <cstdint>

constexpr uint32_t CDTEXT_PACK_SIZE = 18;
constexpr uint32_t CDTEXT_PACK_TEXT = 12;  // text bytes 4..15 of a pack

// Pack types that are stored.
constexpr uint8_t CDTEXT_PACK_TITLE = 0x80;
constexpr uint8_t CDTEXT_PACK_PERFORMER = 0x81;
constexpr uint8_t CDTEXT_PACK_SONGWRITER = 0x82;
constexpr uint8_t CDTEXT_PACK_COMPOSER = 0x83;
constexpr uint8_t CDTEXT_PACK_ARRANGER = 0x84;
constexpr uint8_t CDTEXT_PACK_MESSAGE = 0x85;
constexpr uint8_t CDTEXT_PACK_DISC_ID = 0x86;
constexpr uint8_t CDTEXT_PACK_GENRE = 0x87;
constexpr uint8_t CDTEXT_PACK_CODES = 0x8E;  // UPC/EAN of the disc, ISRC of a track

// True for the types whose text is stored (0x80..0x87, 0x8E).
bool IsStoredCdTextPack(uint8_t type);

// The six text fields both the disc and every track carry, indexed by pack
// type - 0x80.
enum CdTextField : uint8_t {
    CDTEXT_TITLE = 0,
    CDTEXT_PERFORMER = 1,
    CDTEXT_SONGWRITER = 2,
    CDTEXT_COMPOSER = 3,
    CDTEXT_ARRANGER = 4,
    CDTEXT_MESSAGE = 5,
};
constexpr uint32_t CDTEXT_FIELDS = 6;
constexpr uint32_t CDTEXT_TEXT_SIZE = 161;  // 160 characters and the terminator
constexpr uint32_t CDTEXT_TRACK_SLOTS = 100;

struct CdTextTrack {
    char text[CDTEXT_FIELDS][CDTEXT_TEXT_SIZE];
    char isrc[13];
};

// Text is stored as the disc has it on Windows (the console code page takes
// it as Latin text); elsewhere it is turned into UTF-8 as it is stored, never
// beyond a field's capacity.
struct CdText {
    char disc[CDTEXT_FIELDS][CDTEXT_TEXT_SIZE];
    char discId[14];
    char upcEan[14];
    const char* genreName;  // an entry of the genre table, or null
    char genreText[11];
    // tracks[k - 1] holds track number k; the hundredth slot stays empty.
    CdTextTrack tracks[CDTEXT_TRACK_SLOTS];
};

// "Not defined" for 1 ... "World Music" for 28; null for any other code.
const char* GenreName(uint8_t code);

// Stores the run of consecutive packs of the type of `pack` (a stored type)
// that starts there and lies before `end`. Returns the first pack after the
// run, or null when the run cannot be stored: double-byte text, or text for
// a track above `lastTrack`.
const uint8_t* ParseCdTextPacks(CdText* text, uint8_t lastTrack, const uint8_t* pack,
                                const uint8_t* end);

// Walks the pack data (as READ TOC format 5 returns it after its 4-byte
// header) and stores every run of a stored type. Returns -1 when the walk had
// to be abandoned, 0 when no text was found, 1 when some was stored.
int32_t StoreCdTextPacks(CdText* text, uint8_t lastTrack, const uint8_t* packs, uint32_t size);

// The disc's 8-bit text (up to its first zero byte, at most `length` bytes)
// as console text in `out`: unchanged on Windows, UTF-8 elsewhere. Only whole
// characters are written within `cap`; returns the length written.
uint32_t CdTextToConsole(const uint8_t* text, uint32_t length, char* out, uint32_t cap);
