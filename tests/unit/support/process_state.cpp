#include "tests/unit/support/process_state.h"

#include "conlib/console.h"
#include "conlib/startup.h"
#include "device/abort_flags.h"
#include "device/device_error.h"
#include "device/scsi.h"
#include "disc/audio_offset.h"
#include "disc/sectors.h"
#include "disc/secure_read.h"

#ifdef QUILLON_UNIT_RIPPER
#include "ripper/naming.h"
#include "ripper/options.h"
#include "ripper/select.h"
#endif

namespace {

// The console record as the process started with it (the first call comes
// before any test has changed it).
const ConEnv& StartConsole() {
    static const ConEnv start = g_con;
    return start;
}

}  // namespace

void ResetProcessState() {
    g_con = StartConsole();
    con_set_last_error(0);

    // A pretend handle must not reach the system's close.
    driveHandle = DRIVE_NONE;
    SetNativeOps(nullptr);
    SetDeviceSleep(nullptr);
    ShutdownDeviceAccess();
    sectorData = SectorBuffer;
    deviceError = DeviceError{};
    AbortRequested = 0;
    RipState = RIP_IDLE;

    ResetReadMethods();
    ResetSecureRead();
    ResetAudioAreas();

#ifdef QUILLON_UNIT_RIPPER
    ResetSettings();
    g_drives = DriveTable{};
    g_titleBuffer[0] = 0;
#endif
}
