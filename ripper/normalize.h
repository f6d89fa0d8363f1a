#pragma once

#include <cstdint>

// Peak-normalizes a canonical 16-bit stereo WAV file in place. Non-zero when
// the scaling pass ran; 0 when the file was left as it was.
int32_t NormalizeWave(const char* fileName);
