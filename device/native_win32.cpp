// The native transport on Windows: SCSI pass-through on "\\.\X:" handles,
// the CD-ROM raw-read control code and ReadFile volume reads. The records
// are our own declarations, laid out as the platform's pointer size has
// them.
#include <windows.h>

#include <cstddef>

#include "device/native.h"

// Carries out the same drive operations through DeviceIoControl and Win32 file calls. A
// DriveHandle here is the HANDLE itself, cast both ways. Failed opens and reads leave their reason
// pending in GetLastError, while the pass-through copies it into *osError.
const char* const NATIVE_NOTICE = "Notice: Using Native Microsoft NT SCSI Library...\r\n";
const char* const ASPI_LIBRARY_NAME = "WNASPI32.DLL";

namespace {

constexpr DWORD kIoctlScsiPassThroughDirect = 0x4D014;
constexpr DWORD kIoctlScsiGetCapabilities = 0x41010;
constexpr DWORD kIoctlScsiGetAddress = 0x41018;
constexpr DWORD kIoctlCdromRawRead = 0x2403E;

// The system fills this record, so field order and sizes must stay as they are. The fields take 23
// bytes and alignment pads them to 24, the size Capabilities expects back.
struct IoScsiCapabilities {
    uint32_t Length;
    uint32_t MaximumTransferLength;
    uint32_t MaximumPhysicalPages;
    uint32_t SupportedAsynchronousEvents;
    uint32_t AlignmentMask;
    uint8_t TaggedQueuing;
    uint8_t AdapterScansDown;
    uint8_t AdapterUsesPio;
};
static_assert(sizeof(IoScsiCapabilities) == 24, "IO_SCSI_CAPABILITIES");

struct ScsiAddress {
    uint32_t Length;
    uint8_t PortNumber;
    uint8_t PathId;
    uint8_t TargetId;
    uint8_t Lun;
};
static_assert(sizeof(ScsiAddress) == 8, "SCSI_ADDRESS");

// With the 64-bit offset first there is no padding: 8 + 4 + 4 = 16.
struct RawReadInfo {
    int64_t DiskOffset;
    uint32_t SectorCount;
    uint32_t TrackMode;
};
static_assert(sizeof(RawReadInfo) == 16, "RAW_READ_INFO");
constexpr uint32_t kTrackModeCdda = 2;

HANDLE Win(DriveHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// Sharing both read and write lets the open succeed while others hold the drive open; devices can
// only be opened with OPEN_EXISTING.
HANDLE OpenPath(const char* path, DWORD access) {
    return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A shorter answer counts as failure, so AlignmentMask is not used from a partly filled record.
bool Capabilities(HANDLE h, IoScsiCapabilities* caps) {
    ZeroMemory(caps, sizeof *caps);
    DWORD got = 0;
    return DeviceIoControl(h, kIoctlScsiGetCapabilities, nullptr, 0, caps, sizeof *caps, &got,
                           nullptr) &&
           got == sizeof *caps;
}

}  // namespace

// NATIVE_NO_ACCESS leaves the desired access at 0, which still gives a handle for device queries
// but not for reading data.
DriveHandle native_open(char letter, NativeAccess access) {
    char path[] = "\\\\.\\A:";
    path[4] = letter;
    DWORD desired = 0;
    if (access == NATIVE_READ_WRITE) desired = GENERIC_READ | GENERIC_WRITE;
    if (access == NATIVE_READ) desired = GENERIC_READ;
    HANDLE h = OpenPath(path, desired);
    if (h == INVALID_HANDLE_VALUE) return DRIVE_INVALID;
    return reinterpret_cast<DriveHandle>(h);
}

void native_close(DriveHandle handle) { CloseHandle(Win(handle)); }

const char* native_access_hint(uint32_t) { return nullptr; }

// *mask is written only on success; AlignSectorBuffer leaves the buffer where it is on false.
bool native_alignment_mask(DriveHandle handle, uint32_t* mask) {
    IoScsiCapabilities caps;
    if (!Capabilities(Win(handle), &caps)) {
        // The drive's own handle may not answer: ask its SCSI port.
        ScsiAddress address;
        ZeroMemory(&address, sizeof address);
        DWORD got = 0;
        if (!DeviceIoControl(Win(handle), kIoctlScsiGetAddress, nullptr, 0, &address,
                             sizeof address, &got, nullptr) ||
            got != sizeof address) {
            return false;
        }
        char port[] = "\\\\.\\Scsi0:";
        // Index 8 is the digit in the port name, so port 2 opens \\.\Scsi2:.
        port[8] = static_cast<char>('0' + address.PortNumber);
        HANDLE h = OpenPath(port, GENERIC_READ | GENERIC_WRITE);
        if (h == INVALID_HANDLE_VALUE) return false;
        bool ok = Capabilities(h, &caps);
        // Closed before the result is tested, so the port handle is released on both paths.
        CloseHandle(h);
        if (!ok) return false;
    }
    *mask = caps.AlignmentMask;
    return true;
}

// The record is both input and output: status, moved length and sense data come back in it. True
// means only that the call went through; the command may still have failed, which ScsiStatus
// tells.
bool native_pass_through(DriveHandle handle, NativeScsiRecord* record, uint32_t* osError) {
    DWORD got = 0;
    if (DeviceIoControl(Win(handle), kIoctlScsiPassThroughDirect, record, sizeof *record, record,
                        sizeof *record, &got, nullptr)) {
        return true;
    }
    *osError = GetLastError();
    return false;
}

bool native_raw_read(DriveHandle handle, uint64_t diskOffset, uint32_t count, uint8_t* out,
                     uint32_t outSize, uint32_t* reported) {
    RawReadInfo info;
    // The offset stays in 2048-byte units although raw sectors are 2352 bytes: sector 16 is 32768.
    info.DiskOffset = static_cast<int64_t>(diskOffset);
    info.SectorCount = count;
    info.TrackMode = kTrackModeCdda;
    DWORD got = 0;
    // outSize bounds what the system may write, and *reported is its own byte count rather than
    // one worked out from count.
    if (!DeviceIoControl(Win(handle), kIoctlCdromRawRead, &info, sizeof info, out, outSize, &got,
                         nullptr)) {
        return false;
    }
    *reported = got;
    return true;
}

bool native_read_at(DriveHandle handle, uint64_t offset, uint8_t* out, uint32_t length,
                    uint32_t* got) {
    // The offset is split into halves: 0x100000800 gives high 1 and low 0x800.
    LONG high = static_cast<LONG>(offset >> 32);
    // A low half of 0xFFFFFFFF can be a valid position, so only the error code tells it from a
    // failure. An old code left pending would make a good seek look failed.
    SetLastError(NO_ERROR);
    DWORD low =
        SetFilePointer(Win(handle), static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
    DWORD read = 0;
    // Reading starts at the position just set, so the handle's file pointer is shared state and
    // the seek must come directly before. Fewer bytes than asked is still success.
    if (!ReadFile(Win(handle), out, length, &read, nullptr)) return false;
    *got = read;
    return true;
}

bool native_is_cdrom(char letter) {
    char root[] = "A:\\";
    root[0] = letter;
    // Some systems leave an error code pending on success; a later report
    // must not carry it.
    DWORD pending = GetLastError();
    bool cdrom = GetDriveTypeA(root) == DRIVE_CDROM;
    SetLastError(pending);
    return cdrom;
}

// Writes four bytes, terminator included, and does not check the letter.
void native_root_path(char letter, char* out) {
    out[0] = letter;
    out[1] = ':';
    out[2] = '\\';
    out[3] = 0;
}
