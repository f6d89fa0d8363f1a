// Text and number routines shared by all programs: our own parsers, integer
// formatters and byte-string basics (the printf-style formatter is in
// format.h), so output is byte-identical on every platform.
#pragma once

#include <cstddef>
#include <cstdint>

int32_t parse_decimal(const char* text);

// What parse_number made of a text.
enum NumberStatus : uint8_t {
    NUMBER_OK,
    NUMBER_NONE,       // no digit at all ("", "xyz", ",", "0x")
    NUMBER_TRAILING,   // digits followed by something else ("12xyz", "7 ")
    NUMBER_TOO_LARGE,  // more than 32 bits ("4294967296", "0x100000000")
};

// Decimal, or hexadecimal with a "0x" prefix or any hexadecimal letter;
// commas are skipped. The whole text must be the number, and it must fit 32
// bits: a value cut to its low bits would name some other offset. *value is
// written for NUMBER_OK only.
NumberStatus parse_number(const char* text, uint32_t* value);
// ": <why>" for a refused number, "" for NUMBER_OK and NUMBER_NONE.
const char* number_problem(NumberStatus status);

// Text from a disc or a drive, made safe to print: bytes below 0x20 and DEL
// become a space, as in file names, and so do the C1 controls 0x80-0x9F,
// bare or as UTF-8 (U+0080-U+009F), which some terminals obey as well (on
// Windows, where text is code page 1252, bare bytes 0x80-0x9F are letters
// and signs, and only its five undefined ones go). Other UTF-8 sequences and
// 8-bit characters stay. Writes at most cap - 1 bytes and
// a terminator, never half a UTF-8 sequence; returns the length written.
uint32_t printable_text(const char* text, char* out, uint32_t cap);
uint32_t int_to_text(int32_t value, char* out, uint8_t width, char pad);
void int_to_text_grouped(int32_t value, char* out);  // out: at least 14 bytes

const char* str_find(const char* text, const char* pattern);
char* str_lower(char* text);  // returns the terminator's position
void str_lower_n(uint32_t count, char* text);
uint32_t str_count_char(const char* text, char byte);
uint32_t str_length(const char* text);
char* str_copy(char* dest, const char* src);                  // returns the terminator's position
void* mem_copy(uint32_t count, void* dest, const void* src);  // returns dest + count
void mem_zero(uint32_t count, void* dest);

// Re-flows text to lines of at most `width` characters, breaking at spaces
// (a word longer than a line is cut), lines joined by "\r\n". Existing line
// breaks are turned into spaces first. Returns the length written.
uint32_t wrap_text(const char* text, uint32_t width, char* out, uint32_t cap);
