// The native transport on Linux: SG_IO on /dev/srN, CDROMREADAUDIO for the
// CD-DA control code, pread for volume reads.
#include <errno.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "conlib/console.h"
#include "device/native.h"

// Carries out the drive operations of the native transport through file descriptors and ioctls. A
// drive letter becomes a /dev/srN path, opening it gives a handle, and the calls that take a
// handle turn it back into the descriptor. Opening and the two data reads leave their errno
// through con_set_last_error, whereas the pass-through hands it back in *osError.
const char* const NATIVE_NOTICE = "Notice: Using Native Linux SG_IO SCSI Interface...\r\n";
const char* const ASPI_LIBRARY_NAME = "libwnaspi32.so";

namespace {

// Handles are descriptors plus one: 0 stays "none" even for descriptor 0.
int Fd(DriveHandle handle) { return static_cast<int>(handle - 1); }
// Call it only with a descriptor from a successful open: -1 would come out as 0, which is
// DRIVE_NONE and not DRIVE_INVALID.
DriveHandle Handle(int fd) { return static_cast<DriveHandle>(fd) + 1; }

// Only capitals map: 'A' gives /dev/sr0 and 'E' gives /dev/sr4. On false, out is left unwritten.
// The longest result, /dev/sr25, fits the callers' 16 bytes.
bool DevicePath(char letter, char* out, size_t size) {
    if (letter < 'A' || letter > 'Z') return false;
    std::snprintf(out, size, "/dev/sr%d", letter - 'A');
    return true;
}

// SG_IO reports host and driver trouble apart from the target status; with a
// good status that is a failure of the call itself, as on Windows.
constexpr unsigned DRIVER_SENSE_FLAG = 0x08;
constexpr unsigned HOST_TIME_OUT = 0x03;

}  // namespace

// Anything but NATIVE_READ_WRITE opens read-only, so OpenDriveLetter's second try with
// NATIVE_NO_ACCESS can still succeed where writing is refused.
DriveHandle native_open(char letter, NativeAccess access) {
    char path[16];
    if (!DevicePath(letter, path, sizeof path)) {
        // No system call has run yet, so errno holds nothing useful and the code is chosen here.
        con_set_last_error(ENODEV);
        return DRIVE_INVALID;
    }
    // O_NONBLOCK: an empty drive or an open tray must still open.
    int flags = (access == NATIVE_READ_WRITE ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC;
    int fd = open(path, flags);
    if (fd < 0) {
        con_set_last_error(static_cast<uint32_t>(errno));
        return DRIVE_INVALID;
    }
    return Handle(fd);
}

void native_close(DriveHandle handle) { close(Fd(handle)); }

const char* native_access_hint(uint32_t error) {
    if (error != EACCES && error != EPERM) return nullptr;
    return "Hint: CD drives belong to the cdrom group; join it with\r\n"
           "      sudo usermod -aG cdrom $USER\r\n"
           "      then log out and in again\r\n";
}

bool native_alignment_mask(DriveHandle handle, uint32_t* mask) {
    // The block queue's DMA alignment, where the kernel publishes it. SG_IO
    // bounces misaligned buffers anyway, so not knowing it is harmless.
    struct stat st;
    // st_rdev names a device only for device nodes, and just block devices have an entry under
    // /sys/dev/block.
    if (fstat(Fd(handle), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    char path[96];
    std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u/queue/dma_alignment", major(st.st_rdev),
                  minor(st.st_rdev));
    FILE* f = std::fopen(path, "r");
    if (!f) return false;
    unsigned value = 0;
    bool ok = std::fscanf(f, "%u", &value) == 1;
    std::fclose(f);
    if (!ok) return false;
    *mask = value;
    return true;
}

// Translates the Windows-style record into an sg_io_hdr_t and writes status and moved length back
// into it. A false return with a non-zero ScsiStatus leaves *osError alone; NativeSend looks at
// the status first and then takes the sense bytes.
bool native_pass_through(DriveHandle handle, NativeScsiRecord* record, uint32_t* osError) {
    ScsiPassThroughDirect& p = record->sptd;
    sg_io_hdr_t io;
    std::memset(&io, 0, sizeof io);
    io.interface_id = 'S';
    switch (p.DataIn) {
        case SCSI_IOCTL_DATA_IN:
            io.dxfer_direction = SG_DXFER_FROM_DEV;
            break;
        case SCSI_IOCTL_DATA_OUT:
            io.dxfer_direction = SG_DXFER_TO_DEV;
            break;
        default:
            io.dxfer_direction = SG_DXFER_NONE;
            break;
    }
    io.cmd_len = p.CdbLength;
    io.cmdp = p.Cdb;
    io.dxfer_len = p.DataTransferLength;
    io.dxferp = p.DataTransferLength ? p.DataBuffer : nullptr;
    io.mx_sb_len = p.SenseInfoLength;
    // The sense offset counts from the start of the record, so the kernel fills the record's own
    // sense area.
    io.sbp = reinterpret_cast<unsigned char*>(record) + p.SenseInfoOffset;
    // The record counts seconds and SG_IO milliseconds: 15 becomes 15000.
    io.timeout = p.TimeOutValue * 1000;
    int rc;
    do {
        rc = ioctl(Fd(handle), SG_IO, &io);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        *osError = static_cast<uint32_t>(errno);
        return false;
    }
    p.ScsiStatus = io.status;
    // The residual is what did not move: 63504 asked with 2352 left gives 61152. Without a
    // positive residual the requested length stands.
    if (io.dxfer_len >= static_cast<unsigned>(io.resid) && io.resid > 0) {
        p.DataTransferLength = io.dxfer_len - static_cast<unsigned>(io.resid);
    }
    if (io.status != 0) return false;
    // The masked driver bit only says that sense data is present, so it does not count as a
    // failure.
    if (io.host_status != 0 || (io.driver_status & ~DRIVER_SENSE_FLAG) != 0) {
        *osError = io.host_status == HOST_TIME_OUT ? ETIMEDOUT : EIO;
        return false;
    }
    return true;
}

bool native_raw_read(DriveHandle handle, uint64_t diskOffset, uint32_t count, uint8_t* out,
                     uint32_t outSize, uint32_t* reported) {
    // The product is taken in 64 bits so that a large count cannot wrap past the check. In 65536
    // bytes 27 sectors (63504) fit, 28 (65856) do not.
    if (static_cast<uint64_t>(count) * CD_FRAMESIZE_RAW > outSize) {
        con_set_last_error(EINVAL);
        return false;
    }
    struct cdrom_read_audio ra;
    std::memset(&ra, 0, sizeof ra);
    // The offset counts 2048 bytes per sector even though 2352 are delivered: 32768 means sector
    // 16.
    ra.addr.lba = static_cast<int>(diskOffset / 2048);
    ra.addr_format = CDROM_LBA;
    ra.nframes = static_cast<int>(count);
    ra.buf = out;
    int rc;
    do {
        rc = ioctl(Fd(handle), CDROMREADAUDIO, &ra);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        con_set_last_error(static_cast<uint32_t>(errno));
        return false;
    }
    *reported = count * CD_FRAMESIZE_RAW;
    return true;
}

bool native_read_at(DriveHandle handle, uint64_t offset, uint8_t* out, uint32_t length,
                    uint32_t* got) {
    ssize_t n;
    do {
        // A short read still counts as success, so callers must compare *got with length.
        n = pread(Fd(handle), out, length, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        con_set_last_error(static_cast<uint32_t>(errno));
        return false;
    }
    *got = static_cast<uint32_t>(n);
    return true;
}

bool native_is_cdrom(char letter) {
    char path[16];
    struct stat st;
    // The order matters: path is filled only when DevicePath succeeds. stat looks at the node
    // without opening the drive.
    return DevicePath(letter, path, sizeof path) && stat(path, &st) == 0 && S_ISBLK(st.st_mode);
}

// out must hold 16 bytes; a letter outside 'A' to 'Z' yields an empty string.
void native_root_path(char letter, char* out) {
    if (!DevicePath(letter, out, 16)) out[0] = 0;
}
