// The configuration file named by VDRIVE_CONFIG: the manager's own settings
// and one [drive] section per drive. See vdrive/README.md.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vdrive/drive.h"

namespace vd {

struct DriveSlot {
    uint8_t adapter, target, lun;
    Drive drive;
    DriveSlot() = default;
    DriveSlot(const DriveSlot&) = delete;
    DriveSlot& operator=(const DriveSlot&) = delete;
    ~DriveSlot() { disc_close(&drive.disc); }  // the image files it holds open
};

struct ManagerConfig {
    std::vector<std::unique_ptr<DriveSlot>> drives;
    int32_t adapters;        // reported host adapters; -1: one past the highest in use
    int32_t support_status;  // GetASPI32SupportInfo's status byte; -1: 1 (or 0xE8 with none)
    std::string log_path;
    bool log_append;
    char manager_id[17];
    char host_id[17];
    uint32_t max_transfer;
};

void config_defaults(ManagerConfig* config);
// `base_dir` resolves relative image paths ("" = the current directory).
bool config_parse(const char* text, const std::string& base_dir, ManagerConfig* config,
                  std::string* error);
bool config_load(const char* path, ManagerConfig* config, std::string* error);

// One [drive] key; used by the configuration reader and by tests.
bool drive_option(Drive* drive, const std::string& key, const std::string& value,
                  const std::string& base_dir, std::string* error);
// The keys drive_option takes, in the order its table has them.
std::vector<std::string> drive_keys();
bool parse_fault(const std::string& value, FaultRule* rule, std::string* error);

}  // namespace vd
