// What the rip reports as it goes: the session tells each of its observers
// (the rip log, the /VERIFY and /SECURE records) the same events, and the
// track loop knows none of them by name.
#pragma once

#include <cstdint>

#include "conlib/format.h"
#include "disc/discinfo.h"
#include "disc/sector_rescue.h"
#include "disc/sectors.h"

struct RipFlaws;

// Every event does nothing unless an observer takes it.
class RipObserver {
public:
    RipObserver() = default;
    RipObserver(const RipObserver&) = delete;
    RipObserver& operator=(const RipObserver&) = delete;
    virtual ~RipObserver() = default;

    // One line of `length` bytes (zero-filled samples, uncertain sectors, a
    // verification result).
    virtual void Note(const char* /*text*/, uint32_t /*length*/) {}
    // The tracks about to be ripped, after the speed (x) was set.
    virtual void Plan(const RipTrack* /*first*/, uint32_t /*count*/, bool /*speedControl*/,
                      int16_t /*readSpeed*/) {}
    virtual void TrackBegin(const RipTrack& /*track*/) {}
    virtual void TrackSkipped() {}
    // After each read that delivered: the way it was read.
    virtual void Read(ReadDelivery /*how*/) {}
    // The PCM of an audio chunk of `track` from `lba` as it goes to the file
    // or the encoder.
    virtual void Audio(const RipTrack& /*track*/, uint32_t /*lba*/, const uint8_t* /*pcm*/,
                       uint32_t /*bytes*/) {}
    // Bytes that reached the track file.
    virtual void Written(const void* /*data*/, uint32_t /*bytes*/) {}
    // A failed read of `count` sectors from `lba`, with the reason shown.
    virtual void ReadError(uint32_t /*lba*/, uint32_t /*count*/, const char* /*why*/) {}
    // The failed chunk read again one sector at a time.
    virtual void Rescue(const ChunkRescue& /*rescue*/) {}
    // The answer to the question: 'r' retry, 'i' ignore (the sectors the
    // rescue could not read filled with `fill`), 'a' abort.
    virtual void Answer(char /*answer*/, const ChunkRescue& /*rescue*/, SectorFill /*fill*/) {}
    // Recovery mode: one sector, read or zeroed.
    virtual void RecoverySector(uint32_t /*lba*/, bool /*recovered*/) {}
    // The track's file is complete (closed, and rewritten where it is).
    virtual void TrackEnd() {}
    // The CHD packed from the image verified, with its SHA-1.
    virtual void ChdMade(const char* /*chd*/, const char* /*sha1*/) {}
    // The end of the run, with what the rip could not read, prove or match.
    virtual void RunEnd(const RipFlaws& /*flaws*/) {}
};

// The session's observers, told each event in the order they were added.
class RipObservers final : public RipObserver {
public:
    static constexpr uint32_t kMax = 4;

    void Add(RipObserver& observer) {
        if (count_ < kMax) list_[count_++] = &observer;
    }
    // A note formatted as con_format does.
    void NoteFormat(const char* format, ...) CON_PRINTF_LIKE(2, 3);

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
    void ChdMade(const char* chd, const char* sha1) override;
    void RunEnd(const RipFlaws& flaws) override;

private:
    RipObserver* list_[kMax] = {};
    uint32_t count_ = 0;
};
