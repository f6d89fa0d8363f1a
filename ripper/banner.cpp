/*
 * Clears the console and draws the program's opening screen. ShowBanner hides the cursor, flashes
 * the first line through a few colours when there is a console to paint on, writes the whole text
 * and then recolours single words of that line. The cursor comes back at the end only if it was
 * visible before.
 */
#include "ripper/banner.h"

#include "conlib/console.h"
#include "conlib/startup.h"
#include "conlib/version.h"

const char kTitleLine[] = "Quillon " QUILLON_VERSION_LINE " - (C) 2007-2025 the Quillon developers";

namespace {

const char kFirstLine[] = "*** The PC Engine/TurboGrafx-16 CD-ROM ISO/WAV/CUE Ripper ***";
constexpr uint32_t kFirstLineCells = sizeof kFirstLine - 1;  // 61

// One banner line per line, the version's too.
// clang-format off
const char kBanner[] =
    "*** The PC Engine/TurboGrafx-16 CD-ROM ISO/WAV/CUE Ripper ***\r\n"
    "Home: the Quillon suite, documented in its README\r\n"
    "Written by the Quillon developers, 2007-2025\r\n"
    QUILLON_VERSION_LINE "\r\n"
    "Thanks to our disc testers and to the keepers of the game table\r\n"
    "\r\n";
// clang-format on

struct WordColour {
    int16_t column;
    uint16_t cells;
    uint16_t attribute;
};

// Columns count from 0 in kFirstLine: {18, 5} is "Turbo", {23, 5} is "Grafx" and {47, 3} is "CUE".
// A changed first line needs new columns here.
const WordColour kWords[] = {
    {4, 3, 0x8C},  {18, 5, 0x8C}, {23, 5, 0x8E}, {29, 2, 0x8C},
    {39, 3, 0x8E}, {43, 3, 0x8C}, {47, 3, 0x8A}, {51, 6, 0x8C},
};

const uint16_t kFlash[] = {0x0C, 0x0A, 0x09, 0x0E};

}  // namespace

void ShowBanner() {
    con_set_title(kTitleLine);
    con_bring_to_front(g_con.console_window);
    bool was_visible = false;
    bool hid = con_cursor_visible(false, &was_visible) && was_visible;
    con_clear();
    uint16_t attribute = 0x07;
    bool have_attribute = con_get_attribute(&attribute);

    con_write(kFirstLine, kFirstLineCells);
    // Back to column 0, so that kBanner overwrites the first line instead of following it.
    con_write("\r", 1);
    // The flashing only shows on a console; redirected, it would only delay.
    if (have_attribute) {
        // Two rounds of four colours at 120 ms each take 960 ms.
        for (int round = 0; round < 2; ++round) {
            for (uint16_t a : kFlash) {
                con_paint(0, 0, kFirstLineCells, a, kFirstLine);
                con_sleep(120);
            }
        }
    }
    con_write(kBanner, sizeof kBanner - 1);
    con_paint(0, 0, 80, 0x8F, kFirstLine);
    for (const WordColour& w : kWords)
        con_paint(w.column, 0, w.cells, w.attribute, kFirstLine + w.column);
    uint32_t width = 80;
    if (con_screen_width(&width)) con_paint(0, 1, width * 3, attribute, nullptr);
    if (hid) con_cursor_visible(true, nullptr);
}
