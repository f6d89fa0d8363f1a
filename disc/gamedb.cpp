/*
 * Holds the built-in game table and turns a console code into its printed name and its region
 * suffix.
 */
#include "disc/gamedb.h"

#ifdef _WIN32
#define GAME_TITLE(cp1252, utf8) cp1252
#else
#define GAME_TITLE(cp1252, utf8) utf8
#endif

// The rows come from the include, so GAME_TITLE has to be defined before it.
const GameRecord GameTable[GAME_TABLE_ROWS] = {
#include "disc/game_table.inc"
};

#undef GAME_TITLE

const char* ConsoleName(uint8_t console) {
    switch (console) {
        case CONSOLE_PC_FX:
            return "NEC PC-FX CD-ROM";
        case CONSOLE_PC_ENGINE:
            return "NEC PC Engine CD-ROM";
        case CONSOLE_TURBOGRAFX_16:
            return "NEC TurboGrafx-16 CD-ROM";
    }
    return "";
}

const char* RegionSuffix(uint8_t console) { return console > 1 ? " (U)" : " (J)"; }
