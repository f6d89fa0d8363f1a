#include "disc/trackmode.h"

#include "conlib/console.h"
#include "device/abort_flags.h"
#include "device/mmc.h"
#include "device/scsi.h"
#include "device/sense.h"

namespace {

constexpr uint8_t kModeByteOfRawSector = 15;  // after the sync and the address

// The sector's mode from READ HEADER, else from its raw header; 0 when
// neither command delivered (a failed command's buffer says nothing, even
// where a drive wrote over it).
uint8_t SectorMode(SectorReader& reader, uint32_t lba) {
    if (ReadHeader(reader.Device(), lba) && reader.Data()[0] != 0) return reader.Data()[0];
    if (reader.ReadRawDataChunk(lba, 1)) return reader.Data()[kModeByteOfRawSector];
    return 0;
}

}  // namespace

bool AnalyzeTrackModes(SectorReader& reader, DiscToc* toc, bool rawData) {
    for (uint32_t i = 0; i < TOC_MAX_TRACKS; ++i) {
        TocEntry& entry = toc->entries[i];
        if (entry.trackNumber > toc->lastTrack) break;
        if (AbortRequested) return false;
        if (!IsDataTrack(entry)) {
            entry.trackType = TRACK_AUDIO;
            continue;
        }
        const uint32_t lba = EntryLba(entry);
        const uint8_t mode = SectorMode(reader, lba);
        if (mode == 1) {
            entry.trackType = rawData ? TRACK_MODE1_2352 : TRACK_MODE1_2048;
        } else if (mode == 2) {
            entry.trackType = TRACK_MODE2_2352;
        } else if (mode != 0) {
            show_error("Error: Data Track %02u: Undetectable or illegal mode (Mode: 0x%02X)",
                       static_cast<uint32_t>(entry.trackNumber), static_cast<uint32_t>(mode));
            return false;
        } else if (reader.ReadUserData(lba, 1)) {
            entry.trackType = TRACK_MODE1_2048;
            // Raw sectors were asked for: say why the track is not raw.
            if (rawData)
                con_print(
                    "Notice: Data Track %02u: the drive gives no raw sectors, its 2048-byte user "
                    "data is ripped\r\n",
                    static_cast<uint32_t>(entry.trackNumber));
        } else {
            show_error("Error: Data Track %02u: %s", static_cast<uint32_t>(entry.trackNumber),
                       DescribeDeviceError(reader.LastStatus(), "Unknown read failure"));
            return false;
        }
    }
    return true;
}
