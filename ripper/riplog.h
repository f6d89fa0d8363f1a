// The rip log (/LOG): what happened during a rip, kept in the image folder
// beside the image, as one of the session's observers.
#pragma once

#include <cstdint>

#include "conlib/format.h"
#include "disc/audio_layout.h"
#include "disc/discinfo.h"
#include "disc/fulltoc.h"
#include "disc/sector_rescue.h"
#include "disc/sectors.h"
#include "disc/toc.h"
#include "ripper/rip_observer.h"

struct RipFlaws;
struct SelectedDisc;
struct Settings;
struct RipLogRecord;

// The options as given (the arguments after the program's path, or what was
// typed at the prompt), kept before parsing changes them, for the log's head.
struct KeptOptions {
    char text[CON_FORMAT_MAX] = {};

    void Keep(int count, char** options);
};

// Every event does nothing while no log is open. Notes come as lines, written
// with the platform's line end.
class RipLog final : public RipObserver {
public:
    RipLog();
    ~RipLog() override;
    RipLog(const RipLog&) = delete;
    RipLog& operator=(const RipLog&) = delete;

    // --- the session ---------------------------------------------------------
    void KeepOptions(const KeptOptions& options);
    // The TOC listing as shown, kept for the log's head (the log opens later).
    void KeepToc(const char* listing, uint32_t length);
    // With /LOG in `settings`: opens "<baseTitle>.log" in the current (image)
    // folder, writes the head (program, drive, options, TOC, disc id, match)
    // and names the file on the console. A log that can't be created is
    // reported; the rip goes on. The settings are read until the log closes.
    // `fullToc` (null on a disc of one session) gives the sessions' lead-outs
    // for the AccurateRip ids.
    void Open(const Settings& settings, const char* baseTitle, const SelectedDisc& selected,
              const DiscToc& toc, const DiscInfo& info, const FullToc* fullToc);
    // Where the disc's audio is, once the gaps are known: each audio track's
    // AccurateRip sums are taken over its range of it, whatever file the
    // samples go to.
    void TakeAudioLayout(const AudioLayout& layout);

    // --- the events ----------------------------------------------------------
    void Note(const char* text, uint32_t length) override;
    void Plan(const RipTrack* first, uint32_t count, bool speedControl, int16_t readSpeed) override;
    void TrackBegin(const RipTrack& track) override;
    void TrackSkipped() override;
    void Read(ReadDelivery how) override;
    void Audio(const RipTrack& track, uint32_t lba, const uint8_t* pcm, uint32_t bytes) override;
    void Written(const void* data, uint32_t bytes) override;
    void ReadError(uint32_t lba, uint32_t count, const char* why) override;
    void Rescue(const ChunkRescue& rescue) override;
    void Answer(char answer, const ChunkRescue& rescue, SectorFill fill) override;
    void RecoverySector(uint32_t lba, bool recovered) override;
    void TrackEnd() override;
    // Its name and SHA-1 go into the log, and the file into the .dat.
    void ChdMade(const char* chd, const char* sha1) override;
    // The disc ids, the status line (what `flaws` holds of a rip that went
    // to its end), the .dat file.
    void RunEnd(const RipFlaws& flaws) override;

private:
    RipLogRecord* log_;
    char options_[CON_FORMAT_MAX] = {};
    char tocListing_[TOC_LISTING_MAX] = {};
    uint32_t tocLength_ = 0;
};
