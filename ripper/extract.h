// The track extraction loop: planned tracks read 27 sectors at a time into
// ISO, BIN and WAV files (or the MP3/APE encoders), with a progress line,
// automatic recovery near the end of data tracks and the abort/retry/ignore
// question elsewhere.
#pragma once

#include <cstdint>

#include "disc/discinfo.h"

struct RipDrive;
struct RipSession;
struct Settings;

// Rips `count` consecutive tracks from `first` into the session's sinks;
// `totalSectors` is the sum of their sector counts. Returns at the end, or at
// the first stop condition (its message shown); the track file then stays
// open for the sinks' Close. True when every track was ripped. With /ONEFILE
// every track goes into the one file they all name, kept open from the
// first track to the last.
bool ExtractTracks(RipSession& session, const RipTrack* first, uint32_t count,
                   uint32_t totalSectors);

// The bytes per sector of a track's file, and the read the rip makes of its
// sectors (the same for a second reading): `count` 1..27 into the drive's data.
uint32_t TrackSectorSize(const RipTrack& track);
bool ReadTrackSectors(const Settings& settings, RipDrive& rd, const RipTrack& track, uint32_t lba,
                      uint32_t count);

constexpr uint32_t PROGRESS_LINE_LENGTH = 67;  // the carriage return included
// The per-chunk line "Progress : 100%, LBA: 123456 to 123456, (99.99
// seconds)" padded with spaces to the carriage return, into `out` of
// PROGRESS_LINE_LENGTH + 1 bytes. Returns its length.
uint32_t FormatProgressLine(char* out, uint32_t percent, uint32_t firstLba, uint32_t lastLba,
                            uint32_t elapsedMs);
