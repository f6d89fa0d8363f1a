// One run of the ripper: the settings as parsed (never changed after), the
// drive it reads, the encoders it loads, and what the run settles on the
// way: the drive list and the chosen disc, the image's name, the TOC, the
// plan.
#pragma once

#include <cstdint>

#include "device/drive.h"
#include "device/drives.h"
#include "disc/discinfo.h"
#include "disc/fulltoc.h"
#include "disc/subchannel.h"
#include "disc/toc.h"
#include "encoders/encoders.h"
#include "ripper/naming.h"
#include "ripper/options.h"
#include "ripper/rip_drive.h"
#include "ripper/rip_flaws.h"
#include "ripper/rip_observer.h"
#include "ripper/riplog.h"
#include "ripper/select.h"
#include "ripper/track_sink.h"
#include "ripper/verify.h"

struct RipSession {
    RipSession(const Settings& parsed, DeviceAccess& transports, RipDrive& ripDrive)
        : settings(parsed),
          access(transports),
          rd(ripDrive),
          title(parsed.baseTitle),
          audioExtension(parsed.audioExtension),
          readSpeed(parsed.readSpeed),
          readRetryCount(parsed.readRetryCount),
          verify(parsed),
          sinks(parsed, mp3, ape, observers) {
        observers.Add(log);
        observers.Add(verify);
    }
    RipSession(const RipSession&) = delete;
    RipSession& operator=(const RipSession&) = delete;

    const Settings& settings;
    DeviceAccess& access;
    RipDrive& rd;

    // The image's name: the option's, the game's, the disc's or a typed one
    // (then held in titleBuffer, made a name both systems take); null or
    // empty while there is none.
    const char* title;
    char titleBuffer[kTitleBufferSize] = {};
    // The audio tracks' file extension: the settings', or the encoder's.
    const char* audioExtension;
    // The read speed the drive took, and the read retries programmed.
    int16_t readSpeed;
    uint8_t readRetryCount;

    DriveTable drives = {};
    SelectedDisc selected = {};
    DiscToc toc = {};
    FullToc fullToc = {};
    DiscInfo info = {};
    DiscGaps gaps = {};  // with /GAPS, as measured
    // Asked for with the 30-byte allocation; the room beyond stays zero, so
    // the fixed offsets read from a page that block descriptors pushed back
    // stay in bounds.
    alignas(4) uint8_t capabilities[64] = {};
    const uint8_t* capabilityPage = nullptr;
    bool speedControl = false;
    bool cursorHidden = false;
    // The encoders the settings ask for, loaded once the drive is known.
    Mp3Encoder mp3;
    ApeEncoder ape;
    // What the rip reports goes to each of these: the rip log, and the
    // /VERIFY CRCs and /SECURE count.
    RipLog log;
    RipVerify verify;
    RipObservers observers;
    // Where the tracks' sectors go.
    TrackSinks sinks;
    // What the rip could not read, prove or match.
    RipFlaws flaws = {};

    bool HasTitle() const { return title && *title; }
};
