// Binds the native transport to the in-process drive model: every command
// the device layer sends is answered by vd::drive_execute, and still shows
// in fake::Fake().log and fake::Trace().
#pragma once

#include <cstring>
#include <string>

#include "tests/unit/device/fake_native.h"
#include "vdrive/builder.h"
#include "vdrive/drive.h"

namespace model {

// The model answers like a drive: sense data only with CHECK CONDITION.
inline bool Execute(vd::Drive* drive, NativeScsiRecord* record) {
    vd::CommandResult result;
    ScsiPassThroughDirect& p = record->sptd;
    vd::drive_execute(drive, p.Cdb, p.CdbLength, static_cast<uint8_t*>(p.DataBuffer),
                      p.DataTransferLength, &result);
    // As SG_IO reports the residual.
    if (p.DataIn == SCSI_IOCTL_DATA_IN) p.DataTransferLength = result.transferred;
    p.ScsiStatus = result.status;
    if (result.status == vd::kStatusCheck) std::memcpy(record->sense, result.sense, 18);
    return true;
}

// A drive with the model's default configuration and, when `withDisc`, a
// two-track disc (audio, then data); `adjust` edits the configuration first.
struct ModelDrive {
    vd::Drive drive;

    explicit ModelDrive(bool withDisc = true) {
        vd::drive_config_defaults(&drive.config);
        vd::disc_init(&drive.disc);
        drive.has_disc = false;
        if (withDisc) {
            vd::DiscSpec spec;
            vd::spec_init(&spec);
            std::string error;
            if (vd::spec_from_layout("A0 D3590", 12000, &spec, &error) &&
                vd::disc_build(spec, &drive.disc, &error)) {
                drive.has_disc = true;
            }
        }
    }
    // Power on with the configuration as it is now, and route the device
    // layer's native commands here.
    void Attach() {
        vd::drive_reset(&drive);
        fake::Bind();
        vd::Drive* d = &drive;
        fake::Fake().responder = [d](NativeScsiRecord* record, uint32_t*) {
            return Execute(d, record);
        };
    }
    ~ModelDrive() {
        fake::Unbind();
        vd::disc_close(&drive.disc);
    }
};

}  // namespace model
