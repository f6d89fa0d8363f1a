/*
 * Checks the functions that turn free text into file names and Xbox titles. They rewrite the
 * caller's buffer in place, so the table tests load a writable string and compare what is left in
 * it. The prompt tests script the console input and read back the title, the return value and
 * sometimes the printed text; their results show the typed answer going through the same clean-up
 * steps.
 */
#include "ripper/naming.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/unit/support/capture.h"

class PromptForTitleTest : public ::testing::Test {
protected:
    // Left over from an earlier answer: the prompt writes over it.
    char title_[kTitleBufferSize] = "left over";
};

// The file step swaps characters one for one and keeps the length. The Xbox step then works on
// that result, turns & into a hyphen, drops spaces and underscores and stops at 32 characters. So
// "Part 2?" becomes "Part 2_" and then "Part2".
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
        // The Xbox step shortens the text but not the string object, so both checks read only up
        // to the terminator.
        EXPECT_EQ(std::string(s.c_str()), c.file);
        SanitizeXboxTitle(&s[0]);
        EXPECT_EQ(std::string(s.c_str()), c.xbox);
    }
}

TEST_F(PromptForTitleTest, NeedsFourCharactersOfAnyKind) {
    StdoutCapture cap;
    StdinScript in("abc\n  x \n");
    ASSERT_TRUE(PromptForTitle(title_, false));
    EXPECT_STREQ(title_, "  x");  // a trailing space can't end a Windows name
    // Two lines were read but the prompt text appears once: "abc" was refused without printing it
    // again.
    EXPECT_EQ(cap.text(),
              "Unknown CD and no base title was entered at the prompt\r\n\n"
              "Enter a CD title now (4 letter minimum):> ");
}

TEST_F(PromptForTitleTest, SanitizedAndReducedForXbox) {
    StdoutCapture cap;
    StdinScript in("Space & Time: Part 2?\n");
    ASSERT_TRUE(PromptForTitle(title_, true));
    EXPECT_STREQ(title_, "Space-Time-Part2");
}

// "ab" is too short and nothing follows, so the title must end up empty and hold neither the old
// text nor the refused answer.
TEST_F(PromptForTitleTest, EndOfInputGivesUp) {
    StdoutCapture cap;
    StdinScript in("ab\n");
    EXPECT_FALSE(PromptForTitle(title_, false));
    EXPECT_STREQ(title_, "");
}

TEST(PortableName, TrailingDotsSpacesAndDeviceNames) {
    struct Case {
        std::string in, out;
        bool kept;
    } cases[] = {
        // Windows drops trailing dots and spaces: the name would be another.
        {"Title. . ", "Title", true},
        {"Buster Bros.", "Buster Bros", true},
        {" lead. in", " lead. in", true},
        {"...", "", false},
        {".. ", "", false},
        {"... ", "", false},
        {" ", "", false},
        {".", "", false},
        // Device names, in any case, with an extension or spaces before it.
        {"CON", "CON_", true},
        {"nul", "nul_", true},
        {"Aux.txt", "Aux_.txt", true},
        {"prn.a.b", "prn_.a.b", true},
        {"con .cue", "con_ .cue", true},
        {"CON...", "CON_", true},
        {"COM1", "COM1_", true},
        {"lpt9.bin", "lpt9_.bin", true},
        {"CONOUT$", "CONOUT$_", true},
        {"COM\xb9", "COM\xb9_", true},
        {"LPT\xc2\xb3.x", "LPT\xc2\xb3_.x", true},
        // Near misses are ordinary names.
        {"COM0", "COM0", true},
        {"COM10", "COM10", true},
        {"LPT", "LPT", true},
        {"CONSOLE", "CONSOLE", true},
        {"NULL.cue", "NULL.cue", true},
        {"A CON", "A CON", true},
        {"CON_", "CON_", true},
        {"COM\xc2", "COM\xc2", true},
    };
    for (const auto& c : cases) {
        std::string s = c.in;
        // Leaves room for an added underscore and the terminator.
        s.resize(c.in.size() + 2);
        EXPECT_EQ(MakePortableName(&s[0], static_cast<uint32_t>(s.size())), c.kept) << c.in;
        EXPECT_EQ(std::string(s.c_str()), c.out) << c.in;
        EXPECT_FALSE(IsReservedDeviceName(s.c_str())) << c.in;
    }
}

TEST(PortableName, FullBufferGivesUpItsLastByte) {
    char full[8] = "nul.ab.";
    // The trailing dot goes first, which makes room for the underscore: six characters plus one
    // fill the seven available.
    ASSERT_TRUE(MakePortableName(full, sizeof full));
    EXPECT_STREQ(full, "nul_.ab");
    char tight[8] = "COM2.xy";
    ASSERT_TRUE(MakePortableName(tight, sizeof tight));
    EXPECT_STREQ(tight, "COM2_.x");
    // What the cut leaves at the end is stripped again.
    char dotted[8] = "LPT1..y";
    // Adding the underscore gives LPT1_..y, one character too long; the cut leaves two dots at the
    // end, which go too.
    ASSERT_TRUE(MakePortableName(dotted, sizeof dotted));
    EXPECT_STREQ(dotted, "LPT1_");
}

// Length is counted before stripping: "nul " passes with four characters, though only three remain
// to be marked.
TEST_F(PromptForTitleTest, RefusesNamesOfDotsAndSpacesAndMarksDevices) {
    StdoutCapture cap;
    StdinScript in(".. .\n    \nnul \n");
    ASSERT_TRUE(PromptForTitle(title_, false));
    EXPECT_STREQ(title_, "nul_");
    // Refused answers are asked for again in place, as short ones are.
    EXPECT_EQ(cap.text(),
              "Unknown CD and no base title was entered at the prompt\r\n\n"
              "Enter a CD title now (4 letter minimum):> ");
}

TEST_F(PromptForTitleTest, XboxTitleReducedToNothingIsAskedAgain) {
    StdoutCapture cap;
    StdinScript in("!!!!\nCon...\n");
    // The underscore survives although the Xbox reduction drops underscores, so the device check
    // has to run after it.
    ASSERT_TRUE(PromptForTitle(title_, true));
    EXPECT_STREQ(title_, "Con_");
}
