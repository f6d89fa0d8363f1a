// The built-in table of 557 game releases, sorted by disc id.
#pragma once

#include <cstdint>

typedef uint32_t DiscId;

enum ConsoleType : uint8_t {
    CONSOLE_PC_FX = 0,
    CONSOLE_PC_ENGINE = 1,
    CONSOLE_TURBOGRAFX_16 = 2,
};

struct GameRecord {
    ConsoleType console;
    // Code page 1252 on Windows, UTF-8 elsewhere (the console's text).
    const char* title;
    DiscId discId;
};

constexpr uint32_t GAME_TABLE_ROWS = 557;
extern const GameRecord GameTable[GAME_TABLE_ROWS];

// "NEC PC-FX CD-ROM", "NEC PC Engine CD-ROM", "NEC TurboGrafx-16 CD-ROM";
// an empty text for a code outside the table's three.
const char* ConsoleName(uint8_t console);
// " (U)" for codes above 1, else " (J)".
const char* RegionSuffix(uint8_t console);
