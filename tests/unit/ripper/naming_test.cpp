#include <gtest/gtest.h>

#include <string>

#include "ripper/naming.h"
#include "ripper/settings.h"
#include "tests/unit/support/capture.h"

TEST(Sanitize, FileAndXboxNames) {
    struct Case {
        std::string in, file, xbox;
    } cases[] = {
        {"Space & Time: Part 2?", "Space & Time- Part 2_", "Space-Time-Part2"},
        {"a\"b*c<d>e?f/g:h\\i|j", "a_b_c_d_e_f-g-h-i-j", "abcdef-g-h-i-j"},
        {"Dracula X (J)", "Dracula X (J)", "DraculaX(J)"},
        {"caf\xe9 ok", "caf\xe9 ok", "cafok"},
        {"two\r\nlines\t", "two  lines ", "twolines"},
        {std::string(40, 'x'), std::string(40, 'x'), std::string(32, 'x')},
    };
    for (const auto& c : cases) {
        std::string s = c.in;
        SanitizeFileName(&s[0]);
        EXPECT_EQ(std::string(s.c_str()), c.file);
        SanitizeXboxTitle(&s[0]);
        EXPECT_EQ(std::string(s.c_str()), c.xbox);
    }
}

TEST(PromptForTitle, NeedsFourCharactersOfAnyKind) {
    ResetSettings();
    StdoutCapture cap;
    StdinScript in("abc\n  x \n");
    ASSERT_TRUE(PromptForTitle());
    EXPECT_STREQ(g_titleBuffer, "  x ");
    EXPECT_EQ(cap.text(),
              "Unknown CD and no base title was entered at the prompt\r\n\n"
              "Enter a CD title now (4 letter minimum):> ");
}

TEST(PromptForTitle, SanitizedAndReducedForXbox) {
    ResetSettings();
    g_settings.xboxImage = true;
    StdoutCapture cap;
    StdinScript in("Space & Time: Part 2?\n");
    ASSERT_TRUE(PromptForTitle());
    EXPECT_STREQ(g_titleBuffer, "Space-Time-Part2");
    ResetSettings();
}

TEST(PromptForTitle, EndOfInputGivesUp) {
    StdoutCapture cap;
    StdinScript in("ab\n");
    EXPECT_FALSE(PromptForTitle());
    EXPECT_STREQ(g_titleBuffer, "");
}
