// Reading a .ape file of our file version back into the WAV file it came
// from, checking each frame's CRC on the way.
#pragma once

#include <cstdint>

#include "apecodec/filters.h"

namespace ape {

enum class DecodeStatus {
    Ok,
    OpenFailed,   // the .ape can't be opened or read
    NotApe,       // no Monkey's Audio file
    Unsupported,  // another file version or sample format
    Incomplete,   // written but never finished (its header is still blank)
    Truncated,    // shorter than its header says
    Corrupt,      // a frame can't be decoded
    CrcMismatch,  // a frame decodes to other samples than were coded
    WriteFailed,  // the .wav can't be written
    SameFile,     // the .wav is the .ape itself (a link), left untouched
    NoMemory,     // the machine has no memory for the frames
};

struct DecodeReport {
    DecodeStatus status;
    uint32_t frame;     // the failing frame, counted from 1
    uint64_t samples;   // samples (of both channels) decoded
    uint64_t wavBytes;  // bytes of the .wav written
};

// Called after each frame with the frames done and the total.
typedef void (*DecodeProgress)(uint32_t done, uint32_t total, void* context);

// Decodes `apePath` into `wavPath` (replaced). The .wav is created only after
// the header was checked against the file's size, and a .wav of a failed
// decode is removed again. Throws nothing.
DecodeReport decode_file(const char* apePath, const char* wavPath, DecodeProgress progress,
                         void* context, Kernels kernels = Kernels::Widest);

}  // namespace ape
