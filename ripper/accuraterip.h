// AccurateRip checksums of a track's audio and the disc ids its lookup uses.
#pragma once

#include <cstdint>

#include "disc/audio_layout.h"
#include "disc/fulltoc.h"
#include "disc/toc.h"

constexpr uint32_t AR_SAMPLES_PER_FRAME = 588;
// Samples left out at the disc's edges, where drives disagree on offsets:
// the first track's first 5 frames less one sample, the last audio track's
// last 5 frames.
constexpr uint32_t AR_SKIP_FRONT = 5 * AR_SAMPLES_PER_FRAME - 1;
constexpr uint32_t AR_SKIP_BACK = 5 * AR_SAMPLES_PER_FRAME;

struct ArSums {
    uint32_t v1;
    uint32_t v2;
    uint32_t position;  // 1-based position of the next sample in the track
    uint32_t firstCounted;
    uint32_t lastCounted;  // 0: none counted
};

// A track of `samples` stereo samples; `discFirst` and `discLast` say which
// of the edges it is.
void ArStart(ArSums* sums, uint32_t samples, bool discFirst, bool discLast);
// Whole 4-byte samples (16-bit little-endian left, then right) in track
// order; a trailing partial sample is ignored.
void ArAdd(ArSums* sums, const uint8_t* pcm, uint32_t bytes);

// One audio track's sums over its range of the disc (AudioLayout's: INDEX
// 01 to the next audio track's INDEX 01), and how much of it arrived.
struct ArTrack {
    uint8_t trackNumber;
    uint32_t first;
    uint32_t end;
    uint32_t received;  // samples of the range added
    ArSums sums;
};

// The sums of every audio track of a disc. A rip's samples arrive by file
// (with /REDUMP a pregap heads its track's file, yet belongs to the track
// before); each range of them goes to the track whose range holds it.
struct ArDisc {
    ArTrack tracks[TOC_MAX_TRACKS];
    uint32_t count;
};

// The tracks of `layout`; `firstAudio` and `lastAudio` are the track numbers
// at the disc's edges (0: none).
void ArDiscStart(ArDisc* disc, const AudioLayout& layout, uint8_t firstAudio, uint8_t lastAudio);
// Whole sectors of PCM from `lba`, as they are to be summed.
void ArDiscAdd(ArDisc* disc, uint32_t lba, const uint8_t* pcm, uint32_t bytes);
// The sums of track `number`, or null when it has no audio range.
const ArTrack* ArDiscTrack(const ArDisc& disc, uint8_t number);
// Every sample of the track's range was added.
inline bool ArTrackComplete(const ArTrack& t) {
    return t.received == (t.end - t.first) * AR_SAMPLES_PER_FRAME;
}

struct ArDiscIds {
    uint32_t id1;
    uint32_t id2;
    uint32_t cddb;
    uint32_t audioTracks;  // the count the database's key starts with
};

// Frames from a session's lead-out to the next session's first track start
// when the disc gives no better measure: the lead-out and lead-in between
// them and the usual pregap.
constexpr uint32_t AR_SESSION_GAP = 11400;

// The lead-out the ids take: the disc's when its last track is audio.
// Otherwise the data after the audio is a later session (CD-Extra) and the
// audio ends at its own session's lead-out: the full TOC's, when one is
// given and that lead-out lies between the last audio track's start and
// the next track's; else the next track's start less AR_SESSION_GAP.
uint32_t ArAudioLeadout(const DiscToc& lba, uint32_t count, const FullToc* fullToc);

// The ids of a disc from the LBA copy of its TOC (entries 0..count-1 the
// tracks, entry `count` the lead-out), the full TOC of a disc of several
// sessions (null otherwise) and its CDDB-style id. Only the audio tracks
// count, numbered from 1 among themselves, with ArAudioLeadout's lead-out.
ArDiscIds ComputeArDiscIds(const DiscToc& lba, uint32_t count, const FullToc* fullToc,
                           uint32_t cddbId);
