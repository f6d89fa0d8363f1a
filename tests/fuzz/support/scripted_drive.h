// A drive played from the fuzz input, behind the native transport's test
// seam: every command the code sends through SendCdb or ReadIntoSectorBuffer
// (and every plain volume read) takes its answer from the bytes left, in
// order. Once they run out, each further call fails.
//
// One answer is a control byte, then:
//   bits 0-1 = 0 or 1: GOOD. Bit 2 set: data up to the length asked; clear:
//                      a 16-bit big-endian byte count comes first (a short
//                      transfer). The data follows; never more than the
//                      length asked or the bytes left.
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

#include "conlib/console.h"
#include "conlib/startup.h"
#include "conlib/sys.h"
#include "device/abort_flags.h"
#include "device/device_error.h"
#include "device/native.h"
#include "device/scsi.h"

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
            Copy(p.DataBuffer, n);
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

// Everything the device layer keeps between commands, as a fresh process
// has it; then the script. The drive is open at kHandle; `ops` may replace
// the letter calls.
inline void Begin(const uint8_t* data, size_t size, const NativeOps* ops = nullptr) {
    static NativeOps standard = {OpenAny,     CloseAny, AnyCdrom, Alignment,
                                 PassThrough, nullptr,  ReadAt};
    Current() = Script{data, size, 0, 0, 0};
    SetNativeOps(ops ? ops : &standard);
    SetDeviceSleep(NoSleep);
    BindTransport(NativeTransport);
    // The sense area outlives a command: an earlier input's must not show.
    std::memset(ActiveRequest().sense, 0, SCSI_SENSE_LENGTH);
    deviceError = DeviceError{};
    AbortRequested = 0;
    RipState = RIP_IDLE;
    con_set_last_error(0);
    std::memset(SectorBuffer, 0, sizeof SectorBuffer);
    sectorData = SectorBuffer;
    driveHandle = kHandle;
}

// The adapter's alignment from one script byte (a mask of 0 to 9 low bits),
// applied as the device layer does when it opens a drive.
inline void AlignFromScript() {
    Current().alignmentMask = (1u << (Byte() % 10)) - 1;
    AlignSectorBuffer();
}

// Sets AbortRequested during the pass-through call `n` (1-based; 0: never).
inline void AbortOnCall(uint32_t n) { Current().abortAt = n; }

// The script's position with what the device layer kept from the answers so
// far, to play the same answers again from there.
struct Mark {
    Script script;
    DeviceError error;
    uint8_t abort;
    uint8_t sense[SCSI_SENSE_LENGTH];
};
inline Mark Here() {
    Mark m{Current(), deviceError, AbortRequested.load(), {}};
    std::memcpy(m.sense, ActiveRequest().sense, sizeof m.sense);
    return m;
}
inline void Rewind(const Mark& m) {
    Current() = m.script;
    deviceError = m.error;
    std::memcpy(ActiveRequest().sense, m.sense, sizeof m.sense);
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

// Every stored text ends inside its field.
inline void CheckTerminated(const char* field, size_t size) {
    if (!std::memchr(field, 0, size)) __builtin_trap();
}

}  // namespace scripted
