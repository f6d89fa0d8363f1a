// What /SECURE found and what /VERIFY proves, on the console and in the rip
// log: the uncertain sectors of each track and of the rip, and a second read
// of every ripped track compared (CRC32) with what its file holds.
#pragma once

#include <cstdint>

#include "disc/discinfo.h"

class SecureReader;
struct RipFlaws;
struct RipDrive;
struct Settings;

// Before the first track: nothing found, no CRC kept.
void SecureVerifyStart(SecureReader& secure);
// After each track ripped with /SECURE: its uncertain LBAs, if any, and
// their count.
uint32_t SecureTrackDone(SecureReader& secure, const RipTrack& track);
// After the last track: the rip's count of uncertain sectors, and of the
// `zeroed` ones no read delivered (no certainty is claimed over those).
void SecureRipDone(const SecureReader& secure, uint32_t zeroed);

// With /VERIFY, every chunk of PCM the rip delivers for an audio track: the
// files of encoded (or normalized) audio no longer hold it, so the second
// read is compared with this pass's CRC instead.
void VerifyNoteAudio(const RipTrack& track, const uint8_t* pcm, uint32_t length);
// Reads the `count` tracks from `first` again (skipping the data tracks an
// audio-only rip left out) and reports each as match or MISMATCH; each
// MISMATCH goes into `flaws`.
void VerifyTracks(const Settings& settings, RipDrive& rd, const RipTrack* first, uint32_t count,
                  RipFlaws* flaws);
