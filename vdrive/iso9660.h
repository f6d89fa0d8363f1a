// A small ISO 9660 volume for synthetic data tracks: a root directory with a
// text file and FILL.BIN, which covers the rest of the volume with the LBA
// pattern, so that a ripped track can be checked file by file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vd {

constexpr uint32_t kIsoMinSectors = 23;
constexpr uint32_t kIsoFillFirst = 22;

struct IsoVolume {
    uint32_t size;              // volume space size in sectors
    int32_t base_lba;           // disc LBA of volume sector 0
    std::vector<uint8_t> head;  // sectors 0 .. kIsoFillFirst-1
};

// False when `sectors` is below kIsoMinSectors.
bool iso_build(IsoVolume* volume, uint32_t sectors, int32_t base_lba, const char* volume_id,
               const std::string& text);
// 2048 bytes of volume sector `sector`.
void iso_read(const IsoVolume& volume, uint32_t sector, uint8_t* out);

}  // namespace vd
