// The capabilities page and the read speed detection against a drive played
// from the input (see tests/fuzz/support/scripted_drive.h), in the order the
// session takes them: page 2Ah and its listing, the speed steps down from the
// maximum, then the error recovery page 01h read, written back and read
// again.
#include <cstddef>
#include <cstdint>

#include "device/drives.h"
#include "device/mmc.h"
#include "device/speed.h"
#include "tests/fuzz/support/scripted_drive.h"

namespace {

// A page handed out lies inside what was asked for, code and length
// included, and is the page asked for.
uint8_t* CheckedPage(uint8_t* page, uint8_t code, const uint8_t* buffer, uint16_t allocation) {
    if (!page) return nullptr;
    if (ModePageBytes(page, buffer, allocation) < 2) __builtin_trap();
    if ((page[0] & 0x3F) != code || page[1] == 0) __builtin_trap();
    return page;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    scripted::ConsoleToNull();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t flags = scripted::BeginWithFlags(data, size);
    Drive& drive = scripted::TheDrive();
    const uint32_t wanted = scripted::Be16();

    // The conversions the detection prints with: a speed in x survives the
    // trip through kB/s.
    if (wanted >= 1 && wanted < SPEED_MAX && KbpsToSpeed(SpeedToKbps(wanted)) != wanted)
        __builtin_trap();

    // As the session keeps it: room beyond the 30 bytes asked for, so that
    // the listing's fixed offsets stay inside whatever the drive did.
    alignas(4) uint8_t capabilities[64] = {};
    uint8_t* page = ModeSense10(drive, PAGE_CAPABILITIES, capabilities, CAPABILITIES_ALLOCATION);
    page = CheckedPage(page, PAGE_CAPABILITIES, capabilities, CAPABILITIES_ALLOCATION);
    if (page) PrintDriveCapabilities(page);

    if (GetCurrentReadSpeed(drive) > 0xFFFF) __builtin_trap();

    int16_t readSpeed = static_cast<int16_t>(wanted);
    const uint32_t lowest = DetectAndSetReadSpeed(drive, &readSpeed);
    if (!lowest) return 0;
    // The speed stored is one the drive reported in kB/s, as x.
    if (static_cast<uint16_t>(readSpeed) > KbpsToSpeed(0xFFFF)) __builtin_trap();

    uint8_t* buffer = drive.Data();
    page = ModeSense10(drive, PAGE_ERROR_RECOVERY, buffer, ERROR_RECOVERY_ALLOCATION);
    page = CheckedPage(page, PAGE_ERROR_RECOVERY, buffer, ERROR_RECOVERY_ALLOCATION);
    if (!page || ModePageBytes(page, buffer, ERROR_RECOVERY_ALLOCATION) <= ERROR_RECOVERY_RETRIES)
        return 0;
    page[ERROR_RECOVERY_RETRIES] = static_cast<uint8_t>(flags >> 2);
    if (!ModeSelect10(drive, buffer, ERROR_RECOVERY_ALLOCATION)) return 0;
    page = ModeSense10(drive, PAGE_ERROR_RECOVERY, buffer, ERROR_RECOVERY_ALLOCATION);
    CheckedPage(page, PAGE_ERROR_RECOVERY, buffer, ERROR_RECOVERY_ALLOCATION);
    return 0;
}
