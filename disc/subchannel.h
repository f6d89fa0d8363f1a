// The Q sub-channel: its frames, their CRC, and the search of every track's
// INDEX 00 (the pregap), INDEX 02 on, ISRC and the disc's catalogue number.
//
// A boundary is found by bisection between two sectors whose Q is known on
// either side of it; the first probes go where gaps usually are (none, 2 s,
// 3 s). A sector whose Q has a bad CRC (or is no position frame, or names
// another sector) is read again and then passed over for the nearest one
// that is known. The boundary is exact when the sectors on both sides of it
// were read with good frames.
#pragma once

#include <cstdint>

#include "disc/discinfo.h"

class SectorReader;

constexpr uint32_t Q_RAW_SIZE = 16;     // formatted Q: 10 bytes, CRC, 4 zero bytes
constexpr uint32_t Q_MAX_INDEXES = 20;  // INDEX 02 on, kept per track
constexpr int32_t Q_UNKNOWN = -1;       // a sector whose Q tells nothing

enum QMode : uint8_t {
    Q_MODE_POSITION = 1,
    Q_MODE_CATALOG = 2,
    Q_MODE_ISRC = 3,
};

struct QFrame {
    uint8_t mode;     // QMode
    uint8_t control;  // the CONTROL nibble
    uint8_t track;    // position frames: track and index number, binary
    uint8_t index;
    uint32_t relative;      // position frames: frames into the track (or left of the pregap)
    uint32_t absolute;      // position frames: frames from 00:00:00 (LBA + 150)
    uint8_t absoluteFrame;  // every mode: the frame part of the absolute time
    char code[14];          // catalogue: 13 digits; ISRC: 12 characters
};

// CRC-16 CCITT (x^16 + x^12 + x^5 + 1, from 0) of `n` bytes, inverted, as the
// Q sub-channel carries it.
uint16_t QCrc(const uint8_t* bytes, uint32_t n);

// False for a bad CRC, a mode other than 1-3, or digits a frame cannot hold.
bool DecodeQFrame(const uint8_t raw[Q_RAW_SIZE], QFrame* out);

// A sector's place on the disc as its position frame tells it:
// track << 8 | index, ordered along the disc; Q_UNKNOWN when it tells none.
inline int32_t QPosition(uint8_t track, uint8_t index) {
    return static_cast<int32_t>(track) << 8 | index;
}

// The position of `lba`, or Q_UNKNOWN; asking again may read again. The
// boundary lies in (lo, hi]: a probe may read all of it at once.
typedef int32_t (*QPositionProbe)(uint32_t lba, uint32_t lo, uint32_t hi, void* context);

struct QBoundary {
    uint32_t lba;    // the first sector at or past the target
    bool exact;      // the sectors on both sides of it were known
    uint32_t below;  // the last sector known below the target (lba - 1 when exact)
};

// The first sector in (lo, hi] whose position is `target` or more, where the
// position of lo is known to lie below it and that of hi at or above it. The
// `guesses` (LBAs of likely first sectors) are probed first, together with
// the sector before each. When every sector between the bracket's ends stays
// unknown, the result is hi, not exact.
QBoundary FindQBoundary(uint32_t lo, uint32_t hi, int32_t target, const uint32_t* guesses,
                        uint32_t guessCount, QPositionProbe probe, void* context);

struct TrackGaps {
    uint8_t trackNumber;
    bool measured;  // index0 was found from Q
    bool exact;
    uint32_t index0;  // the pregap's first sector; index1 when there is none
    uint32_t index1;  // the track's start in the TOC
    uint8_t indexCount;
    uint32_t indexes[Q_MAX_INDEXES];  // INDEX 02 on
    char isrc[13];
};

struct DiscGaps {
    char mcn[14];
    uint32_t reads;  // Q read commands sent
    TrackGaps tracks[TOC_MAX_ENTRIES];
};

enum GapsOutcome : uint8_t {
    GAPS_FOUND,
    GAPS_REFUSED,    // the drive refused READ CD with sub-channel data
    GAPS_NO_GOOD_Q,  // not one Q frame with a good CRC
};

// Measures the gaps of the plan's tracks (info->ripTracks as BuildRipTracks
// made them). The pregap of a session's first track is not searched.
GapsOutcome FindGaps(SectorReader& reader, const DiscInfo& info, DiscGaps* gaps);
