// Code page 1252: the single-byte text of CD-TEXT as discs are written in
// practice, whatever character code their blocks declare.
#pragma once

#include <cstdint>

// The five bytes code page 1252 leaves undefined: 81 8D 8F 90 9D.
bool cp1252_undefined(uint8_t c);

// The character of a byte of code page 1252; an undefined byte is a space,
// like the control characters in the texts we print and the names we make.
uint32_t cp1252_code_point(uint8_t c);

// One byte of code page 1252 as this system's text: the byte itself on
// Windows (its ANSI code page), UTF-8 elsewhere; an undefined byte becomes a
// space on both, so both name their files alike. Writes 1 to 3 bytes to out
// and returns the count.
uint32_t cp1252_to_system(uint8_t c, char* out);
