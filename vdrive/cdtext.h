// CD-TEXT: the text of a disc and its tracks, encoded into the 18-byte packs
// a drive returns for READ TOC format 5.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vd {

constexpr uint32_t kPackSize = 18;

enum : uint8_t {
    CDTEXT_TITLE = 0x80,
    CDTEXT_PERFORMER = 0x81,
    CDTEXT_SONGWRITER = 0x82,
    CDTEXT_COMPOSER = 0x83,
    CDTEXT_ARRANGER = 0x84,
    CDTEXT_MESSAGE = 0x85,
    CDTEXT_DISC_ID = 0x86,
    CDTEXT_GENRE = 0x87,
    CDTEXT_UPC_ISRC = 0x8E,
    CDTEXT_SIZE_INFO = 0x8F,
};

// Character codes of a block; codes from 0x80 on are double-byte.
enum : uint8_t { CHARSET_8859_1 = 0x00, CHARSET_ASCII = 0x01, CHARSET_MS_JIS = 0x80 };

struct CdTextItem {
    uint8_t block;     // 0..7
    uint8_t type;      // 0x80..0x87, 0x8E
    uint8_t track;     // 0 = the disc
    std::string text;  // bytes as stored, no terminator; genre: two code bytes first
};

struct CdText {
    bool block_used[8];
    uint8_t language[8];  // 0x09 English, 0x69 Japanese, ...
    uint8_t charset[8];
    std::vector<CdTextItem> items;
};

void cdtext_clear(CdText* text);
// Sets (or replaces) one string; marks the block used.
void cdtext_set(CdText* text, uint8_t block, uint8_t type, uint8_t track, const std::string& value);
const CdTextItem* cdtext_find(const CdText& text, uint8_t block, uint8_t type, uint8_t track);
bool cdtext_empty(const CdText& text);

// CRC-16 (CCITT polynomial, initial 0) of the 16 pack bytes, inverted.
uint16_t cdtext_crc(const uint8_t* pack);

// Packs of every used block, in block order, each block ending with its three
// size-information packs. False when a block needs more than 256 packs.
bool cdtext_encode(const CdText& text, uint8_t first_track, uint8_t last_track,
                   std::vector<uint8_t>* packs);

}  // namespace vd
