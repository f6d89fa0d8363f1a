// The 44-byte header at the start of every WAV file we write (the ripper's
// tracks, MACD's decoded files): PCM, 2 channels, 44100 Hz, 16 bits,
// little-endian whatever the host.
#pragma once

#include <cstdint>

constexpr uint32_t WAV_HEADER_SIZE = 44;

struct WavHeader {
    uint8_t bytes[WAV_HEADER_SIZE];
};

// `dataSize` is the audio that follows: the track's sectors times 2352.
inline WavHeader MakeWavHeader(uint32_t dataSize) {
    WavHeader h{};
    auto put32 = [&h](uint32_t at, uint32_t v) {
        for (uint32_t i = 0; i < 4; ++i) h.bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    auto put16 = [&h](uint32_t at, uint16_t v) {
        h.bytes[at] = static_cast<uint8_t>(v);
        h.bytes[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto tag = [&h](uint32_t at, const char* four) {
        for (uint32_t i = 0; i < 4; ++i) h.bytes[at + i] = static_cast<uint8_t>(four[i]);
    };
    tag(0, "RIFF");
    put32(4, dataSize + 36);
    tag(8, "WAVE");
    tag(12, "fmt ");
    put32(16, 16);
    put16(20, 1);  // PCM
    put16(22, 2);
    put32(24, 44100);
    put32(28, 176400);
    put16(32, 4);
    put16(34, 16);
    tag(36, "data");
    put32(40, dataSize);
    return h;
}
