/*
 * Has the Q sub-channel searched for track positions, then words the result twice: as readable
 * lines on the console and as "gaps:" notes for the observers. MeasureGaps drives it: FindGaps
 * fills the caller's DiscGaps, ApplyQLayout carries the result into the plan, and Report prints
 * it. When the search fails, it returns null before the last two steps, so callers can use the
 * pointer itself as the test for measured gaps.
 */
#include "ripper/gaps.h"

#include "conlib/console.h"
#include "conlib/format.h"
#include "conlib/text.h"
#include "disc/qlayout.h"
#include "ripper/options.h"
#include "ripper/rip_observer.h"

namespace {

const char kNoQ[] =
    "Note: This drive returns no Q sub-channel (%s);\r\n"
    "the CUE sheet keeps the usual assumed gaps\r\n\n";

void Report(const DiscInfo& info, const DiscGaps& gaps, RipObservers& notes) {
    // Bounds the walk over gaps.tracks, whatever track count the plan carries.
    const uint32_t count = info.trackCount < TOC_MAX_TRACKS ? info.trackCount : TOC_MAX_TRACKS;
    uint32_t pregaps = 0, indexes = 0, uncertain = 0;
    if (gaps.mcn[0]) {
        con_print("Catalog  : %s\r\n", gaps.mcn);
        notes.NoteFormat("gaps: catalog %s", gaps.mcn);
    }
    for (uint32_t i = 0; i < count; ++i) {
        const TrackGaps& g = gaps.tracks[i];
        // Unsigned, and used only where g.measured is set: index0 at 5000 and index1 at 5150 give
        // 150 sectors.
        const uint32_t pregap = g.index1 - g.index0;
        char line[256];
        uint32_t n = con_format(line, sizeof line, "Track %02u : INDEX 01 at LBA %06u",
                                static_cast<uint32_t>(g.trackNumber), g.index1);
        if (g.measured) n += con_format(line + n, sizeof line - n, ", pregap %u sector(s)", pregap);
        // The test on n comes before each append because sizeof line - n is unsigned and would
        // wrap to a huge size once n passed the buffer's end. The stored indexes begin at INDEX
        // 02, hence k + 2.
        for (uint32_t k = 0; k < g.indexCount && n < sizeof line; ++k)
            n += con_format(line + n, sizeof line - n, ", INDEX %02u at LBA %06u", k + 2,
                            g.indexes[k]);
        if (g.isrc[0] && n < sizeof line)
            n += con_format(line + n, sizeof line - n, ", ISRC %s", g.isrc);
        if (!g.exact && n < sizeof line) n += con_format(line + n, sizeof line - n, " (uncertain)");
        con_print("%s\r\n", line);

        notes.NoteFormat("gaps: track %02u index01 %u", static_cast<uint32_t>(g.trackNumber),
                         g.index1);
        if (g.measured) {
            notes.NoteFormat("gaps: track %02u index00 %u", static_cast<uint32_t>(g.trackNumber),
                             g.index0);
            notes.NoteFormat("gaps: track %02u pregap %u", static_cast<uint32_t>(g.trackNumber),
                             pregap);
        }
        for (uint32_t k = 0; k < g.indexCount; ++k)
            notes.NoteFormat("gaps: track %02u index%02u %u", static_cast<uint32_t>(g.trackNumber),
                             k + 2, g.indexes[k]);
        if (g.isrc[0])
            notes.NoteFormat("gaps: track %02u isrc %s", static_cast<uint32_t>(g.trackNumber),
                             g.isrc);
        if (!g.exact)
            notes.NoteFormat("gaps: track %02u uncertain yes",
                             static_cast<uint32_t>(g.trackNumber));
        // A track measured with index0 equal to index1 has no pregap and isn't counted, though its
        // notes still give a pregap of 0.
        if (g.measured && pregap) ++pregaps;
        indexes += g.indexCount;
        if (!g.exact) ++uncertain;
    }
    con_print("Notice: %u pregap(s), %u further index(es), %u uncertain, from %u Q read(s)\r\n\n",
              pregaps, indexes, uncertain, gaps.reads);
    notes.NoteFormat("gaps: q reads %u", gaps.reads);
    notes.NoteFormat("gaps: uncertain %u", uncertain);
}

}  // namespace

const DiscGaps* MeasureGaps(SectorReader& reader, DiscInfo* info, bool redump, DiscGaps* gaps,
                            RipObservers& notes) {
    con_print("Notice: Reading the Q sub-channel for gaps and indexes... One moment...\r\n");
    const GapsOutcome outcome = FindGaps(reader, *info, gaps);
    if (outcome != GAPS_FOUND) {
        // Any outcome other than GAPS_FOUND and GAPS_REFUSED is worded as a CRC failure.
        const char* why = outcome == GAPS_REFUSED ? "READ CD with sub-channel data refused"
                                                  : "no frame with a good CRC";
        // The 64 spare bytes hold the reason put in for %s; the longer one has 37 characters.
        char note[sizeof kNoQ + 64];
        const uint32_t n = con_format(note, sizeof note, kNoQ, why);
        con_write_color(note, n, CON_BRIGHT_YELLOW);
        notes.NoteFormat("gaps: unavailable %s", outcome == GAPS_REFUSED ? "refused" : "crc");
        return nullptr;
    }
    ApplyQLayout(info, *gaps, redump);
    Report(*info, *gaps, notes);
    return gaps;
}
