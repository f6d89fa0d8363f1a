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
    const DriveInfo* drive;   // the selected drive's entry in g_drives
    ScsiTransport transport;  // how the drive is reached
};

extern DriveTable g_drives;

// Lists the drives with their disc titles and settles one: the requested
// number (1-9; 0 none; -1 list only), the first known game with autoScan, or
// the prompt. True when a drive was selected and `drive` addresses it.
bool SelectDrive(DeviceAccess& access, Drive& drive, int8_t requested, bool autoScan,
                 SelectedDisc* disc);
