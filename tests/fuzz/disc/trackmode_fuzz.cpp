// Track mode analysis against a drive played from the input (see
// tests/fuzz/support/scripted_drive.h): the TOC through ReadToc, then the
// header and sector reads of each data track. The same answers are played
// once with raw data off and once with it on.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "disc/sectors.h"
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
    // A reader of its own: what the first run learnt of the methods must not
    // steer the second.
    SectorReader reader(scripted::TheDrive());
    std::memcpy(&toc, &fromDrive, sizeof toc);
    run->ok = AnalyzeTrackModes(reader, &toc, rawData);
    run->calls = scripted::Current().commands;
    for (uint32_t i = 0; i < TOC_MAX_ENTRIES; ++i) run->types[i] = toc.entries[i].trackType;
    // A method that delivered data once is never given up.
    for (uint32_t m = 0; m < READ_METHOD_COUNT; ++m) {
        if (reader.Methods().proven[m] && !reader.Methods().usable[m]) __builtin_trap();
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
    Drive& drive = scripted::TheDrive();
    if (flags & 1) drive.Close();  // no volume reads then

    const char* listing = nullptr;
    uint32_t length = 0;
    char refusal[TOC_REASON_MAX];
    if (!ReadToc(drive, &fromDrive, &listing, &length, refusal)) {
        if (refusal[0] && !std::memchr(refusal, 0, TOC_REASON_MAX)) __builtin_trap();
        return 0;
    }
    if (refusal[0]) __builtin_trap();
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
