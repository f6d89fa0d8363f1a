// What a rip that went to its end still lacks: the sectors that were zeroed
// (or filled) because they could not be read, those /SECURE could not prove,
// raw data sectors kept with an EDC that does not fit, and the tracks /VERIFY
// read back differently. Any of them makes the run "complete with errors".
#pragma once

#include <cstdint>

struct RipFlaws {
    static constexpr uint32_t kTracks = 100;  // by track number
    struct Track {
        uint32_t zeroed;
        uint32_t uncertain;
        uint32_t edcKept;
        bool verifyMismatch;
    };
    Track tracks[kTracks];

    Track& Of(uint32_t trackNumber) { return tracks[trackNumber % kTracks]; }
    bool Any() const;
    uint32_t Zeroed() const;
    // "3 sectors zeroed in track 02, 1 uncertain in track 05, track 04
    // verify mismatch" into `out` (`room` bytes, the terminator included);
    // what does not fit ends in "...".
    void Describe(char* out, uint32_t room) const;
};
