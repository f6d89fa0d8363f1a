/*
 * Converts the descriptor and header between structs and fixed little-endian byte layouts, and
 * looks up what a compression level implies: the frame length and the adaptive filter stages. The
 * readers mirror the writers offset for offset, so a layout change has to be made on both sides.
 * The level lookups keep no state and hand out pointers to static tables that callers must not
 * free.
 */
#include "apecodec/format.h"

namespace ape {

namespace {

// Orders and precisions of each level's filters (fast has none).
const FilterStage kNormal[] = {{16, 11}};
const FilterStage kHigh[] = {{64, 11}};
const FilterStage kExtraHigh[] = {{32, 10}, {256, 13}};
const FilterStage kInsane[] = {{16, 11}, {256, 13}, {1280, 15}};

}  // namespace

bool valid_level(int32_t level) { return level >= 1000 && level <= 5000 && level % 1000 == 0; }

// Level 4000 gives 294912 blocks and 5000 gives 1179648; anything else, even an invalid level,
// falls back to 73728.
uint32_t blocks_per_frame(int32_t level) {
    const uint32_t base = 73728;
    if (level == 4000) return base * 4;
    if (level == 5000) return base * 16;
    return base;
}

// An unknown level gets the same answer as fast, a count of 0 with a null pointer, so callers must
// loop by the count.
const FilterStage* filter_stages(int32_t level, uint32_t* count) {
    switch (level) {
        case 2000:
            *count = 1;
            return kNormal;
        case 3000:
            *count = 1;
            return kHigh;
        case 4000:
            *count = 2;
            return kExtraHigh;
        case 5000:
            *count = 3;
            return kInsane;
        default:
            *count = 0;
            return nullptr;
    }
}

void write_descriptor(const Descriptor& d, uint8_t out[kDescriptorBytes]) {
    out[0] = 'M';
    out[1] = 'A';
    out[2] = 'C';
    out[3] = ' ';
    put16(out + 4, d.version);
    // Fills offsets 6 and 7, so the 32-bit fields start at offset 8; read_descriptor skips these
    // bytes.
    put16(out + 6, 0);
    put32(out + 8, d.descriptorBytes);
    put32(out + 12, d.headerBytes);
    put32(out + 16, d.seekTableBytes);
    put32(out + 20, d.wavHeaderBytes);
    put32(out + 24, static_cast<uint32_t>(d.frameDataBytes));
    put32(out + 28, static_cast<uint32_t>(d.frameDataBytes >> 32));
    put32(out + 32, d.terminatingBytes);
    for (int i = 0; i < 16; ++i) out[36 + i] = d.md5[i];
}

void write_header(const Header& h, uint8_t out[kHeaderBytes]) {
    put16(out, h.level);
    put16(out + 2, h.flags);
    put32(out + 4, h.blocksPerFrame);
    put32(out + 8, h.finalFrameBlocks);
    put32(out + 12, h.totalFrames);
    put16(out + 16, h.bitsPerSample);
    put16(out + 18, h.channels);
    put32(out + 20, h.sampleRate);
}

bool read_descriptor(const uint8_t* in, size_t length, Descriptor* d) {
    if (length < kDescriptorBytes) return false;
    if (in[0] != 'M' || in[1] != 'A' || in[2] != 'C' || in[3] != ' ') return false;
    d->version = static_cast<uint16_t>(get16(in + 4));
    d->descriptorBytes = get32(in + 8);
    d->headerBytes = get32(in + 12);
    d->seekTableBytes = get32(in + 16);
    d->wavHeaderBytes = get32(in + 20);
    d->frameDataBytes = get32(in + 24) | (uint64_t{get32(in + 28)} << 32);
    d->terminatingBytes = get32(in + 32);
    for (int i = 0; i < 16; ++i) d->md5[i] = in[36 + i];
    // Larger sizes than ours pass, smaller ones fail; by then *d has already been filled.
    return d->descriptorBytes >= kDescriptorBytes && d->headerBytes >= kHeaderBytes;
}

// Takes no length, so the caller must make sure 24 bytes are readable.
void read_header(const uint8_t in[kHeaderBytes], Header* h) {
    h->level = static_cast<uint16_t>(get16(in));
    h->flags = static_cast<uint16_t>(get16(in + 2));
    h->blocksPerFrame = get32(in + 4);
    h->finalFrameBlocks = get32(in + 8);
    h->totalFrames = get32(in + 12);
    h->bitsPerSample = static_cast<uint16_t>(get16(in + 16));
    h->channels = static_cast<uint16_t>(get16(in + 18));
    h->sampleRate = get32(in + 20);
}

}  // namespace ape
