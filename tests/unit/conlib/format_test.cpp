#include "conlib/format.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "conlib/text.h"

namespace {
// Checked by the compiler as the formatter's own callers are.
std::string fmt(const char* f, ...) CON_PRINTF_LIKE(1, 2);
std::string fmt(const char* f, ...) {
    char buf[CON_FORMAT_MAX + 1];
    va_list ap;
    va_start(ap, f);
    uint32_t n = con_vformat(buf, sizeof buf, f, ap);
    va_end(ap);
    EXPECT_EQ(n, std::string(buf).size());
    return buf;
}
}  // namespace

TEST(Format, Conversions) {
    EXPECT_EQ(fmt("%s|%c|%d|%u", "abc", 'Z', -12, 34u), "abc|Z|-12|34");
    EXPECT_EQ(fmt("%X %x", 0xBEEFu, 0xBEEFu), "BEEF beef");
    EXPECT_EQ(fmt("%02u:%02u", 7u, 59u), "07:59");
    EXPECT_EQ(fmt("0x%.8X", 0x1Fu), "0x0000001F");
    EXPECT_EQ(fmt("0x%02X", 0xAAu), "0xAA");
    EXPECT_EQ(fmt("[%-5s]", "ab"), "[ab   ]");
    EXPECT_EQ(fmt("[%5s]", "ab"), "[   ab]");
    EXPECT_EQ(fmt("[%.2s]", "abcdef"), "[ab]");
    EXPECT_EQ(fmt("[%-4d][%4d][%04d][%04d]", 7, 7, 7, -7), "[7   ][   7][0007][-007]");
    EXPECT_EQ(fmt("%#x %#X %#x", 255u, 255u, 0u), "0xff 0XFF 0");
    EXPECT_EQ(fmt("100%%"), "100%");
    EXPECT_EQ(fmt("%d", INT32_MIN), "-2147483648");
    EXPECT_EQ(fmt("%u", UINT32_MAX), "4294967295");
    const char* volatile none = nullptr;  // the compiler would refuse a known null
    EXPECT_EQ(fmt("%s", none), "(null)");
    EXPECT_EQ(fmt("\"%s\"\r\n", "q"), "\"q\"\r\n");
}

// The length modifiers read the C types they name.
TEST(Format, LengthModifiers) {
    const uint64_t big = 5000000000ull;  // past 32 bits
    const struct {
        std::string got;
        std::string want;
    } cases[] = {
        {fmt("%llu", 5000000000ull), "5000000000"},
        {fmt("%" PRIu64, big), "5000000000"},
        {fmt("%" PRIx64 " %" PRIX64, big, big), "12a05f200 12A05F200"},
        {fmt("%lld", -5000000000ll), "-5000000000"},
        {fmt("%lld", static_cast<long long>(INT64_MIN)), "-9223372036854775808"},
        {fmt("%llu", static_cast<unsigned long long>(UINT64_MAX)), "18446744073709551615"},
        {fmt("%" PRId32 " %" PRIu32, INT32_MIN, UINT32_MAX), "-2147483648 4294967295"},
        {fmt("%zu", static_cast<size_t>(4000000000u)), "4000000000"},
        {fmt("%zd", static_cast<std::make_signed_t<size_t>>(-7)), "-7"},
        {fmt("%jd %ju", static_cast<intmax_t>(-5000000000ll), static_cast<uintmax_t>(big)),
         "-5000000000 5000000000"},
        {fmt("%td", static_cast<ptrdiff_t>(-3)), "-3"},
        {fmt("%ld %lu", -123456l, 4000000000ul), "-123456 4000000000"},
        {fmt("%lu", ULONG_MAX), std::to_string(ULONG_MAX)},
        // flags, width and precision as with the plain forms
        {fmt("%020llu", 5000000000ull), "00000000005000000000"},
        {fmt("[%-12lld][%12lld]", -5000000000ll, -5000000000ll), "[-5000000000 ][ -5000000000]"},
        {fmt("%#llx %.12llu", 0x123456789ABull, 5ull), "0x123456789ab 000000000005"},
        // the values after a wide one are read from their own places
        {fmt("%llu|%d|%hhu|%s|%zu", 5000000000ull, -1, static_cast<unsigned char>(1), "x",
             static_cast<size_t>(2)),
         "5000000000|-1|1|x|2"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// hh and h keep the low 8 and 16 bits of the int they are given, as the
// value stored in the named type. The wider ints are the point here; clang
// would have them cast first.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat"
#endif
TEST(Format, ShortFormsKeepTheLowBits) {
    const struct {
        std::string got;
        const char* want;
    } cases[] = {
        {fmt("%hhu", 300), "44"},    {fmt("%hhd", 200), "-56"},  {fmt("%hhx", 0x1FF), "ff"},
        {fmt("%hu", 70000), "4464"}, {fmt("%hd", 0xFFFF), "-1"}, {fmt("%hx", 0x12345), "2345"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

TEST(Format, CutAtTheLimit) {
    std::string big(3000, 'x');
    char buf[CON_FORMAT_MAX + 1];
    uint32_t n = con_format(buf, sizeof buf, "%s%s", big.c_str(), "tail");
    EXPECT_EQ(n, CON_FORMAT_MAX);
    EXPECT_EQ(std::string(buf), std::string(CON_FORMAT_MAX, 'x'));
    // Six bytes hold five digits and the terminator. The count is what was stored, where snprintf
    // would report the 7 characters it wanted.
    char small[6];
    EXPECT_EQ(con_format(small, sizeof small, "%d", 1234567), 5u);
    EXPECT_STREQ(small, "12345");
}
