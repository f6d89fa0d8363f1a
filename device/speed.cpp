#include "device/speed.h"

#include "conlib/console.h"
#include "conlib/text.h"
#include "device/abort_flags.h"
#include "device/drive.h"
#include "device/mmc.h"
#include "device/sense.h"

namespace {

// Reads the current speed from a page that came back; `allocation` tells
// how much of the page arrived.
bool SpeedFromPage(const uint8_t* page, const uint8_t* buffer, uint16_t allocation,
                   uint32_t* kbps) {
    if (!page || ModePageBytes(page, buffer, allocation) < CAP_CURRENT_READ_SPEED + 2) return false;
    *kbps =
        static_cast<uint32_t>(page[CAP_CURRENT_READ_SPEED]) << 8 | page[CAP_CURRENT_READ_SPEED + 1];
    return true;
}

}  // namespace

uint16_t SpeedRequest(int16_t readSpeed) {
    return readSpeed == READ_SPEED_MAX ? SPEED_MAX : static_cast<uint16_t>(readSpeed);
}

uint32_t GetCurrentReadSpeed(Drive& drive) {
    uint8_t buffer[CAPABILITIES_ALLOCATION];
    uint8_t* page = ModeSense10(drive, PAGE_CAPABILITIES, buffer, sizeof buffer);
    uint32_t kbps = 0;
    if (SpeedFromPage(page, buffer, sizeof buffer, &kbps)) return kbps;
    if (!page) return 0;
    // Block descriptors pushed the page's speed bytes past the 30 bytes:
    // ask once more with room for them.
    uint8_t wide[64];
    uint32_t needed = static_cast<uint32_t>(page - buffer) + CAP_CURRENT_READ_SPEED + 2;
    if (needed > sizeof wide) return 0;
    page = ModeSense10(drive, PAGE_CAPABILITIES, wide, static_cast<uint16_t>(needed));
    return SpeedFromPage(page, wide, static_cast<uint16_t>(needed), &kbps) ? kbps : 0;
}

uint32_t DetectAndSetReadSpeed(Drive& drive, int16_t* readSpeed) {
    if (!SetCdSpeed(drive, SPEED_MAX)) {
        show_error("Error: Unable to set drive speed : %s",
                   DescribeDeviceError(drive.LastStatus(), "Failure"));
        return 0;
    }
    uint16_t wanted = SpeedRequest(*readSpeed);
    uint32_t result = 8;
    if (wanted != SPEED_MAX) {
        con_print("Read Speed(s) Detected   :");
        uint32_t last = 0xFFFFFFFFu;
        int32_t n = 65535;
        while (n >= 1) {
            if (AbortRequested.load()) return 0;
            uint32_t current = GetCurrentReadSpeed(drive);
            if (current < last) {
                last = current;
                n = static_cast<int32_t>(KbpsToSpeed(current));
                con_print(" %ux", static_cast<uint32_t>(n));
                result = static_cast<uint32_t>(n);
            } else if (current == 0) {
                break;
            }
            // Steps on from the speed just reported; a request the drive
            // answers with an unchanged speed is passed over. n = -1 asks
            // for the maximum once more.
            --n;
            SetCdSpeed(drive, static_cast<uint16_t>(n));
        }
        con_print("\r\n");
    }
    SetCdSpeed(drive, wanted);
    uint32_t selected = KbpsToSpeed(GetCurrentReadSpeed(drive));
    if (wanted == SPEED_MAX) wanted = static_cast<uint16_t>(selected);
    con_print("Read Speed Selected      : %ux\r\n", selected);
    if (static_cast<uint16_t>(selected) != wanted) {
        con_print("Note: Unable to set read speed at %ux (%ux will be used)\r\n",
                  static_cast<unsigned>(wanted), selected);
    }
    *readSpeed = static_cast<int16_t>(selected);
    return result;
}
