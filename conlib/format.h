// The system's own printf: what format.cpp defines.
#pragma once

#include <cstdarg>
#include <cstdint>

// Lets the compiler check a printf-style function's calls: the format is
// argument fmt_index, the values start at first_arg (0 for a va_list).
// mingw's "printf" means the Microsoft runtime's, which lacks %zu and %llu.
#if defined(__MINGW32__)
#define CON_PRINTF_LIKE(fmt_index, first_arg) \
    __attribute__((format(gnu_printf, fmt_index, first_arg)))
#elif defined(__GNUC__)
#define CON_PRINTF_LIKE(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define CON_PRINTF_LIKE(fmt_index, first_arg)
#endif

// Longest formatted text; format buffers are CON_FORMAT_MAX + 1 bytes.
constexpr uint32_t CON_FORMAT_MAX = 1024;

// The format language of the system: %[-][0][#][width][.precision][length]
// with c d i u x X s and %%. No floating point. The length modifiers are C's
// (hh h l ll j z t) and name the same types, so a call passes what the
// compiler checks: 'l' is long (64-bit on Linux, 32-bit on Windows), and a
// value printed alike everywhere is a fixed-width one (%u for uint32_t,
// %llu or PRIu64 for uint64_t). hh and h print the low 8 and 16 bits of
// the value. Writes at most cap - 1 characters plus a terminator and
// returns the number written.
uint32_t con_vformat(char* out, uint32_t cap, const char* fmt, va_list args) CON_PRINTF_LIKE(3, 0);
uint32_t con_format(char* out, uint32_t cap, const char* fmt, ...) CON_PRINTF_LIKE(3, 4);
