// The walk of an audio disc against a drive played from the input (see
// tests/fuzz/support/scripted_drive.h): TOC, full TOC with the session count
// and CD-TEXT, track modes, then the rip plan, each step as the session takes
// it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "disc/discinfo.h"
#include "disc/fulltoc.h"
#include "disc/ripplan.h"
#include "disc/sectors.h"
#include "disc/sessions.h"
#include "disc/toc.h"
#include "disc/trackmode.h"
#include "tests/fuzz/support/checks.h"
#include "tests/fuzz/support/scripted_drive.h"

namespace {

DiscToc toc;
FullToc fullToc;
DiscInfo info;
uint32_t named;

// Tracks are named in plan order, each once its numbers are set.
void Namer(RipTrack* track, const DiscInfo& of) {
    if (&of != &info || track != &info.ripTracks[named]) __builtin_trap();
    ++named;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    scripted::ConsoleToNull();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t flags = scripted::BeginWithFlags(data, size);
    Drive& drive = scripted::TheDrive();
    SectorReader reader(drive);
    std::memset(&info, 0, sizeof info);
    std::memset(&fullToc, 0, sizeof fullToc);

    const char* listing = nullptr;
    uint32_t length = 0;
    char refusal[TOC_REASON_MAX];
    const uint8_t count = ReadToc(drive, &toc, &listing, &length, refusal);
    if (!count) return 0;
    if (refusal[0]) __builtin_trap();
    info.trackCount = count;
    info.sessionCount = 1;
    info.firstTrack = toc.firstTrack;
    info.lastTrack = toc.lastTrack;

    const char* album = nullptr;
    const int32_t read = ReadFullTocAndCdText(drive, &fullToc, toc.firstTrack, &info, &album);
    if (read < 0) return 0;
    if (info.sessionCount < 1) __builtin_trap();
    fuzzcheck::CdTextTerminated(info.cdText);
    // The title handed out is the stored disc title, never empty.
    if (album && (album != info.cdText.disc[CDTEXT_TITLE] || !album[0])) __builtin_trap();

    if (!AnalyzeTrackModes(reader, &toc, flags & 1)) return 0;
    named = 0;
    if (!BuildRipTracks(&info, toc, info.sessionCount > 1 ? &fullToc : nullptr, Namer)) return 0;

    const uint32_t leadout = EntryLba(toc.entries[count]);
    uint32_t planned = 0;
    for (; planned < count; ++planned) {
        const uint32_t i = planned;
        if (toc.entries[i].trackNumber > info.lastTrack) break;
        const RipTrack& t = info.ripTracks[i];
        if (t.sectors) {
            // The range is what is extracted: whole, unwrapped, before the
            // next track and before the lead-out.
            if (uint64_t{t.firstLba} + t.sectors - 1 != t.lastLba) __builtin_trap();
            if (i + 1 < count && t.lastLba >= EntryLba(toc.entries[i + 1])) __builtin_trap();
            if (t.lastLba >= leadout) __builtin_trap();
        }
        fuzzcheck::Terminated(t.sectorsText, sizeof t.sectorsText);
        fuzzcheck::Terminated(t.sizeText, sizeof t.sizeText);
    }
    if (named != planned) __builtin_trap();
    return 0;
}
