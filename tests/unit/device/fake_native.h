// A stand-in for the operating system behind a native transport: records
// every request and pause in order and answers from a script, or from a
// responder of the test's own. A Device holds a transport that reaches it
// and a drive on that transport. For a whole drive, see
// tests/unit/support/model_drive.h.
#pragma once

#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "device/drive.h"
#include "device/native.h"
#include "device/scsi.h"

namespace fake {

struct Request {
    uint8_t cdb[16];
    uint8_t cdbLength;
    uint8_t dataIn;
    uint32_t length;
    void* buffer;
    uint8_t senseInfoLength;
    uint32_t timeOut;
    std::vector<uint8_t> dataOut;  // the parameter list of a data-out command
};

// One answer. The default is GOOD status, no data, the call succeeding.
struct Reply {
    uint8_t status = 0;
    bool withSense = false;
    uint8_t key = 0, asc = 0, ascq = 0;
    std::vector<uint8_t> data;  // copied to the buffer, cut to the length
    bool callFails = false;
    uint32_t osError = 0;
    int64_t moved = -1;  // the system's count written back, when not -1
};

inline Reply Sense(uint8_t key, uint8_t asc, uint8_t ascq) {
    Reply r;
    r.status = 2;
    r.withSense = true;
    r.key = key;
    r.asc = asc;
    r.ascq = ascq;
    return r;
}

inline Reply Data(std::vector<uint8_t> bytes) {
    Reply r;
    r.data = std::move(bytes);
    return r;
}

struct Event {
    bool isSleep;
    uint32_t ms;
    Request request;
};

struct State {
    std::vector<Event> log;
    std::deque<Reply> replies;  // answered in order; GOOD once they run out
    // When set, answers instead of the script: fills the record's status,
    // sense and data and returns the call's result.
    std::function<bool(NativeScsiRecord*, uint32_t*)> responder;
    // The CD-DA control code and volume reads.
    bool readOk = true;
    uint32_t reported = 0;  // the byte count the system reports
    uint64_t lastOffset = 0;
    uint32_t lastCount = 0;
};

inline State& Fake() {
    static State state;
    return state;
}

inline bool PassThrough(DriveHandle, NativeScsiRecord* record, uint32_t* osError) {
    const ScsiPassThroughDirect& p = record->sptd;
    Event e{};
    std::memcpy(e.request.cdb, p.Cdb, 16);
    e.request.cdbLength = p.CdbLength;
    e.request.dataIn = p.DataIn;
    e.request.length = p.DataTransferLength;
    e.request.buffer = p.DataBuffer;
    e.request.senseInfoLength = p.SenseInfoLength;
    e.request.timeOut = p.TimeOutValue;
    if (p.DataIn == SCSI_IOCTL_DATA_OUT && p.DataBuffer) {
        const uint8_t* b = static_cast<const uint8_t*>(p.DataBuffer);
        e.request.dataOut.assign(b, b + p.DataTransferLength);
    }
    State& s = Fake();
    s.log.push_back(e);
    if (s.responder) return s.responder(record, osError);
    Reply r;
    if (!s.replies.empty()) {
        r = s.replies.front();
        s.replies.pop_front();
    }
    record->sptd.ScsiStatus = r.status;
    if (r.withSense) {
        std::memset(record->sense, 0, 18);
        record->sense[0] = 0x70;
        record->sense[2] = r.key;
        record->sense[7] = 10;
        record->sense[12] = r.asc;
        record->sense[13] = r.ascq;
    }
    if (!r.data.empty() && p.DataBuffer) {
        size_t n = r.data.size() < p.DataTransferLength ? r.data.size() : p.DataTransferLength;
        std::memcpy(p.DataBuffer, r.data.data(), n);
    }
    if (r.moved >= 0) record->sptd.DataTransferLength = static_cast<uint32_t>(r.moved);
    if (r.callFails) {
        *osError = r.osError;
        return false;
    }
    return true;
}

inline bool RawRead(DriveHandle, uint64_t offset, uint32_t count, uint8_t*, uint32_t,
                    uint32_t* reported) {
    State& s = Fake();
    s.lastOffset = offset;
    s.lastCount = count;
    *reported = s.reported;
    return s.readOk;
}

inline bool ReadAt(DriveHandle, uint64_t offset, uint8_t*, uint32_t length, uint32_t* got) {
    State& s = Fake();
    s.lastOffset = offset;
    s.lastCount = length;
    *got = s.reported;
    return s.readOk;
}

inline void Sleep(uint32_t ms) {
    Event e{};
    e.isSleep = true;
    e.ms = ms;
    Fake().log.push_back(e);
}

// A pretend open drive whose commands go to the fake.
constexpr DriveHandle kHandle = 0x5150;

// The pretend handle must not reach the system's close.
inline void NoClose(DriveHandle) {}

inline const NativeOps& Ops() {
    static const NativeOps ops = {nullptr, NoClose, nullptr, nullptr, PassThrough, RawRead, ReadAt};
    return ops;
}

// A fresh fake, a native transport that reaches it and a drive on it with the
// pretend handle open.
struct Device {
    Device() : transport(&Ops()), drive(transport) {
        Fake() = State{};
        transport.SetSleep(Sleep);
        drive.Adopt(0, kHandle);
    }
    ~Device() { Fake() = State{}; }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    NativeTransport transport;
    ::Drive drive;
};

inline std::vector<Request> Requests() {
    std::vector<Request> out;
    for (const Event& e : Fake().log) {
        if (!e.isSleep) out.push_back(e.request);
    }
    return out;
}

// The run as text: commands by name, pauses as ~ms. START STOP UNIT shows
// its byte 4, SET CD SPEED its kB/s.
inline std::string Trace() {
    std::string t;
    char item[32];
    for (const Event& e : Fake().log) {
        if (e.isSleep) {
            std::snprintf(item, sizeof item, "~%u", e.ms);
        } else {
            const uint8_t* c = e.request.cdb;
            switch (c[0]) {
                case 0x00:
                    std::snprintf(item, sizeof item, "TUR");
                    break;
                case 0x01:
                    std::snprintf(item, sizeof item, "REZERO");
                    break;
                case 0x1B:
                    std::snprintf(item, sizeof item, "SSU%02X", c[4]);
                    break;
                case 0x5A:
                    std::snprintf(item, sizeof item, "SENSE%02X", c[2]);
                    break;
                case 0xBB:
                    std::snprintf(item, sizeof item, "SPEED%u", c[2] << 8 | c[3]);
                    break;
                default:
                    std::snprintf(item, sizeof item, "OP%02X", c[0]);
                    break;
            }
        }
        if (!t.empty()) t += ' ';
        t += item;
    }
    return t;
}

}  // namespace fake
