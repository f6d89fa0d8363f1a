// The SCSI request layer's facts: the sizes of sector transfers, the
// drive handle and the transports' limits. The drive and its transports are
// in device/drive.h.
#pragma once

#include <cstdint>

// Transfer buffer: a sector read moves up to 27 raw sectors into a drive's
// data, which alignment may move up to 511 bytes into its buffer.
constexpr uint32_t SECTOR_BUFFER_SIZE = 65536;
constexpr uint32_t RAW_SECTOR_SIZE = 2352;
constexpr uint32_t USER_SECTOR_SIZE = 2048;
constexpr uint32_t SECTORS_PER_READ = 27;
constexpr uint32_t SECTOR_READ_BYTES = SECTORS_PER_READ * RAW_SECTOR_SIZE;  // 63,504, the most

// An opened drive path: DRIVE_NONE when nothing is open, DRIVE_INVALID for a
// failed open. A Windows HANDLE, or a descriptor on POSIX systems (stored
// plus one, so that descriptor 0 is not "none").
typedef intptr_t DriveHandle;
constexpr DriveHandle DRIVE_NONE = 0;
constexpr DriveHandle DRIVE_INVALID = -1;

enum ScsiTransport : uint8_t { TRANSPORT_NATIVE = 0, TRANSPORT_ASPI = 1 };

constexpr uint8_t SCSI_SENSE_LENGTH = 20;
constexpr uint32_t SCSI_TIMEOUT_SECONDS = 15;
constexpr uint32_t ASPI_WAIT_MS = 15000;
constexpr uint8_t ASPI_MAX_ADAPTERS = 8;
constexpr uint8_t OPCODE_MODE_SELECT10 = 0x55;  // the only data-out command
