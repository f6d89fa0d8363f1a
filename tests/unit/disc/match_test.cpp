/*
 * Compares the messages printed after a lookup with their full expected text, for a match and for
 * no match. Shown runs a print function while standard output is captured and hands back what it
 * wrote, so line endings and blank lines are checked byte for byte.
 */
#include "disc/match.h"

#include <gtest/gtest.h>

#include <string>

#include "disc/gamedb.h"
#include "tests/unit/support/capture.h"

namespace {

// The capture must exist before print runs and still exist when its text is read, so both happen
// inside this scope.
template <typename F>
std::string Shown(F print) {
    StdoutCapture cap;
    print();
    return cap.text();
}

}  // namespace

TEST(GameMatch, NamesTheTitleAndTheConsole) {
    struct Case {
        const char* title;
        uint8_t console;
        const char* type;
    } cases[] = {
        {"Super Darius (J)", CONSOLE_PC_ENGINE, "NEC PC Engine CD-ROM"},
        {"Monster Lair (U)", CONSOLE_TURBOGRAFX_16, "NEC TurboGrafx-16 CD-ROM"},
        {"Battle Heat [FXHUD401] (J)", CONSOLE_PC_FX, "NEC PC-FX CD-ROM"},
    };
    for (const Case& c : cases) {
        // The number 557 is the row count of the table and has to change with it. The title is
        // printed as passed in, region suffix included.
        std::string expected =
            std::string(
                "The CD's TOC was matched against a TOC database of 557 videogame titles!\r\n\n"
                "Title: \"") +
            c.title + "\"\r\nType : \"" + c.type +
            "\"\r\n\nNote: A TOC match is good, it verifies the CD will work properly with your\r\n"
            "console, but if it's a burned CD-R or image, it does NOT guarantee that the\r\n"
            "audio data hasn't been degraded by lossy encoders such as MP3/OGG...\r\n\n";
        EXPECT_EQ(Shown([&] { PrintGameMatch(c.title, c.console); }), expected) << c.title;
    }
}

TEST(GameMatch, LongTitleIsShownWhole) {
    // The longest title a buffer of 260 bytes can hold with its terminator.
    const std::string title(259, 'x');
    std::string shown = Shown([&] { PrintGameMatch(title.c_str(), CONSOLE_PC_ENGINE); });
    EXPECT_NE(shown.find("Title: \"" + title + "\"\r\nType : "), std::string::npos);
    const std::string tail = "such as MP3/OGG...\r\n\n";
    // Without this check the subtraction below could wrap around and make substr throw.
    ASSERT_GT(shown.size(), tail.size());
    EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail);
}

TEST(GameMatch, NoMatchNote) {
    EXPECT_EQ(Shown([] { PrintNoMatchNote(); }),
              "Note: This CD-ROM does not match any TOC in the internal videogame database.\r\n"
              "If it IS a videogame in the database, damage due to MP3 decoding prevents\r\n"
              "detection! Try Amendora which can fix the CD image afterwards or it WON'T\r\n"
              "function properly (e.g. crashes, audio/lip sync issues, etc.), so FYI!!\r\n\n");
}
