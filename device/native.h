// The native transport's platform record and the calls of the two OS
// backends (native_win32.cpp, native_linux.cpp). Only device/ includes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/scsi.h"

// SCSI_PASS_THROUGH_DIRECT as Windows lays it out for the pointer size being
// built (our own declaration), followed by the sense area. The Linux backend
// hands the same record to SG_IO, so the send logic is one piece of code.
struct ScsiPassThroughDirect {
    uint16_t Length;
    uint8_t ScsiStatus;
    uint8_t PathId;
    uint8_t TargetId;
    uint8_t Lun;
    uint8_t CdbLength;
    uint8_t SenseInfoLength;
    uint8_t DataIn;
    uint32_t DataTransferLength;
    uint32_t TimeOutValue;
    void* DataBuffer;
    uint32_t SenseInfoOffset;
    uint8_t Cdb[16];
};

struct NativeScsiRecord {
    ScsiPassThroughDirect sptd;
    uint8_t sense[SCSI_SENSE_LENGTH];
};

constexpr uint8_t SCSI_IOCTL_DATA_OUT = 0;
constexpr uint8_t SCSI_IOCTL_DATA_IN = 1;
constexpr uint8_t SCSI_IOCTL_DATA_UNSPECIFIED = 2;

static_assert(offsetof(ScsiPassThroughDirect, DataTransferLength) == 12, "DataTransferLength");
static_assert(offsetof(ScsiPassThroughDirect, TimeOutValue) == 16, "TimeOutValue");
static_assert(sizeof(void*) != 4 ||
                  (offsetof(ScsiPassThroughDirect, DataBuffer) == 20 &&
                   offsetof(ScsiPassThroughDirect, SenseInfoOffset) == 24 &&
                   offsetof(ScsiPassThroughDirect, Cdb) == 28 &&
                   sizeof(ScsiPassThroughDirect) == 44 && sizeof(NativeScsiRecord) == 64),
              "32-bit pass-through record");
static_assert(sizeof(void*) != 8 ||
                  (offsetof(ScsiPassThroughDirect, DataBuffer) == 24 &&
                   offsetof(ScsiPassThroughDirect, SenseInfoOffset) == 32 &&
                   offsetof(ScsiPassThroughDirect, Cdb) == 36 &&
                   sizeof(ScsiPassThroughDirect) == 56 && offsetof(NativeScsiRecord, sense) == 56),
              "64-bit pass-through record");

// Access asked of a drive path: read and write, read only, or none at all
// (enough for pass-through on Windows).
enum NativeAccess : uint8_t { NATIVE_READ_WRITE, NATIVE_READ, NATIVE_NO_ACCESS };

// Opens the drive path of `letter`; DRIVE_INVALID with the error pending.
DriveHandle native_open(char letter, NativeAccess access);
void native_close(DriveHandle handle);
// The adapter's buffer alignment mask for the drive; false when unknown.
bool native_alignment_mask(DriveHandle handle, uint32_t* mask);

bool native_pass_through(DriveHandle handle, NativeScsiRecord* record, uint32_t* osError);
bool native_raw_read(DriveHandle handle, uint64_t diskOffset, uint32_t count, uint8_t* out,
                     uint32_t outSize, uint32_t* reported);
bool native_read_at(DriveHandle handle, uint64_t offset, uint8_t* out, uint32_t length,
                    uint32_t* got);

bool native_is_cdrom(char letter);
// What a user can do when opening a drive failed with `error` (a line of
// its own), or null when the system's text says all there is.
const char* native_access_hint(uint32_t error);
void native_root_path(char letter, char* out);

// The notice of a native start-up and the ASPI library's file name.
extern const char* const NATIVE_NOTICE;
extern const char* const ASPI_LIBRARY_NAME;
