// Read speed: x (multiples of 176.4 kB/s, what the user sees) against kB/s
// (what the drive speaks), and the detection of the speeds a drive offers.
#pragma once

#include <cstdint>

// x * 176.4 in single precision, rounded to the nearest integer.
uint32_t SpeedToKbps(uint32_t speed);
// kB/s / 176.4, the quotient in single precision, rounded to the nearest
// integer with halves to even (441 -> 2, 2205 -> 12).
uint32_t KbpsToSpeed(uint32_t kbps);

// The current read speed of capabilities page 2Ah (bytes 14-15), 0 when the
// page cannot be had.
uint32_t GetCurrentReadSpeed();

// Steps the drive down from its maximum, printing each lower speed it takes,
// then sets *readSpeed (x; 0xFFFF = maximum) and stores the speed the drive
// really took. Returns the lowest speed detected, 8 when no detection ran
// (maximum asked for), 0 when speed control failed or an abort came.
uint32_t DetectAndSetReadSpeed(int16_t* readSpeed);
