// The rip log (/LOG): what happened during a rip, kept in the image folder
// beside the image. Every call does nothing while no log is open.
#pragma once

#include <cstdint>

#include "conlib/format.h"
#include "disc/audio_layout.h"
#include "disc/discinfo.h"
#include "disc/fulltoc.h"
#include "disc/sector_rescue.h"
#include "disc/sectors.h"
#include "disc/toc.h"

struct RipFlaws;
struct SelectedDisc;
struct Settings;

// One line, formatted as con_format does, written with the platform's line
// end. Parts of the rip that have something to report (zero-filled samples,
// uncertain sectors, a verification result) report it here.
void RipLogNote(const char* format, ...) CON_PRINTF_LIKE(1, 2);

// --- the session -------------------------------------------------------------
// The options as given (the arguments after the program's path, or what was
// typed at the prompt), kept before parsing changes them.
void RipLogKeepOptions(int count, char** options);
// The TOC listing as shown, kept for the log's head (the log opens later).
void RipLogKeepToc(const char* listing, uint32_t length);
// With /LOG in `settings`: opens "<baseTitle>.log" in the current (image)
// folder, writes the head (program, drive, options, TOC, disc id, match) and
// names the file on the console. A log that can't be created is reported;
// the rip goes on. The settings are read until the log closes. `fullToc`
// (null on a disc of one session) gives the sessions' lead-outs for the
// AccurateRip ids.
void RipLogOpen(const Settings& settings, const char* baseTitle, const SelectedDisc& selected,
                const DiscToc& toc, const DiscInfo& info, const FullToc* fullToc);
// Where the disc's audio is, once the gaps are known: each audio track's
// AccurateRip sums are taken over its range of it, whatever file the
// samples go to.
void RipLogAudioLayout(const AudioLayout& layout);
// The tracks about to be ripped, after the speed (x) was set.
void RipLogPlan(const RipTrack* first, uint32_t count, bool speedControl, int16_t readSpeed);
// The CHD packed from the image verified: its name and SHA-1 go into the
// log, and the file into the .dat.
void RipLogChdMade(const char* chd, const char* sha1);
// The end of the run: the disc ids, the status line (what `flaws` holds of
// a rip that went to its end), the .dat file.
void RipLogClose(const RipFlaws& flaws);

// --- the track loop ------------------------------------------------------------
void RipLogTrackBegin(const RipTrack& track);
void RipLogTrackSkipped();
// After each read that delivered: notes the way it was read.
void RipLogRead(ReadDelivery how);
// The PCM of an audio chunk from `lba` as it goes to the file or the
// encoder.
void RipLogAudio(uint32_t lba, const uint8_t* pcm, uint32_t bytes);
// Bytes that reached the track file.
void RipLogWritten(const void* data, uint32_t bytes);
// A failed read of `count` sectors from `lba`, with the reason shown.
void RipLogReadError(uint32_t lba, uint32_t count, const char* why);
// The failed chunk read again one sector at a time: how many of its sectors
// read.
void RipLogRescue(const ChunkRescue& rescue);
// The answer to the question: 'r' retry, 'i' ignore (the sectors the rescue
// could not read filled with `fill`), 'a' abort.
void RipLogAnswer(char answer, const ChunkRescue& rescue, SectorFill fill);
// Recovery mode: one sector, read or zeroed.
void RipLogRecoverySector(uint32_t lba, bool recovered);
// The track's file is complete (closed, and rewritten where it is).
void RipLogTrackEnd();
