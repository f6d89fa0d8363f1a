// The SCSI request layer: one command block per transport, one send
// operation behind which the native pass-through or an ASPI manager sits,
// the shared transfer buffer and the handle of the opened drive. Failures
// leave their reason in deviceError (device/device_error.h).
#pragma once

#include <cstdint>

// Transfer buffer: a sector read moves up to 27 raw sectors into sectorData,
// which AlignSectorBuffer may move up to 511 bytes into SectorBuffer.
constexpr uint32_t SECTOR_BUFFER_SIZE = 65536;
constexpr uint32_t RAW_SECTOR_SIZE = 2352;
constexpr uint32_t USER_SECTOR_SIZE = 2048;
constexpr uint32_t SECTORS_PER_READ = 27;
constexpr uint32_t SECTOR_READ_BYTES = SECTORS_PER_READ * RAW_SECTOR_SIZE;  // 63,504, the most

extern uint8_t SectorBuffer[SECTOR_BUFFER_SIZE];
extern uint8_t* sectorData;

// The opened drive: DRIVE_NONE when nothing is open, DRIVE_INVALID for a
// failed open. A Windows HANDLE, or a descriptor on POSIX systems (stored
// plus one, so that descriptor 0 is not "none").
typedef intptr_t DriveHandle;
constexpr DriveHandle DRIVE_NONE = 0;
constexpr DriveHandle DRIVE_INVALID = -1;
extern DriveHandle driveHandle;
// driveHandle holds an opened drive (neither none nor a failed open).
bool DriveHandleOpen();

enum ScsiTransport : uint8_t { NativeTransport = 0, AspiTransport = 1 };

constexpr uint8_t SCSI_SENSE_LENGTH = 20;
constexpr uint32_t SCSI_TIMEOUT_SECONDS = 15;
constexpr uint32_t ASPI_WAIT_MS = 15000;
constexpr uint8_t ASPI_MAX_ADAPTERS = 8;
constexpr uint8_t OPCODE_MODE_SELECT10 = 0x55;  // the only data-out command

// The command block of the transport bound at this moment: pointers into
// that transport's platform record, valid until the binding changes.
struct ScsiRequest {
    uint8_t* cdb;  // 16 bytes
    uint8_t* cdbLength;
    uint8_t* sense;  // 20 bytes as the last failing command left them
    uint8_t* scsiStatus;
};
ScsiRequest ActiveRequest();

// Zeroes the 16 CDB bytes of the active request, sets the CDB length (6, 10
// or 12) and returns the CDB for the builder to fill.
uint8_t* NewCdb(uint8_t length);

// Starts the layer: native (the NT family without /USEASPI) or the ASPI
// manager. Prints its notices; reports its failures with show_error.
bool InitDeviceAccess(bool useAspi);
// Sends the CDB of the active request. Data-out for MODE SELECT(10), data-in
// for every other opcode, no data phase when length is 0.
bool SendCdb(void* buffer, uint32_t length);
// Sends the active CDB data-in into sectorData, asking for exactly `length`
// bytes (what the CDB's sector count and size come to; at most
// SECTOR_READ_BYTES). A controller may be handed no more than the command
// moves: some deliver `length mod 512` bytes of a longer request with GOOD.
bool ReadIntoSectorBuffer(uint32_t length);
// What the last command moved, as far as its transport tells: the native
// pass-through reports the residual; ASPI has none, so there it is the length
// asked. Meaningful after a command that succeeded.
uint32_t LastDataTransferred();
// The target status of the last command; 0 also when it never got one (a
// failed call, an ASPI error or time-out).
uint8_t LastScsiStatus();

// "\\.\X:" on Windows, /dev/srN ('A' = sr0) elsewhere. Returns the handle or
// DRIVE_INVALID, with the system error pending.
DriveHandle OpenDriveLetter(char letter);
// Moves sectorData forward to the adapter's alignment (a mask below 512).
void AlignSectorBuffer();
// Makes later commands go to the drive: opens its letter (native) into
// driveHandle, or addresses the ASPI request to it.
bool AddressDrive(char letter, uint8_t hostAdapter, uint8_t targetId, uint8_t lun);
void CloseDrive();
// Closes the drive, releases the ASPI manager; safe to call again.
void ShutdownDeviceAccess();

// The transport the session runs on (chosen by InitDeviceAccess), and the
// binding of SendCdb / ReadIntoSectorBuffer, which drive enumeration
// switches to NativeTransport for a while. Builders write into the command
// block of the bound transport, so build and send without a switch between.
ScsiTransport SessionTransport();
ScsiTransport BoundTransport();
void BindTransport(ScsiTransport transport);

// ASPI manager services for drive enumeration.
uint8_t AspiAdapterCount();  // at most ASPI_MAX_ADAPTERS; 0 without a manager
// Hands a request record (SRB_GDEVBlock ...) to "SendASPI32Command" as it
// is; returns the manager's answer, 0 without a manager.
uint32_t AspiSendRequest(void* srb);

// Drive letters: whether the letter names a CD-ROM drive (GetDriveTypeA;
// an existing /dev/srN block device elsewhere), and the text messages show
// for it ("E:\" or "/dev/sr4"; at least 16 bytes).
bool IsCdromLetter(char letter);
void DriveRootPath(char letter, char* out);

// --- test seams ------------------------------------------------------------
// The operating-system calls behind the native transport. Tests install
// their own to play a drive; SetNativeOps(nullptr) restores the system's.
struct NativeScsiRecord;
enum NativeAccess : uint8_t;
struct NativeOps {
    DriveHandle (*open)(char letter, NativeAccess access);  // DRIVE_INVALID, error pending
    void (*close)(DriveHandle handle);
    bool (*isCdrom)(char letter);
    // The adapter's buffer alignment mask; false when it cannot be had.
    bool (*alignmentMask)(DriveHandle handle, uint32_t* mask);
    // The pass-through call: true when the call itself succeeded; on false
    // *osError is the system's code.
    bool (*passThrough)(DriveHandle handle, NativeScsiRecord* record, uint32_t* osError);
    // CD-DA read of `count` sectors from byte offset lba * 2048; *reported is
    // the byte count the system reports.
    bool (*rawRead)(DriveHandle handle, uint64_t diskOffset, uint32_t count, uint8_t* out,
                    uint32_t outSize, uint32_t* reported);
    // Plain read at a byte offset; *got is the byte count read.
    bool (*readAt)(DriveHandle handle, uint64_t offset, uint8_t* out, uint32_t length,
                   uint32_t* got);
};
// Members left null keep the system's call.
void SetNativeOps(const NativeOps* ops);
// The pauses of the unit sequences go through here; tests record them.
void DeviceSleep(uint32_t ms);
void SetDeviceSleep(void (*sleeper)(uint32_t ms));
