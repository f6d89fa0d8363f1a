/*
 * Accumulates position-weighted sums over a track's samples and derives disc ids from TOC offsets.
 * ArStart sets up ArSums, then successive ArAdd calls continue from it, so every chunk but the
 * last must be a multiple of 4 bytes.
 */
#include "ripper/accuraterip.h"

void ArStart(ArSums* sums, uint32_t samples, bool discFirst, bool discLast) {
    sums->v1 = 0;
    sums->v2 = 0;
    sums->position = 1;
    sums->firstCounted = discFirst ? AR_SKIP_FRONT + 1 : 1;
    sums->lastCounted = samples;
    // With 2940 samples or fewer, 0 avoids a wrapped subtraction and excludes every position.
    if (discLast) sums->lastCounted = samples > AR_SKIP_BACK ? samples - AR_SKIP_BACK : 0;
}

void ArAdd(ArSums* sums, const uint8_t* pcm, uint32_t bytes) {
    uint32_t v1 = sums->v1, v2 = sums->v2;
    uint32_t position = sums->position;
    const uint32_t first = sums->firstCounted, last = sums->lastCounted;
    for (uint32_t i = 0; i + 4 <= bytes; i += 4, ++position) {
        if (position < first || position > last) continue;
        const uint32_t sample =
            static_cast<uint32_t>(pcm[i]) | static_cast<uint32_t>(pcm[i + 1]) << 8 |
            static_cast<uint32_t>(pcm[i + 2]) << 16 | static_cast<uint32_t>(pcm[i + 3]) << 24;
        const uint64_t product = static_cast<uint64_t>(sample) * position;
        v1 += static_cast<uint32_t>(product);
        // Keeps the high half v1 drops: sample 0x80000000 at position 2 adds 0 to v1, 1 to v2.
        v2 += static_cast<uint32_t>(product) + static_cast<uint32_t>(product >> 32);
    }
    sums->v1 = v1;
    sums->v2 = v2;
    sums->position = position;
}

ArDiscIds ComputeArDiscIds(const DiscToc& lba, uint32_t count, uint32_t cddbId) {
    ArDiscIds ids{0, 0, cddbId};
    for (uint32_t i = 0; i <= count && i < TOC_MAX_ENTRIES; ++i) {
        const uint32_t offset = EntryLba(lba.entries[i]);
        ids.id1 += offset;
        // Offsets 0 and 1000 with count 1 give 1*1 + 1000*2 = 2001.
        ids.id2 += (offset > 0 ? offset : 1) * (i + 1);
    }
    return ids;
}
