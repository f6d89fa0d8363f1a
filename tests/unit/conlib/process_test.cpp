/*
 * Checks how proc_quote_arg quotes one argument for a Windows command line, and that it returns
 * the length written, or 0 when the result does not fit. In the case with a backslash before a
 * quote, that backslash doubles and one more escapes the quote, making three.
 */
#include "conlib/process.h"

#include <gtest/gtest.h>

#include <string>

TEST(ProcQuoteArg, WindowsCommandLineRules) {
    struct Case {
        const char* arg;
        const char* quoted;
    } cases[] = {
        {"createcd", "createcd"},
        {"", "\"\""},
        {"My Game (J).cue", "\"My Game (J).cue\""},
        {"a\"b", "\"a\\\"b\""},
        // backslashes double only before a quote, the closing one included
        {"C:\\games\\x.cue", "C:\\games\\x.cue"},
        {"C:\\my games\\", "\"C:\\my games\\\\\""},
        {"a\\\"b c", "\"a\\\\\\\"b c\""},
        {"tab\there", "\"tab\there\""},
    };
    for (const auto& c : cases) {
        char out[64];
        uint32_t n = proc_quote_arg(c.arg, out, sizeof out);
        EXPECT_EQ(std::string(out, n), c.quoted) << c.arg;
    }
}

TEST(ProcQuoteArg, TooLongForTheBuffer) {
    // Seven characters and the terminator fill the buffer exactly; an eighth character makes the
    // call return 0.
    char out[8];
    EXPECT_EQ(proc_quote_arg("1234567", out, sizeof out), 7u);
    EXPECT_EQ(proc_quote_arg("12345678", out, sizeof out), 0u);
    EXPECT_EQ(proc_quote_arg("a b c d", out, sizeof out), 0u);  // 9 with its quotes
}
