// Track mode analysis against a drive played from the input (see
// tests/fuzz/support/scripted_drive.h): the TOC through ReadToc, then the
// header and sector reads of each data track. The same answers are played
// once with raw data off and once with it on.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "disc/toc.h"
#include "disc/trackmode.h"
#include "tests/fuzz/support/scripted_drive.h"

namespace {

DiscToc fromDrive;
DiscToc toc;

struct Run {
    bool ok;
    uint32_t calls;
    uint8_t types[TOC_MAX_ENTRIES];
};

void Analyze(bool rawData, const scripted::Mark& at, Run* run) {
    scripted::Rewind(at);
    ResetReadMethods();
    std::memcpy(&toc, &fromDrive, sizeof toc);
    run->ok = AnalyzeTrackModes(&toc, rawData);
    run->calls = scripted::Current().commands;
    for (uint32_t i = 0; i < TOC_MAX_ENTRIES; ++i) run->types[i] = toc.entries[i].trackType;
    // A method that delivered data once is never given up.
    for (uint32_t m = 0; m < READ_METHOD_COUNT; ++m) {
        if (readMethodState.proven[m] && !readMethodState.usable[m]) __builtin_trap();
    }
    if (!run->ok) return;
    for (uint32_t i = 0; i < TOC_MAX_TRACKS; ++i) {
        const TocEntry& entry = toc.entries[i];
        if (entry.trackNumber > toc.lastTrack) break;
        // Audio exactly where the TOC says audio, and a known type.
        if ((entry.trackType == TRACK_AUDIO) == IsDataTrack(entry)) __builtin_trap();
        if (!TrackTypeName(entry.trackType)) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    scripted::ConsoleToNull();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t flags = scripted::BeginWithFlags(data, size);
    if (flags & 1) driveHandle = DRIVE_NONE;  // no volume reads then

    const char* listing = nullptr;
    uint32_t length = 0;
    if (!ReadToc(&fromDrive, &listing, &length)) return 0;
    if (length >= TOC_LISTING_MAX || std::strlen(listing) != length) __builtin_trap();

    const scripted::Mark afterToc = scripted::Here();
    Run cooked, raw;
    Analyze(false, afterToc, &cooked);
    Analyze(true, afterToc, &raw);
    // Raw data changes no command and no verdict, only how a mode 1 track
    // found by its header is described.
    if (cooked.ok != raw.ok || cooked.calls != raw.calls) __builtin_trap();
    for (uint32_t i = 0; i < TOC_MAX_ENTRIES; ++i) {
        const uint8_t a = cooked.types[i];
        const uint8_t b = raw.types[i];
        if (a != b && !(a == TRACK_MODE1_2048 && b == TRACK_MODE1_2352)) __builtin_trap();
    }
    return 0;
}
