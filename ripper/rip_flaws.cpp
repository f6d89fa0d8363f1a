/*
 * Answers whether a rip has flaws, how many sectors were zeroed and how to say so in one line, by
 * walking the same per-track counters without changing them, so it can be asked at any point of a
 * run.
 */
#include "ripper/rip_flaws.h"

#include "conlib/format.h"
#include "conlib/text.h"

bool RipFlaws::Any() const {
    for (const Track& t : tracks) {
        if (t.zeroed || t.uncertain || t.edcKept || t.verifyMismatch) return true;
    }
    return false;
}

uint32_t RipFlaws::Zeroed() const {
    uint32_t n = 0;
    for (const Track& t : tracks) n += t.zeroed;
    return n;
}

void RipFlaws::Describe(char* out, uint32_t room) const {
    if (room == 0) return;
    *out = 0;
    uint32_t used = 0;
    bool full = false;
    const auto add = [&](const char* part) {
        const uint32_t length = str_length(part);
        const uint32_t comma = used ? 2 : 0;
        // The 4 spare bytes hold "..." and the terminator, so the mark still fits after an
        // accepted part. With room 40, "3 sectors zeroed in track 02" takes 28; a second part of
        // 23 would need 28 + 2 + 23 + 4 = 57, so "..." is added and later parts are dropped.
        if (full || used + comma + length + 4 > room) {
            if (!full && used + 4 <= room) used += con_format(out + used, room - used, "...");
            full = true;
            return;
        }
        used += con_format(out + used, room - used, "%s%s", comma ? ", " : "", part);
    };
    char part[64];
    // Kind is the outer loop, so the text groups by flaw and then rises by track number.
    for (uint32_t kind = 0; kind < 4; ++kind) {
        for (uint32_t n = 0; n < kTracks; ++n) {
            const Track& t = tracks[n];
            const uint32_t count = kind == 0   ? t.zeroed
                                   : kind == 1 ? t.uncertain
                                   : kind == 2 ? t.edcKept
                                               : t.verifyMismatch;
            if (!count) continue;
            if (kind == 0) {
                con_format(part, sizeof part, "%u %s zeroed in track %02u", count,
                           count == 1 ? "sector" : "sectors", n);
            } else if (kind == 1) {
                con_format(part, sizeof part, "%u uncertain in track %02u", count, n);
            } else if (kind == 2) {
                con_format(part, sizeof part, "%u EDC %s kept in track %02u", count,
                           count == 1 ? "mismatch" : "mismatches", n);
            } else {
                con_format(part, sizeof part, "track %02u verify mismatch", n);
            }
            add(part);
        }
    }
}
