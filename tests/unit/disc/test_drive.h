// Plays a drive for the device layer in-process: every pass-through call
// made through the native transport goes to the virtual drive model, except
// the calls a test's hook answers itself. Volume reads come from the model's
// disc. Each CDB sent is logged.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/abort_flags.h"
#include "device/device_error.h"
#include "device/native.h"
#include "device/scsi.h"
#include "device/scsi_codes.h"
#include "disc/trackmode.h"
#include "vdrive/builder.h"
#include "vdrive/drive.h"

namespace disctest {

// What a hook makes of one command: not handled (the model answers), GOOD
// with the hook's reply in the data buffer, or CHECK CONDITION with a sense
// triple.
struct HookReply {
    enum Kind { Pass, Good, Check } kind = Pass;
    uint8_t key = 0, asc = 0, ascq = 0;
    int64_t moved = -1;  // Good: the byte count the system reports, when not -1
    static HookReply Sense(uint8_t k, uint8_t a, uint8_t q) { return {Check, k, a, q}; }
    static HookReply Sense(uint8_t k, AdditionalSense code) {
        return {Check, k, code.asc, code.ascq};
    }
};
typedef std::function<HookReply(const uint8_t* cdb, uint8_t* data, uint32_t length)> Hook;

class TestDrive {
public:
    explicit TestDrive(const char* description) {
        drive_ = std::make_unique<vd::Drive>();
        vd::drive_config_defaults(&drive_->config);
        vd::DiscSpec spec;
        std::string error;
        EXPECT_TRUE(vd::spec_parse(description, &spec, &error)) << error;
        EXPECT_TRUE(vd::disc_build(spec, &drive_->disc, &error)) << error;
        drive_->has_disc = true;
        vd::drive_reset(drive_.get());
        current_ = this;
        NativeOps ops = {};
        ops.passThrough = PassThrough;
        ops.readAt = ReadAt;
        SetNativeOps(&ops);
        BindTransport(NativeTransport);
        driveHandle = DRIVE_NONE;
        deviceError = DeviceError{};
        AbortRequested = 0;
        ResetReadMethods();
    }
    ~TestDrive() {
        SetNativeOps(nullptr);
        driveHandle = DRIVE_NONE;
        AbortRequested = 0;
        current_ = nullptr;
    }
    TestDrive(const TestDrive&) = delete;
    TestDrive& operator=(const TestDrive&) = delete;

    vd::DriveConfig& config() { return drive_->config; }
    void hook(Hook h) { hook_ = std::move(h); }
    // Method C needs an open drive handle; the volume reads may be made to
    // fail.
    void openHandle(bool volumeReadsWork = true) {
        driveHandle = 1;
        volumeReadsWork_ = volumeReadsWork;
    }

    // The CDBs sent so far, as "43 02 00 ..." texts of their own length.
    const std::vector<std::string>& log() const { return log_; }
    std::vector<uint8_t> opcodes() const {
        std::vector<uint8_t> ops;
        for (const std::vector<uint8_t>& c : cdbs_) ops.push_back(c[0]);
        return ops;
    }
    const std::vector<std::vector<uint8_t>>& cdbs() const { return cdbs_; }
    uint32_t volumeReads() const { return volumeReads_; }

private:
    static bool PassThrough(DriveHandle, NativeScsiRecord* record, uint32_t*) {
        TestDrive& t = *current_;
        ScsiPassThroughDirect& p = record->sptd;
        std::vector<uint8_t> cdb(p.Cdb, p.Cdb + p.CdbLength);
        t.cdbs_.push_back(cdb);
        std::string text;
        for (size_t i = 0; i < cdb.size(); ++i) {
            char b[4];
            std::snprintf(b, sizeof b, i ? " %02X" : "%02X", cdb[i]);
            text += b;
        }
        t.log_.push_back(text);
        uint8_t* data = static_cast<uint8_t*>(p.DataBuffer);
        if (t.hook_) {
            HookReply r = t.hook_(p.Cdb, data, p.DataTransferLength);
            if (r.kind == HookReply::Good) {
                if (r.moved >= 0) p.DataTransferLength = static_cast<uint32_t>(r.moved);
                return true;
            }
            if (r.kind == HookReply::Check) {
                p.ScsiStatus = vd::kStatusCheck;
                std::memset(record->sense, 0, sizeof record->sense);
                record->sense[0] = 0x70;
                record->sense[2] = r.key;
                record->sense[12] = r.asc;
                record->sense[13] = r.ascq;
                return true;
            }
        }
        vd::CommandResult result{};
        vd::drive_execute(t.drive_.get(), p.Cdb, p.CdbLength, data, p.DataTransferLength, &result);
        // As SG_IO reports the residual.
        if (p.DataIn == SCSI_IOCTL_DATA_IN) p.DataTransferLength = result.transferred;
        if (result.status != vd::kStatusGood) {
            p.ScsiStatus = result.status;
            std::memcpy(record->sense, result.sense, sizeof result.sense);
        }
        return true;
    }

    static bool ReadAt(DriveHandle, uint64_t offset, uint8_t* out, uint32_t length, uint32_t* got) {
        TestDrive& t = *current_;
        ++t.volumeReads_;
        *got = 0;
        if (!t.volumeReadsWork_) return false;
        for (uint32_t done = 0; done < length; done += 2048) {
            uint8_t raw[vd::kRawSize];
            vd::SectorKind kind;
            const int32_t lba = static_cast<int32_t>(offset / 2048 + done / 2048);
            if (vd::disc_read(t.drive_->disc, lba, raw, &kind) != vd::ReadResult::Ok) return false;
            std::memcpy(out + done, raw + vd::user_data_offset(kind), 2048);
            *got += 2048;
        }
        return true;
    }

    static TestDrive* current_;
    std::unique_ptr<vd::Drive> drive_;
    Hook hook_;
    std::vector<std::string> log_;
    std::vector<std::vector<uint8_t>> cdbs_;
    bool volumeReadsWork_ = true;
    uint32_t volumeReads_ = 0;
};

inline TestDrive* TestDrive::current_ = nullptr;

}  // namespace disctest
