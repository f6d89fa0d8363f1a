// Drive answers for the TOC (LBA and MSF copies) and the full TOC, as a
// hostile drive may send them, through the listing and the rip plan.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "disc/discinfo.h"
#include "disc/fulltoc.h"
#include "disc/ripplan.h"
#include "disc/toc.h"

namespace {

DiscToc lba;
DiscToc msf;
FullToc fullToc;
DiscInfo info;
char listing[TOC_LISTING_MAX];

size_t Take(void* out, size_t size, const uint8_t** data, size_t* left) {
    const size_t n = *left < size ? *left : size;
    std::memset(out, 0, size);
    std::memcpy(out, *data, n);
    *data += n;
    *left -= n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t sessions = data[0];
    ++data;
    --size;
    Take(&lba, sizeof lba, &data, &size);
    Take(&msf, sizeof msf, &data, &size);
    Take(&fullToc, sizeof fullToc, &data, &size);

    // As ReadToc takes the count from the header.
    const uint8_t count = static_cast<uint8_t>(lba.lastTrack - lba.firstTrack + 1);
    if (count == 0 || count > TOC_MAX_TRACKS) return 0;
    if (!FormatTocListing(&lba, msf, count, listing)) return 0;

    std::memset(&info, 0, sizeof info);
    info.firstTrack = lba.firstTrack;
    info.lastTrack = lba.lastTrack;
    info.trackCount = count;
    info.sessionCount = sessions;
    // Whatever the mode analysis would have stored.
    for (uint32_t i = 0; i < count; ++i) lba.entries[i].trackType = msf.entries[i].trackType % 9;
    BuildRipTracks(&info, lba, &fullToc, nullptr);
    // No table is checked here: these hold for any the plan is given.
    const uint32_t leadout = EntryLba(lba.entries[count]);
    for (uint32_t i = 0; i < count; ++i) {
        const RipTrack& t = info.ripTracks[i];
        if (t.sectors && t.firstLba + t.sectors - 1 != t.lastLba) __builtin_trap();
        if (t.sectors && t.lastLba >= leadout) __builtin_trap();
        if (!std::memchr(t.sectorsText, 0, sizeof t.sectorsText)) __builtin_trap();
        if (!std::memchr(t.sizeText, 0, sizeof t.sizeText)) __builtin_trap();
    }
    return 0;
}
