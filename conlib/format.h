// The system's own printf: what format.cpp defines.
#pragma once

#include <cstdarg>
#include <cstdint>

// Longest formatted text; format buffers are CON_FORMAT_MAX + 1 bytes.
constexpr uint32_t CON_FORMAT_MAX = 1024;

// The format language of the system: %[-][0][#][width][.precision][h|l]
// with c d i u x X s and %%. No floating point. 'l' and 'h' name 32- and
// 16-bit values; 'l' is 32-bit on every platform. Writes at most cap - 1
// characters plus a terminator and returns the number written.
uint32_t con_vformat(char* out, uint32_t cap, const char* fmt, va_list args);
uint32_t con_format(char* out, uint32_t cap, const char* fmt, ...);
