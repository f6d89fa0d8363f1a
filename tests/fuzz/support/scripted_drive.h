// A drive played from the fuzz input, behind a native transport's operating
// system calls: every command the code sends through Drive::Send or
// Drive::ReadIntoBuffer (and every plain volume read) takes its answer from
// the bytes left, in order. Once they run out, each further call fails.
//
// One answer is a control byte, then:
//   bits 0-1 = 0 or 1: GOOD. Bit 2 set: data up to the length asked; clear:
//                      a 16-bit big-endian byte count comes first (a short
//                      transfer). The data follows; never more than the
//                      length asked or the bytes left. The native transport
//                      is told how many moved; ASPI is not.
//   bits 0-1 = 2:      CHECK CONDITION; the sense bytes follow (the sense
//                      area's length, or what is left).
//   bits 0-1 = 3:      bit 2 set: the call itself fails, the next byte is the
//                      system's error code; clear: status bits 3-7 (BUSY,
//                      RESERVATION CONFLICT ..., 0 = GOOD with no data), no
//                      sense data.
// A volume read takes one byte: bit 0 set fails it, else bit 1 set moves the
// whole length (data from the input), clear moves nothing.
#pragma once

#include <fcntl.h>
#include <sanitizer/asan_interface.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "conlib/console.h"
#include "conlib/startup.h"
#include "conlib/sys.h"
#include "device/abort_flags.h"
#include "device/aspi.h"
#include "device/drive.h"
#include "device/native.h"
#include "device/scsi.h"
#include "device/status.h"

namespace scripted {

constexpr DriveHandle kHandle = 0x5150;
constexpr uint32_t kErrorIo = 5;  // what a call past the script fails with

struct Script {
    const uint8_t* data;
    size_t left;
    uint32_t commands;  // pass-through calls so far
    uint32_t abortAt;   // AbortRequested is set on this call; 0: never
    uint32_t alignmentMask;
};

inline Script& Current() {
    static Script script;
    return script;
}

inline uint8_t Byte() {
    Script& s = Current();
    if (!s.left) return 0;
    --s.left;
    return *s.data++;
}

inline uint32_t Be16() {
    const uint32_t high = Byte();
    return high << 8 | Byte();
}

// Copies up to `n` bytes of the script to `out`; returns how many.
inline size_t Copy(void* out, size_t n) {
    Script& s = Current();
    if (n > s.left) n = s.left;
    if (n) std::memcpy(out, s.data, n);
    s.data += n;
    s.left -= n;
    return n;
}

// The buffer a command names must be all there: a real transfer may fill
// every byte of it.
inline void CheckBuffer(const void* buffer, uint32_t length) {
    if (buffer && length && __asan_region_is_poisoned(const_cast<void*>(buffer), length))
        __builtin_trap();
}

inline void Tick() {
    Script& s = Current();
    ++s.commands;
    if (s.abortAt && s.commands == s.abortAt) AbortRequested = 1;
}

inline bool PassThrough(DriveHandle, NativeScsiRecord* record, uint32_t* osError) {
    Script& s = Current();
    ScsiPassThroughDirect& p = record->sptd;
    Tick();
    CheckBuffer(p.DataBuffer, p.DataTransferLength);
    if (!s.left) {
        *osError = kErrorIo;
        return false;
    }
    const uint8_t control = Byte();
    switch (control & 3) {
        case 0:
        case 1: {
            if (p.DataIn != SCSI_IOCTL_DATA_IN || !p.DataBuffer) return true;
            uint32_t n = (control & 4) ? p.DataTransferLength : Be16();
            if (n > p.DataTransferLength) n = p.DataTransferLength;
            // What moved is reported, as SG_IO's residual does: a shortfall
            // of a few bytes is visible only that way (a sector's stamp
            // shows 16 or more).
            p.DataTransferLength = static_cast<uint32_t>(Copy(p.DataBuffer, n));
            return true;
        }
        case 2: {
            p.ScsiStatus = 2;
            const uint32_t n =
                p.SenseInfoLength < sizeof record->sense ? p.SenseInfoLength : sizeof record->sense;
            Copy(record->sense, n);
            return true;
        }
        default:
            if (control & 4) {
                *osError = Byte();
                return false;
            }
            p.ScsiStatus = control & 0xF8;
            return true;
    }
}

// An ASPI manager's answers, in the same script. Device types take one byte
// each (bit 0: a CD-ROM drive); the host adapter inquiry its two 16-byte
// texts. An execute request takes a control byte as a pass-through call
// does, except that bits 0-1 = 3 take the next byte as the request's ASPI
// status; bit 3 set answers "pending" with the request already completed and
// its event signalled.
inline uint32_t AspiRequest(void* request) {
    SRB_Header* header = static_cast<SRB_Header*>(request);
    if (header->SRB_Cmd == SC_HA_INQUIRY) {
        SRB_HAInquiry* inquiry = static_cast<SRB_HAInquiry*>(request);
        Copy(inquiry->HA_ManagerId, sizeof inquiry->HA_ManagerId);
        Copy(inquiry->HA_Identifier, sizeof inquiry->HA_Identifier);
        inquiry->SRB_Status = SS_COMP;
        return SS_COMP;
    }
    if (header->SRB_Cmd == SC_GET_DEV_TYPE) {
        SRB_GDEVBlock* query = static_cast<SRB_GDEVBlock*>(request);
        query->SRB_DeviceType = (Byte() & 1) ? DTYPE_CDROM : DTYPE_UNKNOWN;
        query->SRB_Status = SS_COMP;
        return SS_COMP;
    }
    if (header->SRB_Cmd != SC_EXEC_SCSI_CMD) {
        header->SRB_Status = SS_INVALID_CMD;
        return SS_INVALID_CMD;
    }
    SRB_ExecSCSICmd* srb = static_cast<SRB_ExecSCSICmd*>(request);
    Tick();
    CheckBuffer(srb->SRB_BufPointer, srb->SRB_BufLen);
    uint8_t status = SS_ERR;
    uint8_t control = 0;
    if (Current().left) {
        control = Byte();
        switch (control & 3) {
            case 0:
            case 1:
                if ((srb->SRB_Flags & SRB_DIR_IN) && srb->SRB_BufPointer) {
                    uint32_t n = (control & 4) ? srb->SRB_BufLen : Be16();
                    if (n > srb->SRB_BufLen) n = srb->SRB_BufLen;
                    Copy(srb->SRB_BufPointer, n);
                }
                status = SS_COMP;
                break;
            case 2: {
                srb->SRB_TargStat = STATUS_CHKCOND;
                const uint32_t n =
                    srb->SRB_SenseLen < ASPI_SENSE_LEN ? srb->SRB_SenseLen : ASPI_SENSE_LEN;
                Copy(srb->SenseArea, n);
                break;
            }
            default:
                status = Byte();
                break;
        }
    }
    __atomic_store_n(&srb->SRB_Status, status, __ATOMIC_RELEASE);
    // Never pending unless signalled: the transport would wait for it.
    if (status != SS_PENDING && !(control & 8)) return status;
    AspiEvent* event = static_cast<AspiEvent*>(srb->SRB_PostProc);
    event->signal(event);
    return SS_PENDING;
}

inline bool ReadAt(DriveHandle, uint64_t, uint8_t* out, uint32_t length, uint32_t* got) {
    Tick();
    CheckBuffer(out, length);
    *got = 0;
    if (!Current().left) return false;
    const uint8_t control = Byte();
    if (control & 1) return false;
    if (control & 2) {
        std::memset(out, 0, length);
        Copy(out, length);
        *got = length;
    }
    return true;
}

// Every drive letter is a CD-ROM drive unless a target says otherwise.
inline bool AnyCdrom(char) { return true; }
inline DriveHandle OpenAny(char, NativeAccess) { return kHandle; }
inline void CloseAny(DriveHandle) {}
inline bool Alignment(DriveHandle, uint32_t* mask) {
    *mask = Current().alignmentMask;
    return true;
}
inline void NoSleep(uint32_t) {}

// The process-wide records the code reads (the stop flags, the last system
// error) as a fresh process has them; then the script.
inline void Reset(const uint8_t* data, size_t size) {
    Current() = Script{data, size, 0, 0, 0};
    AbortRequested = 0;
    RipState = RIP_IDLE;
    con_set_last_error(0);
}

// Every letter a CD-ROM drive that opens at kHandle; commands, volume reads
// and the alignment answered from the script.
inline const NativeOps& StandardOps() {
    static const NativeOps ops = {OpenAny,     CloseAny, AnyCdrom, Alignment,
                                  PassThrough, nullptr,  ReadAt};
    return ops;
}

// The drive of one input on its own transport. A new one for every input:
// nothing an earlier input left (sense bytes, status, the buffer's
// alignment) may show.
struct Rig {
    explicit Rig(const NativeOps& ops) : transport(&ops), drive(transport) {
        transport.SetSleep(NoSleep);
    }
    NativeTransport transport;
    ::Drive drive;
};

inline std::unique_ptr<Rig>& CurrentRig() {
    static std::unique_ptr<Rig> rig;
    return rig;
}

// The drive that Begin opened.
inline ::Drive& TheDrive() { return CurrentRig()->drive; }

// Reset, then a fresh drive open at kHandle over a native transport whose
// system calls are `ops` (StandardOps when null), its buffer zeroed.
inline ::Drive& Begin(const uint8_t* data, size_t size, const NativeOps* ops = nullptr) {
    Reset(data, size);
    std::unique_ptr<Rig>& rig = CurrentRig();
    rig.reset();
    rig = std::make_unique<Rig>(ops ? *ops : StandardOps());
    ::Drive& drive = rig->drive;
    drive.Adopt(0, kHandle);
    std::memset(drive.Data(), 0, drive.DataRoom());
    return drive;
}

// The adapter's alignment from one script byte (a mask of 0 to 9 low bits),
// applied as the device layer does when it opens a drive.
inline void AlignFromScript(::Drive& drive) {
    Current().alignmentMask = (1u << (Byte() % 10)) - 1;
    drive.AlignBuffer();
}

// Sets AbortRequested during the pass-through call `n` (1-based; 0: never).
inline void AbortOnCall(uint32_t n) { Current().abortAt = n; }

// How the targets that play one drive begin: Begin, a flags byte, the
// alignment byte, and with flag bit 1 the byte naming the call that sets
// AbortRequested. Returns the flags for the target's own bits; the drive is
// TheDrive().
inline uint8_t BeginWithFlags(const uint8_t* data, size_t size) {
    ::Drive& drive = Begin(data, size);
    const uint8_t flags = Byte();
    AlignFromScript(drive);
    if (flags & 2) AbortOnCall(Byte());
    return flags;
}

// The script's position with what the drive kept from the answers so far,
// to play the same answers again from there.
struct Mark {
    Script script;
    Status status;
    uint8_t abort;
    uint8_t sense[SCSI_SENSE_LENGTH];
};
inline Mark Here() {
    ::Drive& drive = TheDrive();
    Mark m{Current(), drive.LastStatus(), AbortRequested.load(), {}};
    std::memcpy(m.sense, drive.Request().sense, sizeof m.sense);
    return m;
}
inline void Rewind(const Mark& m) {
    ::Drive& drive = TheDrive();
    Current() = m.script;
    drive.LastStatus() = m.status;
    std::memcpy(drive.Request().sense, m.sense, sizeof m.sense);
    AbortRequested = m.abort;
}

// What the code prints goes through the console's real writes, to
// /dev/null: the texts are formatted and written whole, nothing is shown.
inline void ConsoleToNull() {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0) return;
    dup2(null, 1);
    close(null);
    g_con.out = sys_std_output();
}

}  // namespace scripted
