#include "disc/trackmode.h"

#include "conlib/console.h"
#include "device/abort_flags.h"
#include "device/mmc.h"
#include "device/scsi.h"
#include "device/sense.h"

ReadMethodState readMethodState = {{true, true, true}, {false, false, false}};

namespace {

constexpr uint8_t kModeByteOfRawSector = 15;  // after the sync and the address

// One attempt with a pass-through method whose CDB has been built.
bool TryPassThrough(ReadMethod method) {
    bool& proven = readMethodState.proven[method];
    if (!proven) PlantMarker();
    if (!ReadIntoSectorBuffer()) return false;  // flags stay: it may work next time
    if (proven) return true;
    if (MarkerOverwritten()) {
        proven = true;
        return true;
    }
    readMethodState.usable[method] = false;
    return false;
}

bool DriveHandleOpen() { return driveHandle != DRIVE_NONE && driveHandle != DRIVE_INVALID; }

}  // namespace

bool ReadUserData(uint32_t lba, uint32_t count) {
    if (count == 0 || count > SECTORS_PER_READ) return false;
    const uint8_t n = static_cast<uint8_t>(count);
    if (readMethodState.usable[READ_METHOD_READ10]) {
        BuildRead10(lba, n);
        if (TryPassThrough(READ_METHOD_READ10)) return true;
    }
    if (readMethodState.usable[READ_METHOD_READ_CD]) {
        BuildReadCd(READ_CD_USER, lba, n);
        if (TryPassThrough(READ_METHOD_READ_CD)) return true;
    }
    if (readMethodState.usable[READ_METHOD_VOLUME] && DriveHandleOpen()) {
        bool& proven = readMethodState.proven[READ_METHOD_VOLUME];
        if (!proven) PlantMarker();
        if (!ReadVolume(lba, count)) return false;
        if (proven) return true;
        if (MarkerOverwritten()) {
            proven = true;
            return true;
        }
        readMethodState.usable[READ_METHOD_VOLUME] = false;
    }
    return false;
}

bool AnalyzeTrackModes(DiscToc* toc, bool rawData) {
    for (uint32_t i = 0; i < TOC_MAX_TRACKS; ++i) {
        TocEntry& entry = toc->entries[i];
        if (entry.trackNumber > toc->lastTrack) break;
        if (AbortRequested) return false;
        if (!IsDataTrack(entry)) {
            entry.trackType = TRACK_AUDIO;
            continue;
        }
        const uint32_t lba = EntryLba(entry);
        // Only the mode byte counts: a command that failed leaves it 0.
        sectorData[0] = 0;
        ReadHeader(lba);
        uint8_t mode = sectorData[0];
        if (mode == 0) {
            sectorData[kModeByteOfRawSector] = 0;
            BuildReadCd(READ_CD_RAW, lba, 1);
            ReadIntoSectorBuffer();
            mode = sectorData[kModeByteOfRawSector];
        }
        if (mode == 1) {
            entry.trackType = rawData ? TRACK_MODE1_2352 : TRACK_MODE1_2048;
        } else if (mode == 2) {
            entry.trackType = TRACK_MODE2_2352;
        } else if (mode != 0) {
            show_error("Error: Data Track %02u: Undetectable or illegal mode (Mode: 0x%02X)",
                       static_cast<uint32_t>(entry.trackNumber), static_cast<uint32_t>(mode));
            return false;
        } else if (ReadUserData(lba, 1)) {
            entry.trackType = TRACK_MODE1_2048;
        } else {
            show_error("Error: Data Track %02u: %s", static_cast<uint32_t>(entry.trackNumber),
                       DescribeDeviceError("Unknown read failure"));
            return false;
        }
    }
    return true;
}
