/*
 * Checks the built-in game table against the release list and against a few fixed rows, then the
 * helpers that turn a console code into a name and a region suffix. The comparison with the list
 * covers id, console and title for each row; the other table tests pin down what the rest of the
 * program leans on, namely the ascending order, the valid console codes and the title lengths.
 */
#include "disc/gamedb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "release_list.h"

namespace {

// Digit sum, seconds and track count from the top byte down: Id(1, 2246, 19) is 0x0108C613.
DiscId Id(uint32_t digitSumPart, uint32_t seconds, uint32_t tracks) {
    return (digitSumPart << 24) | (seconds << 8) | tracks;
}

}  // namespace

TEST(GameTable, EveryRowMatchesTheReleaseList) {
    std::vector<Release> releases = LoadReleaseList();
    ASSERT_EQ(releases.size(), GAME_TABLE_ROWS) << "fixture " << QUILLON_GAMEDB_TSV;
    for (const Release& r : releases) {
        SCOPED_TRACE("row " + std::to_string(r.row));
        // The row number in the list must equal the position in the vector. It is asserted before
        // it serves as an index, so a damaged list can't read outside the table.
        ASSERT_EQ(r.row, &r - &releases[0]);
        const GameRecord& g = GameTable[r.row];
        EXPECT_EQ(g.console, r.console);
        EXPECT_EQ(std::string(g.title), PlatformTitle(r.title));
        EXPECT_EQ(g.discId, r.id);
    }
}

TEST(GameTable, SortedByUnsignedIdWithTheConsoleCounts) {
    uint32_t counts[3] = {};
    for (uint32_t i = 0; i < GAME_TABLE_ROWS; ++i) {
        // Has to stop the test, since the code is the index into the three counters on the next
        // line.
        ASSERT_LE(GameTable[i].console, 2) << "row " << i;
        ++counts[GameTable[i].console];
        if (i) {
            // Equal neighbours are allowed because some discs share an id. The comparison is
            // unsigned: ids with a digit sum of 128 or more, such as 252 in the last row, would be
            // negative as signed numbers.
            EXPECT_LE(GameTable[i - 1].discId, GameTable[i].discId) << "row " << i;
        }
    }
    EXPECT_EQ(counts[CONSOLE_PC_FX], 50u);
    EXPECT_EQ(counts[CONSOLE_PC_ENGINE], 452u);
    EXPECT_EQ(counts[CONSOLE_TURBOGRAFX_16], 55u);
}

TEST(GameTable, KnownRows) {
    struct Case {
        uint32_t row;
        ConsoleType console;
        const char* title;
        DiscId id;
    } cases[] = {
        {0, CONSOLE_PC_ENGINE, "J Thunder", Id(1, 2246, 19)},
        {2, CONSOLE_TURBOGRAFX_16, "Pyramid Plunder", Id(2, 13, 1)},
        {7, CONSOLE_PC_FX, "Nnyuu [GANHE001B]  - Disc 2", Id(2, 126, 1)},
        {556, CONSOLE_PC_ENGINE, "Super Darius", Id(252, 2595, 19)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GameTable[c.row].console, c.console) << c.row;
        EXPECT_STREQ(GameTable[c.row].title, c.title) << c.row;
        EXPECT_EQ(GameTable[c.row].discId, c.id) << c.row;
    }
}

TEST(GameTable, EightBitTitlesInThePlatformForm) {
    struct Case {
        // In code page 1252 these characters are one byte, in UTF-8 two, so the stored title
        // differs by platform.
        uint32_t row;
        const char* cp1252;
        const char* utf8;
    } cases[] = {
        {98, "Ranma \xBD", "Ranma \xC2\xBD"},
        {170, "Super Cd-Rom\xB2 Rpg Sampler", "Super Cd-Rom\xC2\xB2 Rpg Sampler"},
        {311, "Fausset\xE9 Amour", "Fausset\xC3\xA9 Amour"},
        {471, "Linda \xB3", "Linda \xC2\xB3"},
    };
    for (const Case& c : cases) {
#ifdef _WIN32
        EXPECT_STREQ(GameTable[c.row].title, c.cp1252) << c.row;
#else
        EXPECT_STREQ(GameTable[c.row].title, c.utf8) << c.row;
#endif
    }
}

TEST(GameTable, MatchedTitlesFitTheTitleBuffer) {
    // The base title buffer holds 260 bytes with its terminator.
    for (uint32_t i = 0; i < GAME_TABLE_ROWS; ++i) {
        const GameRecord& g = GameTable[i];
        // Both suffixes have four characters, so a title may take at most 255 bytes: 255 + 4 + 1 =
        // 260.
        EXPECT_LT(std::strlen(g.title) + std::strlen(RegionSuffix(g.console)), 260u) << "row " << i;
    }
}

TEST(ConsoleType, NamesAndRegionSuffixes) {
    struct Case {
        uint8_t code;
        const char* name;
        const char* suffix;
    } cases[] = {
        {0, "NEC PC-FX CD-ROM", " (J)"},
        {1, "NEC PC Engine CD-ROM", " (J)"},
        {2, "NEC TurboGrafx-16 CD-ROM", " (U)"},
        {3, "", " (U)"},
        {255, "", " (U)"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(ConsoleName(c.code), c.name) << int(c.code);
        EXPECT_STREQ(RegionSuffix(c.code), c.suffix) << int(c.code);
    }
}
