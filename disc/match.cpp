/*
 * Prints the outcome of the game-table lookup to the console, either the matched title and console
 * type or a note that nothing matched.
 */
#include "disc/match.h"

#include "conlib/console.h"
#include "conlib/text.h"
#include "disc/gamedb.h"

namespace {}  // namespace

// The quotes around title and type are split across neighbouring writes, so the order matters. A
// code ConsoleName does not know prints as an empty pair of quotes. The 557 is plain text and does
// not follow GAME_TABLE_ROWS.
void PrintGameMatch(const char* baseTitle, uint8_t console) {
    con_write_text(
        "The CD's TOC was matched against a TOC database of 557 videogame titles!\r\n\nTitle: \"");
    con_write_text(baseTitle);
    con_write_text("\"\r\nType : \"");
    con_write_text(ConsoleName(console));
    con_write_text(
        "\"\r\n\nNote: A TOC match is good, it verifies the CD will work properly with your\r\n"
        "console, but if it's a burned CD-R or image, it does NOT guarantee that the\r\n"
        "audio data hasn't been degraded by lossy encoders such as MP3/OGG...\r\n\n");
}

void PrintNoMatchNote() {
    con_write_text(
        "Note: This CD-ROM does not match any TOC in the internal videogame database.\r\n"
        "If it IS a videogame in the database, damage due to MP3 decoding prevents\r\n"
        "detection! Try Amendora which can fix the CD image afterwards or it WON'T\r\n"
        "function properly (e.g. crashes, audio/lip sync issues, etc.), so FYI!!\r\n\n");
}
