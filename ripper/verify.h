// What /SECURE found and what /VERIFY proves, on the console and in the rip
// log: the uncertain sectors of each track and of the rip, and a second read
// of every ripped track compared (CRC32) with what its file holds.
#pragma once

#include <cstdint>

#include "disc/discinfo.h"
#include "ripper/rip_observer.h"

class SecureReader;
struct RipFlaws;
struct RipDrive;
struct Settings;

// The /VERIFY CRCs of this pass and the secure report's count. Its own
// notes go to the session's observers, `notes`.
class RipVerify final : public RipObserver {
public:
    explicit RipVerify(const Settings& settings) : settings_(settings) {}

    // Before the first track: nothing found, no CRC kept.
    void Start(SecureReader& secure);
    // After each track ripped with /SECURE: its uncertain LBAs, if any, and
    // their count.
    uint32_t SecureTrackDone(SecureReader& secure, const RipTrack& track, RipObservers& notes);
    // After the last track: the rip's count of uncertain sectors, and of the
    // `zeroed` ones no read delivered (no certainty is claimed over those).
    void SecureRipDone(const SecureReader& secure, uint32_t zeroed, RipObservers& notes);
    // Reads the `count` tracks from `first` again (skipping the data tracks
    // an audio-only rip left out) and reports each as match or MISMATCH;
    // each MISMATCH goes into `flaws`.
    void VerifyTracks(RipDrive& rd, const RipTrack* first, uint32_t count, RipFlaws* flaws,
                      RipObservers& notes);

    // With /VERIFY, every chunk of PCM the rip delivers for an audio track:
    // the files of encoded (or normalized) audio no longer hold it, so the
    // second read is compared with this pass's CRC instead.
    void Audio(const RipTrack& track, uint32_t lba, const uint8_t* pcm, uint32_t bytes) override;

private:
    static constexpr uint32_t kTrackSlots = 100;  // by track number
    struct PassCrc {
        bool kept;
        uint32_t crc;
    };

    const Settings& settings_;
    PassCrc passCrc_[kTrackSlots] = {};
    uint32_t uncertainTotal_ = 0;
};
