// The detection of the read speeds a drive offers, and the choice of one.
#pragma once

#include <cstdint>

// The current read speed of capabilities page 2Ah (bytes 14-15), 0 when the
// page cannot be had.
uint32_t GetCurrentReadSpeed();

// Steps the drive down from its maximum, printing each lower speed it takes,
// then sets *readSpeed (x; 0xFFFF = maximum) and stores the speed the drive
// really took. Returns the lowest speed detected, 8 when no detection ran
// (maximum asked for), 0 when speed control failed or an abort came.
uint32_t DetectAndSetReadSpeed(int16_t* readSpeed);
