/*
 * Checks console output, error reporting and key prompts by comparing the exact bytes that reach
 * standard output, line ends as CR LF. StdoutCapture collects what a test prints, and StdinScript
 * supplies the keys a prompt reads. The error tests share one pending error code: they set it
 * first, and show_error or format_system_error then returns it, adds the system's text where there
 * is room, and clears it. A test that needs the code again has to set it again.
 */
#include "conlib/console.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "conlib/text.h"
#include "tests/unit/support/capture.h"

namespace {
// Asked of the C library at run time, so the expected output doesn't depend on its wording.
std::string enoent_text() { return std::strerror(ENOENT); }
}  // namespace

// With output redirected, coloured text is plain text and nothing else.
TEST(ConsoleOutput, RedirectedColourIsPlain) {
    StdoutCapture cap;
    con_write("a", 1);
    con_write_color("\r\nred text\r\n", 12, CON_BRIGHT_RED);
    con_print("%s=%u\r\n", "n", 5u);
    EXPECT_EQ(cap.text(), "a\r\nred text\r\nn=5\r\n");
    // Counts the last write alone, not the total: "n=5\r\n" is 5 bytes.
    EXPECT_EQ(g_con.last_written, 5u);
    uint32_t width;
    EXPECT_FALSE(con_screen_width(&width));
    con_clear();  // no visible effect, nothing written
    EXPECT_EQ(cap.text(), "a\r\nred text\r\nn=5\r\n");
}

TEST(ShowError, NoPendingErrorPrintsTheMessageAsIs) {
    StdoutCapture cap;
    con_set_last_error(0);
    std::string longline(100, 'w');
    EXPECT_EQ(show_error("\r\nError: %s", longline.c_str()), 0u);
    EXPECT_EQ(cap.text(), "\r\nError: " + longline + "\r\n");  // not re-flowed
}

TEST(ShowError, PendingErrorAppendsSystemTextOnceThenClears) {
    StdoutCapture cap;
    con_set_last_error(ENOENT);
    EXPECT_EQ(show_error("Error: Can't open \"%s\" for mapping", "x.bin"),
              static_cast<uint32_t>(ENOENT));
    EXPECT_EQ(con_last_error(), 0u);
    EXPECT_EQ(show_error("Error: again"), 0u);
    EXPECT_EQ(cap.text(), "Error: Can't open \"x.bin\" for mapping : " + enoent_text() +
                              "\r\nError: again\r\n");
}

TEST(ShowError, SystemTextReflowedAt74) {
    StdoutCapture cap;
    con_set_last_error(ENOENT);
    std::string msg = "Error: Can't open \"" + std::string(60, 'p') + "\" for mapping";
    show_error("%s", msg.c_str());
    char wrapped[2048];
    std::string whole = msg + " : " + enoent_text();
    // The expected breaks come from wrap_text itself, so this pins the width of 74 and not the
    // breaking rule. The message alone is 19 + 60 + 13 = 92 characters, too long for one line.
    wrap_text(whole.c_str(), 74, wrapped, sizeof wrapped);
    EXPECT_EQ(cap.text(), std::string(wrapped) + "\r\n");
    // The first line end found must not be the closing one, which starts 2 bytes before the end.
    EXPECT_NE(cap.text().find("\r\n"), cap.text().size() - 2);  // it did break
}

TEST(ShowError, LongMessageGetsNoSystemText) {
    StdoutCapture cap;
    con_set_last_error(ENOENT);
    // At this length the system text is dropped, yet the code is still returned and cleared.
    std::string msg(640, 'm');
    EXPECT_EQ(show_error("%s", msg.c_str()), static_cast<uint32_t>(ENOENT));
    EXPECT_EQ(cap.text(), msg + "\r\n");
    EXPECT_EQ(con_last_error(), 0u);
}

TEST(FormatSystemError, ComposesAndWrapsAt80) {
    char buf[1024];
    con_set_last_error(ENOENT);
    EXPECT_EQ(format_system_error(buf, sizeof buf, "Allocating %s failed", "x"),
              static_cast<uint32_t>(ENOENT));
    EXPECT_EQ(std::string(buf), "Allocating x failed : " + enoent_text());
    EXPECT_EQ(con_last_error(), 0u);
    // No room for the system text: the message alone.
    char small[12];
    // The call above cleared the code. The 8 characters and their terminator leave 3 of the 12
    // bytes, which " : " alone would fill.
    con_set_last_error(ENOENT);
    format_system_error(small, sizeof small, "%s", "12345678");
    EXPECT_STREQ(small, "12345678");
}

TEST(Prompts, ReadNumberFromKeys) {
    struct Case {
        std::string keys;
        // Digits that end the entry without Enter: with 1, "3" returns at once, while "5" with 5
        // still needs its Enter.
        uint8_t max;
        bool neg;
        int32_t value;
        // An erased character echoes as "\b \b"; a backspace with nothing left to erase echoes
        // nothing.
        std::string echo;
    } cases[] = {
        {"3", 1, false, 3, "3\r\n"},
        {"\rx-7", 1, false, 7, "7\r\n"},  // Enter, letters, '-' ignored silently
        {"-\b5\r", 5, true, 5, "-\b \b5\r\n"},
        {"-5\r", 5, true, -5, "-5\r\n"},
        {"12345678901", 16, false, 1234567890, "1234567890\r\n"},  // ten digits end it
        {"1\b\b2\n", 3, false, 2, "1\b \b2\r\n"},  // a line feed is Enter from a script
    };
    for (const auto& c : cases) {
        StdoutCapture cap;
        StdinScript in(c.keys);
        EXPECT_EQ(con_read_number(c.max, c.neg), c.value) << c.keys;
        EXPECT_EQ(cap.text(), c.echo) << c.keys;
    }
}

TEST(Prompts, QuestionsTakeOnlyTheirLetters) {
    {
        StdoutCapture cap;
        // The wrong letters leave no echo; the capital R is echoed as typed but returned in lower
        // case.
        StdinScript in("xqR");
        EXPECT_EQ(con_ask_abort_retry_ignore(), 'r');
        EXPECT_EQ(cap.text(), "Press (A)bort, (R)etry, (I)gnore:> R\r\n");
    }
    {
        StdoutCapture cap;
        StdinScript in("xY");
        // 28 is the question's length in bytes.
        EXPECT_EQ(con_ask_yes_no("Delete unfinished file[Y,N]?", 28), 1);
        EXPECT_EQ(cap.text(), "Delete unfinished file[Y,N]?Y\r\n");
    }
    {
        StdoutCapture cap;
        StdinScript in("n");
        EXPECT_EQ(con_ask_yes_no("Q?", 2), 0);
    }
}

// A closed input never makes a prompt loop: each returns its ending value.
TEST(Prompts, EndOfInputEndsEachPrompt) {
    StdoutCapture cap;
    // The number prompt skips both letters and meets the end of input, so the later prompts start
    // with nothing to read.
    StdinScript in("zz");
    EXPECT_EQ(con_read_number(1, false), -1);
    EXPECT_TRUE(con_input_ended());
    EXPECT_EQ(con_ask_abort_retry_ignore(), 'a');
    EXPECT_EQ(con_ask_yes_no("Delete unfinished file[Y,N]?", 28), 0);
    con_wait_key(0);
    EXPECT_EQ(cap.text(),
              "\r\nPress (A)bort, (R)etry, (I)gnore:> \r\nDelete unfinished file[Y,N]?\r\n"
              "\r\n--- Press enter to continue --- ");
}

TEST(Prompts, PauseTakesOneKey) {
    StdoutCapture cap;
    StdinScript in("\n7");
    con_wait_key(0);
    EXPECT_EQ(cap.text(), "\r\n--- Press enter to continue --- ");
    EXPECT_EQ(con_read_number(1, false), 7);  // the pause consumed only its own key
}
