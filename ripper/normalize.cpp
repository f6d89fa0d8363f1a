#include "ripper/normalize.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "conlib/files.h"
#include "ripper/fpu.h"

namespace {

constexpr uint32_t kHeaderSize = 44;

uint32_t u32_at(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t u16_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

bool canonical_header(const uint8_t* h) {
    return std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0 &&
           std::memcmp(h + 12, "fmt ", 4) == 0 && u32_at(h + 16) == 16 &&
           std::memcmp(h + 36, "data", 4) == 0 && u16_at(h + 20) == 1 && u16_at(h + 22) == 2 &&
           u16_at(h + 34) == 16;
}

int16_t sample_at(const uint8_t* p) { return static_cast<int16_t>(u16_at(p)); }

void store_sample(uint8_t* p, uint16_t u) {
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
}

// Every sample value's scaled value, so the pass over the file is a lookup.

}  // namespace

int32_t NormalizeWave(const char* fileName) {
    MappedFile mf{};
    FileError err;
    if (!map_file(fileName, false, &mf, &err)) {
        show_file_error(err);
        return 0;
    }
    uint8_t* base = static_cast<uint8_t*>(mf.view);
    if (mf.size < kHeaderSize || !canonical_header(base)) {
        unmap_file(&mf);
        return 0;
    }
    ResetFpu();
    uint32_t samples = u32_at(base + 40) / 2;
    // A header claiming more than the file holds: only what is there counts.
    uint32_t present = (mf.size - kHeaderSize) / 2;
    if (samples > present) samples = present;
    uint32_t frames = samples / 2;
    if (samples == 0 || frames == 0) {
        unmap_file(&mf);
        return 0;
    }
    uint8_t* data = base + kHeaderSize;
    uint32_t peak = 0;
    for (uint32_t i = 0; i < samples; ++i) {
        int32_t s = sample_at(data + 2 * i);
        if (s == 0) continue;
        uint32_t m = static_cast<uint32_t>(s < 0 ? -s : s);
        if (m > peak) peak = m;
    }
    // Extended precision throughout: double rounds some products the other way.
    volatile long double ratio = static_cast<long double>(peak) / 32767.0L;
    volatile long double gain = 1.0L / ratio;
    // The same extended-precision product for each of the 65,536 values,
    // computed once instead of once per sample.
    std::unique_ptr<uint16_t[]> table(new uint16_t[65536]);
    for (int32_t v = -32768; peak != 0 && v <= 32767; ++v) {
        volatile long double product = static_cast<long double>(v) * gain;
        long scaled = std::lrint(static_cast<long double>(product));
        table[static_cast<uint16_t>(v)] = static_cast<uint16_t>(static_cast<int16_t>(scaled));
    }
    table[0] = 0;  // zero samples stay zero
    for (uint32_t f = 0; f < frames; ++f) {
        uint8_t* frame = data + 4 * f;
        uint16_t left = u16_at(frame);
        uint16_t right = u16_at(frame + 2);
        if ((left | right) == 0) continue;
        store_sample(frame, table[left]);
        store_sample(frame + 2, table[right]);
    }
    unmap_file(&mf);
    return 1;
}
