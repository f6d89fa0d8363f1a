// The Monkey's Audio file layout we write and read: descriptor, header,
// seek table, frames. Everything is little-endian on disk; a frame's bytes
// are a big-endian stream stored as little-endian 32-bit words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ape {

constexpr uint16_t kFileVersion = 3990;
constexpr uint32_t kDescriptorBytes = 52;
constexpr uint32_t kHeaderBytes = 24;
// Header flag: no WAV header is stored; the decoder makes a canonical one.
constexpr uint16_t kFlagCreateWavHeader = 32;

// Frame flags, sent when bit 31 of the frame CRC is set.
constexpr uint32_t kFrameStereoSilence = 3;
constexpr uint32_t kFramePseudoStereo = 4;

// CD audio is all we encode: 16-bit, 2 channels, 44100 Hz.
constexpr uint32_t kChannels = 2;
constexpr uint32_t kBitsPerSample = 16;
constexpr uint32_t kSampleRate = 44100;
constexpr uint32_t kBlockBytes = 4;  // one sample of both channels

struct Descriptor {
    uint16_t version;
    uint32_t descriptorBytes;
    uint32_t headerBytes;
    uint32_t seekTableBytes;
    uint32_t wavHeaderBytes;
    uint64_t frameDataBytes;
    uint32_t terminatingBytes;
    uint8_t md5[16];
};

struct Header {
    uint16_t level;
    uint16_t flags;
    uint32_t blocksPerFrame;
    uint32_t finalFrameBlocks;
    uint32_t totalFrames;
    uint16_t bitsPerSample;
    uint16_t channels;
    uint32_t sampleRate;
};

// Levels are 1000 (fast) .. 5000 (insane).
bool valid_level(int32_t level);
// Frames are longer at the two highest levels: their long filters pay off.
uint32_t blocks_per_frame(int32_t level);

// One stage of the level's adaptive filter chain, in the order the decoder
// applies them (the encoder runs them backwards).
struct FilterStage {
    uint16_t order;
    uint8_t fractionBits;
};
// The level's stages; their count in *count (0 for fast).
const FilterStage* filter_stages(int32_t level, uint32_t* count);

void write_descriptor(const Descriptor& d, uint8_t out[kDescriptorBytes]);
void write_header(const Header& h, uint8_t out[kHeaderBytes]);
// False when the bytes are no descriptor of a file version we read.
bool read_descriptor(const uint8_t* in, size_t length, Descriptor* d);
void read_header(const uint8_t in[kHeaderBytes], Header* h);

inline void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}
inline uint32_t get16(const uint8_t* p) { return p[0] | (uint32_t{p[1]} << 8); }
inline uint32_t get32(const uint8_t* p) { return get16(p) | (get16(p + 2) << 16); }

}  // namespace ape
