// The seven entry points of LAME's stream interface, as the rip calls them.
// On Windows they are the encoder DLL's own exports; elsewhere an adapter of
// ours presents the same interface on top of LAME's C API (lame_*), so the
// rip is the same on both.
#pragma once

#include <cstdint>
#include <memory>

#include "encoders/mp3.h"

// The interface of one loaded library. The adapter keeps what the DLL keeps
// inside: the stream it has open and a closed one's VBR header still to be
// written. Destroying it drops what it holds on the library, before the
// library is released.
class LameLibrary {
public:
    LameLibrary() = default;
    LameLibrary(const LameLibrary&) = delete;
    LameLibrary& operator=(const LameLibrary&) = delete;
    virtual ~LameLibrary() = default;

    virtual uint32_t beInitStream(Mp3Config* config, uint32_t* samplesPerChunk,
                                  uint32_t* bufferSize, Mp3Stream* stream) = 0;
    virtual uint32_t beEncodeChunk(Mp3Stream stream, uint32_t samples, const int16_t* pcm,
                                   uint8_t* out, uint32_t* produced) = 0;
    virtual uint32_t beDeinitStream(Mp3Stream stream, uint8_t* out, uint32_t* produced) = 0;
    virtual uint32_t beCloseStream(Mp3Stream stream) = 0;
    virtual void beVersion(Mp3Version* version) = 0;
    virtual uint32_t beWriteVBRHeader(const char* fileName) = 0;
    virtual int lame_set_num_channels(Mp3Stream stream, int channels) = 0;
};

// The library file as the platform names it.
extern const char LAME_LIBRARY_NAME[];

// The interface bound to the loaded library; null when an entry point (or,
// for the adapter, a function of LAME's it needs) is missing.
std::unique_ptr<LameLibrary> lame_bind(void* library);
