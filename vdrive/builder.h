// Synthetic discs: from a short text description, from a table-of-contents
// layout ("A0 D3590 A4333 ..."), or from a row of the built-in game table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vdrive/cdtext.h"
#include "vdrive/disc.h"

namespace vd {

constexpr int32_t kAuto = -1;

struct TrackSpec {
    SectorKind kind;
    Fill fill;         // Pattern, Zero or Iso
    bool new_session;  // first track of a session after the first
    int32_t at;        // INDEX 01 LBA, or kAuto: right after the previous track
    int32_t pregap;    // kAuto: 225 audio->data, 150 data->audio and session starts, else 0
    int32_t length;    // sectors from INDEX 01; kAuto: up to the next track's pregap
    int32_t postgap;
    int32_t htoa;   // sectors of audio before track 1's INDEX 01 (its pregap); 0: none
    uint8_t flags;  // CTL_COPY, CTL_PREEMPHASIS, CTL_FOUR_CHANNEL
    char isrc[13];
    int32_t indexes[kMaxIndexes];  // INDEX 02 on: sectors from INDEX 01, ascending
    uint8_t index_count;
};

struct DiscSpec {
    std::vector<TrackSpec> tracks;
    int32_t leadout;  // for a last track of kAuto length
    char mcn[14];
    CdText text;
};

void spec_init(DiscSpec* spec);
TrackSpec track_spec(SectorKind kind, int32_t length);

// The description language; see vdrive/README.md.
bool spec_parse(const char* text, DiscSpec* spec, std::string* error);
// "A0 D3590 A4333" with the lead-out LBA, as the game table lists layouts.
bool spec_from_layout(const char* layout, int32_t leadout, DiscSpec* spec, std::string* error);

struct GameLayout {
    uint32_t row;
    uint8_t console;
    uint32_t disc_id;
    std::string title;
    std::string layout;  // empty when the table has none
    int32_t leadout;
};
uint32_t game_count();
bool game_layout(uint32_t row, GameLayout* out);
bool spec_from_game(uint32_t row, DiscSpec* spec, std::string* error);

bool disc_build(const DiscSpec& spec, Disc* disc, std::string* error);

}  // namespace vd
