// Shared helpers of the virtual drive tests: one-line CDB execution on a
// drive built by support::MakeDrive.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/unit/support/model_drive.h"
#include "vdrive/drive.h"

namespace vdtest {

// Runs one CDB on a drive and keeps the result and data together, so that a test can check either
// in one line. read_cd builds its CDB and passes it to exec, which fills the Reply; outcome() then
// turns status and sense into text to compare.
struct Reply {
    vd::CommandResult r;
    std::vector<uint8_t> data;
    uint32_t sense_key() const { return r.sense[2]; }
    // "05/24/00", or "GOOD"
    std::string outcome() const {
        if (r.status == vd::kStatusGood) return "GOOD";
        if (r.status != vd::kStatusCheck) return "STATUS " + std::to_string(r.status);
        char b[16];
        std::snprintf(b, sizeof b, "%02X/%02X/%02X", r.sense[2], r.sense[12], r.sense[13]);
        return b;
    }
};

// The CDB is sent with its own length, as a transport sends it.
inline Reply exec(vd::Drive* d, std::vector<uint8_t> cdb, uint32_t length = 65536,
                  std::vector<uint8_t> out = {}) {
    Reply rep;
    const uint32_t cdb_length = static_cast<uint32_t>(cdb.size());
    // A non-empty `out` makes this a transfer to the drive, and the reply's data is then that
    // buffer at its full size.
    if (!out.empty()) {
        rep.data = out;
        vd::drive_execute(d, cdb.data(), cdb_length, rep.data.data(),
                          static_cast<uint32_t>(rep.data.size()), &rep.r);
        return rep;
    }
    // The 0xCC fill makes bytes that the drive counts as transferred but never wrote stand out
    // from zeros.
    rep.data.assign(length, 0xCC);
    vd::drive_execute(d, cdb.data(), cdb_length, rep.data.data(), length, &rep.r);
    // Trimmed to what was transferred, so a command that returns nothing gives an empty vector.
    rep.data.resize(rep.r.transferred);
    return rep;
}

// The reply has to fit exec's default of 65536 bytes, which is 27 sectors of 2352.
inline std::vector<uint8_t> read_cd(vd::Drive* d, int32_t lba, uint32_t count, uint8_t type,
                                    uint8_t flags, std::string* outcome = nullptr) {
    // Unsigned, so that a negative LBA splits into its two's complement bytes.
    uint32_t u = static_cast<uint32_t>(lba);
    Reply r = exec(d, {0xBE, static_cast<uint8_t>(type << 2), static_cast<uint8_t>(u >> 24),
                       static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 8),
                       static_cast<uint8_t>(u), static_cast<uint8_t>(count >> 16),
                       static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count), flags, 0, 0});
    if (outcome) *outcome = r.outcome();
    return r.data;
}

inline std::vector<uint8_t> bytes(std::initializer_list<int> v) {
    std::vector<uint8_t> out;
    for (int b : v) out.push_back(static_cast<uint8_t>(b));
    return out;
}

}  // namespace vdtest
