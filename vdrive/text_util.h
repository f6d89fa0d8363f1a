// Small text helpers shared by the description, configuration and CUE
// readers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A printf-style function's calls checked by the compiler. The C runtime
// mingw's libstdc++ uses is its own GNU-compatible one, not Microsoft's.
#if defined(__MINGW32__)
#define VD_PRINTF_LIKE(fmt_index, first_arg) \
    __attribute__((format(gnu_printf, fmt_index, first_arg)))
#elif defined(__GNUC__)
#define VD_PRINTF_LIKE(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define VD_PRINTF_LIKE(fmt_index, first_arg)
#endif

namespace vd {

struct Token {
    std::string text;
    bool quoted;
    uint32_t line;
};

// Words and "quoted strings" (with \" \\ \t \n \r \xNN escapes); whitespace,
// commas and semicolons separate, '#' starts a comment to the end of the line.
bool tokenize(const char* text, std::vector<Token>* out, std::string* error);

bool text_iequal(const std::string& a, const char* b);
// Decimal, or hexadecimal with 0x.
bool parse_uint(const char* s, uint32_t* out);
// A sector count, or mm:ss:ff.
bool parse_length(const char* s, int32_t* out);
// `path` taken from the folder `dir` ("" = the current one), unless it is
// absolute: a leading slash or backslash, or a drive letter.
std::string path_join(const std::string& dir, const std::string& path);
// "03/11/00": a sense key byte (flag bits allowed), ASC and ASCQ, in hex.
bool parse_sense(const char* s, uint8_t* key, uint8_t* asc, uint8_t* ascq);

bool fail(std::string* error, const char* format, ...) VD_PRINTF_LIKE(2, 3);

}  // namespace vd
