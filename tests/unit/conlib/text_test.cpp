/*
 * Checks the text helpers: parsing and printing numbers, replacing control characters, scanning
 * and copying strings, and wrapping lines. Most tests walk a table that pairs an input with its
 * literal result. Where a helper returns a count, it is compared with the length of the expected
 * text, because the count leaves out the terminator. The scan test has no table and compares the
 * helpers with plain byte loops instead. Each test uses its own local buffers, so the tests can
 * run in any order.
 */
#include "conlib/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// Other characters are passed over and do not end the number, so "x-1,0,0y" gives -100: the minus
// counts, then the digits 1, 0 and 0 are joined. Text without digits gives 0. Values wrap at 32
// bits without an error: 4294967297 is 2^32 + 1 and gives 1, and 2147483648 becomes INT32_MIN.
TEST(ParseDecimal, Table) {
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {
        {"1,234", 1234},    {"speed=-8x", -8}, {"max", 0},
        {"12abc", 12},      {"-", 0},          {"", 0},
        {"/rs=5", 5},       {"4294967297", 1}, {"2147483648", INT32_MIN},
        {"x-1,0,0y", -100},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.text), c.value) << c.text;
}

// The digits choose the base when there is no 0x: "6000" is decimal, but the letters in "12ab"
// make the whole text hexadecimal, 0x12AB or 4779. Commas are passed over, though a comma alone is
// no number. A text that is both too large and followed by a stray character reports the stray
// character, as the last case shows.
TEST(ParseNumber, Table) {
    struct Case {
        const char* text;
        NumberStatus status;
        uint32_t value;  // for NUMBER_OK
    } cases[] = {
        {"0x1F", NUMBER_OK, 31},
        {"1F", NUMBER_OK, 31},
        {"6000", NUMBER_OK, 6000},
        {"1,000", NUMBER_OK, 1000},
        {"12ab", NUMBER_OK, 4779},
        {"abc", NUMBER_OK, 2748},
        {"0", NUMBER_OK, 0},
        {"0,", NUMBER_OK, 0},
        {"FFFFFFFF", NUMBER_OK, 4294967295u},
        {"0xFFFFFFFF", NUMBER_OK, 4294967295u},
        {"4294967295", NUMBER_OK, 4294967295u},
        {"0x00000000FFFFFFFF", NUMBER_OK, 4294967295u},  // leading zeros are no bits
        {"0x1770", NUMBER_OK, 6000},
        {"6,000", NUMBER_OK, 6000},
        {"", NUMBER_NONE, 0},
        {"xyz", NUMBER_NONE, 0},
        {",", NUMBER_NONE, 0},
        {"0x", NUMBER_NONE, 0},
        {"-1", NUMBER_NONE, 0},
        {" 5", NUMBER_NONE, 0},
        {"7z", NUMBER_TRAILING, 0},
        {"12xyz", NUMBER_TRAILING, 0},
        {"5 ", NUMBER_TRAILING, 0},
        {"0X10", NUMBER_TRAILING, 0},  // only a small x makes the prefix
        {"1Fz9", NUMBER_TRAILING, 0},  // a non-digit ends a hexadecimal number too
        {"0x1g", NUMBER_TRAILING, 0},
        {"4294967296", NUMBER_TOO_LARGE, 0},
        {"4294967297", NUMBER_TOO_LARGE, 0},
        {"4,294,967,296", NUMBER_TOO_LARGE, 0},
        {"0x100000000", NUMBER_TOO_LARGE, 0},
        {"0x100000010", NUMBER_TOO_LARGE, 0},
        {"100000000F", NUMBER_TOO_LARGE, 0},
        {"99999999999999999999999999", NUMBER_TOO_LARGE, 0},  // 64 bits would wrap too
        {"99999999999999999999999999z", NUMBER_TRAILING, 0},
    };
    for (const auto& c : cases) {
        // A marker that is not the value of any case, so a write on a refused text shows up.
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(parse_number(c.text, &value), c.status) << c.text;
        // A refused text leaves the value alone.
        EXPECT_EQ(value, c.status == NUMBER_OK ? c.value : 0xDEADBEEFu) << c.text;
    }
}

// The problem texts start with a colon, so they can follow the words of a message. NUMBER_NONE
// gives the same empty text as NUMBER_OK, so an empty text does not mean that the parse succeeded.
TEST(ParseNumber, ProblemTexts) {
    EXPECT_STREQ(number_problem(NUMBER_OK), "");
    EXPECT_STREQ(number_problem(NUMBER_NONE), "");
    EXPECT_STREQ(number_problem(NUMBER_TRAILING), ": it holds more than a number");
    EXPECT_STREQ(number_problem(NUMBER_TOO_LARGE),
                 ": it is more than 32 bits (0xFFFFFFFF at most)");
}

// One control character becomes one space, however many bytes it took: the two bytes C2 9B after
// "csi" shrink to a single space, so the result can be shorter than the input. A bare continuation
// byte is judged by its context, since the same value inside a whole UTF-8 letter must stay.
TEST(PrintableText, ControlsBecomeSpaces) {
    struct Case {
        const char* text;
        const char* shown;
    } cases[] = {
        {"Plain Title (1994)", "Plain Title (1994)"},
        {"\x1b[2J\x1b]0;owned\x07", " [2J ]0;owned "},
        {"line\r\nbreak\ttab", "line  break tab"},
        {"del\x7f", "del "},
        {"\x01\x1f \x20~", "    ~"},
        // Latin-1 text as the console shows it: UTF-8 letters stay, C1 goes.
        {"Caf\xc3\xa9 \xc2\xb2 \xc3\x80", "Caf\xc3\xa9 \xc2\xb2 \xc3\x80"},
        {"csi\xc2\x9b[2J", "csi [2J"},
        {"\xc2\x80\xc2\x9f\xc2\xa0", "  \xc2\xa0"},
    // Bare 8-bit bytes (Windows, or a drive's raw INQUIRY bytes): C1
    // controls where text is UTF-8, signs of code page 1252 on Windows,
    // whose five undefined bytes go on both.
#ifdef _WIN32
        {"\x9b[2J \x85\x80", "\x9b[2J \x85\x80"},
        {"\xe9\x9b[2J\xc3", "\xe9\x9b[2J\xc3"},
        {"\xe2\x9b!", "\xe2\x9b!"},
#else
        {"\x9b[2J \x85\x80", " [2J   "},
        {"\xe9\x9b[2J\xc3", "\xe9 [2J\xc3"},  // no UTF-8 letter: the C1 byte stands alone
        {"\xe2\x9b!", "\xe2 !"},
#endif
        {"\x81\x8d\x8f\x90\x9d|", "     |"},
        {"\xe9t\xe9", "\xe9t\xe9"},
        {"\xe2\x82\xac\xf0\x9f\x8e\xb5", "\xe2\x82\xac\xf0\x9f\x8e\xb5"},
        {"", ""},
    };
    for (const auto& c : cases) {
        char out[64];
        uint32_t n = printable_text(c.text, out, sizeof out);
        EXPECT_EQ(std::string(out), std::string(c.shown)) << c.text;
        // The count is that of the bytes written, not of the bytes read.
        EXPECT_EQ(n, std::strlen(c.shown)) << c.text;
    }
}

// The capacity includes the terminator, so 4 leaves room for three bytes. In the fourth case the
// letter a and a three-byte sign would need five bytes with the terminator, so the sign is dropped
// whole and only "a" remains.
TEST(PrintableText, CutsWithinCapacityAtWholeSequences) {
    struct Case {
        const char* text;
        uint32_t cap;
        const char* shown;
    } cases[] = {
        {"abcdef", 4, "abc"},
        {"ab\xc3\xa9", 4, "ab"},  // the two-byte letter would need a fifth byte
        {"ab\xc3\xa9", 5, "ab\xc3\xa9"},
        {"a\xe2\x82\xac", 4, "a"},
        {"\x1b\x1b\x1b", 3, "  "},
        {"x", 1, ""},
    };
    for (const auto& c : cases) {
        char out[16];
        // The fill makes a write at out[cap], the first byte past the stated capacity, visible.
        std::memset(out, '#', sizeof out);
        uint32_t n = printable_text(c.text, out, c.cap);
        EXPECT_EQ(std::string(out), std::string(c.shown)) << c.text << " cap " << c.cap;
        EXPECT_EQ(n, std::strlen(c.shown));
        EXPECT_EQ(out[c.cap], '#') << "wrote past the capacity";
    }
    // With a capacity of 0 there is no room even for the terminator, so nothing may be written.
    char untouched = '#';
    EXPECT_EQ(printable_text("abc", &untouched, 0), 0u);
    EXPECT_EQ(untouched, '#');
}

// The width is a minimum: 12345 at width 3 is printed whole. The sign counts towards the width and
// zeros go after it, so -42 at width 5 becomes -0042. INT32_MIN has its own case because its
// magnitude does not fit in an int32_t.
TEST(IntToText, Table) {
    struct Case {
        int32_t value;
        uint8_t width;
        char pad;
        const char* text;
    } cases[] = {
        {42, 5, '0', "00042"},    {-42, 5, '0', "-0042"}, {7, 3, ' ', "  7"},
        {12345, 3, ' ', "12345"}, {0, 0, ' ', "0"},       {INT32_MIN, 0, ' ', "-2147483648"},
        {-5, 1, '0', "-5"},
    };
    for (const auto& c : cases) {
        char buf[32];
        uint32_t n = int_to_text(c.value, buf, c.width, c.pad);
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(n, std::strlen(c.text));
    }
}

TEST(IntToTextGrouped, Table) {
    struct Case {
        int32_t value;
        const char* text;
    } cases[] = {{0, "0"},
                 {999, "999"},
                 {1000, "1,000"},
                 {123456, "123,456"},
                 {1234567, "1,234,567"},
                 {2147483647, "2,147,483,647"}};
    for (const auto& c : cases) {
        // The largest value takes ten digits and three commas, which with the terminator fill
        // these 14 bytes exactly.
        char buf[14];
        int_to_text_grouped(c.value, buf);
        EXPECT_STREQ(buf, c.text);
    }
}

// The word-at-a-time scans must agree with byte loops at every alignment and
// length, including bytes with the high bit set.
TEST(StringScans, AgreeWithByteLoops) {
    // Aligned to 8, so that offset is the true misalignment of s, from 0 to 7. The highest index
    // written is 7 + 39 + 1 = 47, well inside the buffer.
    alignas(8) char buf[80];
    for (int offset = 0; offset < 8; ++offset) {
        for (int len = 0; len < 40; ++len) {
            char* s = buf + offset;
            // The pattern repeats every 8 bytes with two commas and one 0x80, so 39 bytes hold 10
            // commas and 5 of 0x80.
            for (int i = 0; i < len; ++i) s[i] = static_cast<char>("aB,\x80\xff,Zq"[i % 8]);
            s[len] = 0;
            s[len + 1] = ',';  // beyond the terminator: must not count
            EXPECT_EQ(str_length(s), static_cast<uint32_t>(len));
            uint32_t commas = 0, highs = 0;
            for (int i = 0; i < len; ++i) {
                commas += s[i] == ',';
                // Both sides are plain char, so the comparison holds whether char is signed or
                // not.
                highs += s[i] == '\x80';
            }
            EXPECT_EQ(str_count_char(s, ','), commas);
            EXPECT_EQ(str_count_char(s, '\x80'), highs);
            char copy[80];
            char* end = str_copy(copy, s);
            // The returned pointer is at the copied terminator, so a caller can go on appending
            // from there.
            EXPECT_EQ(end, copy + len);
            EXPECT_EQ(std::string(copy), std::string(s));
        }
    }
}

TEST(StringOps, LowerFindCopy) {
    char t[] = "Track 01 MODE1/2352 \xC4";
    char* end = str_lower(t);
    EXPECT_STREQ(t, "track 01 mode1/2352 \xC4");  // only ASCII letters change
    EXPECT_EQ(end, t + std::strlen(t));

    char u[] = "NAME=Keep";
    // The limit comes first and the text second; four characters cover NAME and leave the K of
    // Keep alone.
    str_lower_n(4, u);
    EXPECT_STREQ(u, "name=Keep");
    char v[] = "AB";
    str_lower_n(10, v);  // stops at the terminator
    EXPECT_STREQ(v, "ab");

    const char* hay = "lame_enc.dll";
    EXPECT_EQ(str_find(hay, "enc"), hay + 5);
    // An empty search text is found at the very start.
    EXPECT_EQ(str_find(hay, ""), hay);
    EXPECT_EQ(str_find(hay, "ENC"), nullptr);
    EXPECT_EQ(str_find(hay, "dllx"), nullptr);

    char m[8] = "abcdefg";
    // The arguments are count, target and source. A plain forward byte loop would overwrite the c
    // before reading it and leave "ababafg".
    EXPECT_EQ(mem_copy(3, m + 2, m), m + 5);  // overlapping copy keeps the source bytes
    EXPECT_STREQ(m, "ababcfg");
    mem_zero(2, m);
    EXPECT_EQ(m[0], 0);
    EXPECT_EQ(m[1], 0);
    // The third byte shows that clearing stopped after two.
    EXPECT_EQ(m[2], 'a');
}

// The space at a break is replaced by the line end and does not count towards the width: "one two"
// fills a width of 7 exactly, and a width of 8 breaks at the same place. Line ends already in the
// text become spaces, one for each character, which is why "line" is followed by two.
TEST(WrapText, BreaksAtSpacesWithinWidth) {
    struct Case {
        const char* text;
        uint32_t width;
        const char* wrapped;
    } cases[] = {
        {"short", 10, "short"},
        {"one two three", 7, "one two\r\nthree"},
        {"one two three", 8, "one two\r\nthree"},
        {"abcdefghij", 4, "abcd\r\nefgh\r\nij"},  // a word longer than a line is cut
        {"line\r\nbreaks gone", 40, "line  breaks gone"},
        {"exactly ten", 11, "exactly ten"},
    };
    for (const auto& c : cases) {
        char out[128];
        uint32_t n = wrap_text(c.text, c.width, out, sizeof out);
        EXPECT_STREQ(out, c.wrapped) << c.text;
        // The count includes the two characters of each inserted line end.
        EXPECT_EQ(n, std::strlen(c.wrapped));
    }
    // Every line of a long text stays within the width.
    std::string longtext;
    for (int i = 0; i < 40; ++i) longtext += "word" + std::to_string(i) + " ";
    char out[1024];
    wrap_text(longtext.c_str(), 74, out, sizeof out);
    std::string s(out);
    size_t start = 0;
    // Measures the text between line ends, leaving out the line ends themselves.
    for (size_t pos; (pos = s.find("\r\n", start)) != std::string::npos; start = pos + 2)
        EXPECT_LE(pos - start, 74u);
    // No line end follows the last line, so the loop does not reach it and it is measured here.
    EXPECT_LE(s.size() - start, 74u);
}
