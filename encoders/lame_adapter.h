// The seven entry points of LAME's stream interface, as the rip calls them.
// On Windows they are the encoder DLL's own exports; elsewhere an adapter of
// ours presents the same interface on top of LAME's C API (lame_*), so the
// rip is the same on both.
#pragma once

#include <cstdint>

#include "encoders/mp3.h"

typedef void* Mp3Stream;

struct LameEntryPoints {
    uint32_t (*beInitStream)(Mp3Config* config, uint32_t* samplesPerChunk, uint32_t* bufferSize,
                             Mp3Stream* stream);
    uint32_t (*beEncodeChunk)(Mp3Stream stream, uint32_t samples, const int16_t* pcm, uint8_t* out,
                              uint32_t* produced);
    uint32_t (*beDeinitStream)(Mp3Stream stream, uint8_t* out, uint32_t* produced);
    uint32_t (*beCloseStream)(Mp3Stream stream);
    void (*beVersion)(Mp3Version* version);
    uint32_t (*beWriteVBRHeader)(const char* fileName);
    int (*lame_set_num_channels)(Mp3Stream stream, int channels);
};

// The library file as the platform names it.
extern const char LAME_LIBRARY_NAME[];

// Fills `api` from the loaded library; false when an entry point (or, for the
// adapter, a function of LAME's it needs) is missing.
bool lame_bind(void* library, LameEntryPoints* api);
// Drops what the binding holds on the library before it is released.
void lame_unbind();
