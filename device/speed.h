// The detection of the read speeds a drive offers, and the choice of one.
#pragma once

#include <cstdint>

class Drive;

// A read speed as the settings keep it: x, or READ_SPEED_MAX for the
// drive's maximum.
constexpr int16_t READ_SPEED_MAX = -1;
// The speed SET CD SPEED is asked for: SPEED_MAX for READ_SPEED_MAX.
uint16_t SpeedRequest(int16_t readSpeed);

// The current read speed of capabilities page 2Ah (bytes 14-15), 0 when the
// page cannot be had.
uint32_t GetCurrentReadSpeed(Drive& drive);

// Steps the drive down from its maximum, printing each lower speed it takes,
// then sets *readSpeed (x, or READ_SPEED_MAX) and stores the speed the
// drive really took. Returns the lowest speed detected, 8 when no detection ran
// (maximum asked for), 0 when speed control failed or an abort came.
uint32_t DetectAndSetReadSpeed(Drive& drive, int16_t* readSpeed);
