/*
 * Checks the path from a table of contents to a game: ComputeDiscId turns the entries into a
 * 32-bit id, and FindGame looks that id up in GameTable. The small tests set the times by hand;
 * the large one rebuilds each known layout of the release list with BuildToc and expects the id
 * listed there. The last tests bypass the TOC and probe the lookup with stored ids, shared ids and
 * ids that fall between rows.
 */
#include "disc/discid.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "release_list.h"

namespace {

// The id has the digit sum in the top byte, the playing time in the middle two and the track count
// in the lowest: Id(2, 126, 1) is 0x02007E01. Nothing is masked, so seconds must stay below 65536
// and tracks below 256.
DiscId Id(uint32_t digitSumPart, uint32_t seconds, uint32_t tracks) {
    return (digitSumPart << 24) | (seconds << 8) | tracks;
}

void SetMsf(TocEntry* e, uint8_t trackNumber, bool data, uint8_t m, uint8_t s, uint8_t f) {
    std::memset(e, 0, sizeof *e);
    // The high nibble is ADR 1; bit 2 of the low nibble marks a data track.
    e->adrControl = data ? 0x14 : 0x10;
    e->trackNumber = trackNumber;
    e->address[1] = m;
    e->address[2] = s;
    e->address[3] = f;
}

// The MSF entry a drive reports for a start LBA (150-frame offset included).
void SetLba(TocEntry* e, uint8_t trackNumber, bool data, uint32_t lba) {
    // There are 75 frames in a second and 4500 in a minute. LBA 9450 becomes frame 9600, which is
    // 02:08:00.
    uint32_t f = lba + 150;
    SetMsf(e, trackNumber, data, static_cast<uint8_t>(f / 4500), static_cast<uint8_t>(f / 75 % 60),
           static_cast<uint8_t>(f % 75));
}

// Returns the track count to hand to ComputeDiscId. The lead-out goes right behind the last track,
// so a release may have at most 99 tracks to stay within the 100 entries.
int32_t BuildToc(const Release& r, DiscToc* toc) {
    std::memset(toc, 0, sizeof *toc);
    int32_t count = static_cast<int32_t>(r.tracks.size());
    toc->firstTrack = 1;
    toc->lastTrack = static_cast<uint8_t>(count);
    for (int32_t i = 0; i < count; ++i)
        SetLba(&toc->entries[i], static_cast<uint8_t>(i + 1), r.tracks[i].data, r.tracks[i].lba);
    SetLba(&toc->entries[count], TOC_LEADOUT_TRACK, false, r.leadout);
    return count;
}

// The subtraction is valid only for a pointer into GameTable; -1 stands for no match and can't be
// mistaken for a row.
int RowOf(const GameRecord* g) { return g ? static_cast<int>(g - GameTable) : -1; }

}  // namespace

TEST(DigitSum, Table) {
    struct Case {
        // Zero and negative numbers sum to 0. The value 5999 is 99:59 in seconds, the latest time
        // with two-digit minutes.
        int32_t n;
        int32_t sum;
    } cases[] = {
        {0, 0},  {-1, 0},  {-206, 0},  {INT32_MIN, 0}, {7, 7},
        {10, 1}, {206, 8}, {5999, 32}, {99999, 45},    {INT32_MAX, 46},
    };
    for (const Case& c : cases) EXPECT_EQ(DigitSum(c.n), c.sum) << c.n;
}

TEST(ComputeDiscId, CountOutsideOneToNinetyNineGivesZero) {
    DiscToc toc = {};
    SetMsf(&toc.entries[0], 1, true, 0, 2, 0);
    SetMsf(&toc.entries[1], TOC_LEADOUT_TRACK, false, 2, 8, 0);
    for (int32_t count : {0, -1, 100, 1000, INT32_MIN})
        EXPECT_EQ(ComputeDiscId(toc, count), 0u) << count;
    // The id 0 given for a bad count must not match any row, or an unreadable TOC would be
    // reported as a game.
    EXPECT_EQ(FindGame(0), nullptr);
}

TEST(ComputeDiscId, SmallDiscs) {
    DiscToc toc = {};

    // One track at 00:02, lead-out at 02:08: row 7 of the table.
    SetMsf(&toc.entries[0], 1, true, 0, 2, 0);
    SetMsf(&toc.entries[1], TOC_LEADOUT_TRACK, false, 2, 8, 0);
    // The start at 2 seconds gives digit sum 2, and 128 - 2 leaves 126 seconds of playing time.
    EXPECT_EQ(ComputeDiscId(toc, 1), Id(2, 126, 1));
    EXPECT_EQ(RowOf(FindGame(ComputeDiscId(toc, 1))), 7);

    // Frames are ignored, for the tracks and for the lead-out.
    SetMsf(&toc.entries[0], 1, true, 0, 2, 74);
    SetMsf(&toc.entries[1], TOC_LEADOUT_TRACK, false, 2, 8, 74);
    EXPECT_EQ(ComputeDiscId(toc, 1), Id(2, 126, 1));

    // A disc starting at track 3 still measures from entry 0 and counts
    // entries, not track numbers.
    toc.firstTrack = 3;
    toc.lastTrack = 5;
    SetMsf(&toc.entries[0], 3, true, 0, 2, 0);
    SetMsf(&toc.entries[1], 4, false, 5, 10, 20);
    SetMsf(&toc.entries[2], 5, false, 20, 0, 74);
    SetMsf(&toc.entries[3], TOC_LEADOUT_TRACK, false, 40, 30, 0);
    // The starts are 2, 310 and 1200 seconds with digit sums 2, 4 and 3, together 9; the time is
    // 2430 - 2 = 2428.
    EXPECT_EQ(ComputeDiscId(toc, 3), Id(9, 2428, 3));
}

TEST(ComputeDiscId, NinetyNineTracksWrapTheDigitSum) {
    // Track i at i:02, lead-out at 99:02 in the last of the 100 entries;
    // the digit sums add up to 1278, which wraps to 3.
    DiscToc toc = {};
    for (int i = 0; i < 99; ++i)
        SetMsf(&toc.entries[i], static_cast<uint8_t>(i + 1), false, static_cast<uint8_t>(i), 2, 0);
    SetMsf(&toc.entries[99], TOC_LEADOUT_TRACK, false, 99, 2, 0);
    // The sum is reduced modulo 255, not 256: 1278 = 5 * 255 + 3. The time is 5942 - 2 = 5940.
    EXPECT_EQ(ComputeDiscId(toc, 99), Id(3, 5940, 99));
}

TEST(ComputeDiscId, LeadOutBeforeTheFirstTrack) {
    // A broken TOC: the playing time is negative. The id keeps the bits of
    // the negative value and matches nothing.
    DiscToc toc = {};
    SetMsf(&toc.entries[0], 1, true, 0, 10, 0);
    SetMsf(&toc.entries[1], TOC_LEADOUT_TRACK, false, 0, 5, 0);
    // The time is 5 - 10 = -5, which shifted by 8 bits is 0xFFFFFB00. Its ones cover the digit sum
    // in the top byte, and the track count adds the final 1.
    EXPECT_EQ(ComputeDiscId(toc, 1), 0xFFFFFB01u);
    EXPECT_EQ(FindGame(ComputeDiscId(toc, 1)), nullptr);
}

TEST(FindGame, EveryKnownLayoutIsRecognised) {
    std::vector<Release> releases = LoadReleaseList();
    ASSERT_EQ(releases.size(), GAME_TABLE_ROWS) << "fixture " << QUILLON_GAMEDB_TSV;
    int layouts = 0;
    for (const Release& r : releases) {
        if (r.tracks.empty()) continue;
        ++layouts;
        SCOPED_TRACE("row " + std::to_string(r.row) + " " + r.title);
        DiscToc toc;
        int32_t count = BuildToc(r, &toc);
        DiscId id = ComputeDiscId(toc, count);
        EXPECT_EQ(id, r.id);
        const GameRecord* g = FindGame(id);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->discId, r.id);
        // The table is sorted by id, so rows with the same id are neighbours and looking one row
        // each way is enough. For those FindGame may return another row of the group, so only the
        // id is compared.
        bool shared =
            (r.row > 0 && GameTable[r.row - 1].discId == r.id) ||
            (r.row + 1 < static_cast<int>(GAME_TABLE_ROWS) && GameTable[r.row + 1].discId == r.id);
        if (!shared) {
            EXPECT_EQ(RowOf(g), r.row);
        }
    }
    // Fails if the list is misread and layouts are silently skipped by the loop above.
    EXPECT_EQ(layouts, 503);
}

TEST(FindGame, EveryStoredIdIsFound) {
    for (uint32_t i = 0; i < GAME_TABLE_ROWS; ++i) {
        const GameRecord* g = FindGame(GameTable[i].discId);
        ASSERT_NE(g, nullptr) << "row " << i;
        EXPECT_EQ(g->discId, GameTable[i].discId) << "row " << i;
    }
}

// The returned rows depend on the order of probing and on the number of rows. The middle of rows 0
// to 556 is 278, which is why the group 278 to 279 gives 278. Adding rows or changing the search
// can move these results.
TEST(FindGame, EqualIdGroupsReturnTheRowTheBisectionMeets) {
    struct Case {
        DiscId id;
        int first, last, returned;
    } cases[] = {
        {Id(11, 2923, 35), 43, 44, 43},     {Id(18, 4199, 2), 66, 67, 66},
        {Id(46, 4193, 5), 123, 124, 124},   {Id(47, 2741, 19), 126, 127, 126},
        {Id(47, 2755, 32), 128, 129, 129},  {Id(57, 3181, 24), 152, 153, 152},
        {Id(67, 1022, 6), 177, 178, 177},   {Id(75, 2097, 6), 192, 193, 192},
        {Id(89, 3547, 8), 229, 234, 234},   {Id(93, 3120, 41), 241, 242, 241},
        {Id(111, 2424, 26), 278, 279, 278}, {Id(120, 2770, 10), 303, 305, 304},
        {Id(147, 2654, 11), 360, 361, 360}, {Id(165, 2271, 13), 398, 399, 398},
        {Id(192, 1719, 16), 448, 449, 448}, {Id(205, 2432, 16), 473, 474, 474},
        {Id(212, 2369, 19), 485, 486, 485}, {Id(226, 3564, 17), 514, 515, 514},
    };
    int groupRows = 0;
    for (const Case& c : cases) {
        for (int row = c.first; row <= c.last; ++row) EXPECT_EQ(GameTable[row].discId, c.id) << row;
        // The rows just outside must differ, so first and last are the exact bounds of the group.
        EXPECT_NE(GameTable[c.first - 1].discId, c.id) << c.first;
        EXPECT_NE(GameTable[c.last + 1].discId, c.id) << c.last;
        EXPECT_EQ(RowOf(FindGame(c.id)), c.returned) << c.first;
        groupRows += c.last - c.first + 1;
    }
    // No other rows share an id.
    int shared = 0;
    for (uint32_t i = 0; i < GAME_TABLE_ROWS; ++i) {
        if ((i > 0 && GameTable[i - 1].discId == GameTable[i].discId) ||
            (i + 1 < GAME_TABLE_ROWS && GameTable[i + 1].discId == GameTable[i].discId))
            ++shared;
    }
    EXPECT_EQ(shared, groupRows);

    // Within a group the title and region come from the row that was met, here 474, so the choice
    // is visible to the user.
    const GameRecord* lair = FindGame(Id(205, 2432, 16));
    ASSERT_NE(lair, nullptr);
    EXPECT_STREQ(lair->title, "Monster Lair");
    EXPECT_EQ(lair->console, CONSOLE_TURBOGRAFX_16);
    EXPECT_STREQ(RegionSuffix(lair->console), " (U)");
    const GameRecord* harold = FindGame(Id(147, 2654, 11));
    ASSERT_NE(harold, nullptr);
    EXPECT_STREQ(harold->title, "J. B. Harold Murder Club");
    EXPECT_EQ(harold->console, CONSOLE_PC_ENGINE);
    EXPECT_STREQ(RegionSuffix(harold->console), " (J)");
}

TEST(FindGame, IdsOutsideTheTableOrBetweenRowsFindNothing) {
    const DiscId lowest = GameTable[0].discId;
    const DiscId highest = GameTable[GAME_TABLE_ROWS - 1].discId;
    ASSERT_EQ(highest, Id(252, 2595, 19));
    for (DiscId id : {0u, 1u, lowest - 1, highest + 1, Id(253, 0, 1), 0xFFFFFFFFu})
        EXPECT_EQ(FindGame(id), nullptr) << std::hex << id;
    // Every gap between neighbouring ids, at both of its ends.
    for (uint32_t i = 0; i + 1 < GAME_TABLE_ROWS; ++i) {
        DiscId a = GameTable[i].discId, b = GameTable[i + 1].discId;
        // Equal or consecutive ids leave no value between them. With a difference of 2 both probes
        // below test the same id.
        if (b - a < 2) continue;
        EXPECT_EQ(FindGame(a + 1), nullptr) << "after row " << i;
        EXPECT_EQ(FindGame(b - 1), nullptr) << "before row " << i + 1;
    }
}
