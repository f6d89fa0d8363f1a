// Drive listing and selection.
#pragma once

#include <cstdint>

#include "device/drive.h"
#include "device/drives.h"
#include "disc/gamedb.h"

// What was learned about the selected drive's disc.
struct SelectedDisc {
    bool allAudio;
    bool matched;
    ConsoleType console;
    const DriveInfo* drive;   // the selected drive's entry in the session's list
    ScsiTransport transport;  // how the drive is reached
};

// Lists the drives with their disc titles and settles one: the requested
// number (1-9; 0 none; -1 list only), the first known game with autoScan, or
// the prompt, into the session's drive list and selected disc. True when a
// drive was selected and the session's drive addresses it; a known game
// names the image when nothing else did.
struct RipSession;
bool SelectDrive(RipSession& session, int8_t requested, bool autoScan);
