// The ASPI manager front: GetASPI32SupportInfo and SendASPI32Command over the
// drives that VDRIVE_CONFIG lists, with the optional request log.
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/aspi.h"
#include "vdrive/config.h"
#include "vdrive/os.h"
#include "vdrive/text_util.h"

#if defined(_WIN32)
// C linkage keeps the exported names undecorated, so that a program can look the entry points up
// by name.
#define VDRIVE_EXPORT extern "C" __declspec(dllexport)
#else
#define VDRIVE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// The state shared by both entry points and the threads that finish delayed requests. Each of them
// holds mu while it uses the other fields.
struct Manager {
    std::mutex mu;
    // Set at the first attempt to start, whatever its outcome; ok tells whether that attempt gave
    // a usable configuration.
    bool started = false;
    bool ok = false;
    vd::ManagerConfig cfg;
    FILE* log = nullptr;
    // Pending, not yet completed or aborted. The number tells a record sent
    // again after an abort from its earlier request.
    struct Outstanding {
        // Belongs to the caller, who must keep it alive until the request is completed or aborted.
        SRB_ExecSCSICmd* srb;
        uint64_t number;
    };
    std::vector<Outstanding> outstanding;
    // Last number given out. Only requests that are to stay pending take one.
    uint64_t sent = 0;

    ~Manager() {
        if (log) std::fclose(log);
    }
};

Manager& manager() {
    // Built on the first call, which the language makes thread-safe, and destroyed at exit, when
    // the log is closed.
    static Manager m;
    return m;
}

void logf(Manager& m, const char* format, ...) VD_PRINTF_LIKE(2, 3);

void logf(Manager& m, const char* format, ...) {
    if (!m.log) return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(m.log, format, ap);
    va_end(ap);
    // Flushed after each entry so that the log is complete up to the last request even if the host
    // program crashes.
    std::fflush(m.log);
}

std::string hex(const uint8_t* p, uint32_t n) {
    std::string s;
    char b[4];
    for (uint32_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

// Runs its body once; the caller must hold m.mu. A failed load is not tried again: ok stays false,
// which makes the adapter count 0. Without VDRIVE_CONFIG, or with an empty one, the defaults
// apply.
void start(Manager& m) {
    if (m.started) return;
    m.started = true;
    const char* path = std::getenv("VDRIVE_CONFIG");
    std::string error;
    if (!path || !*path) {
        vd::config_defaults(&m.cfg);
        m.ok = true;
    } else {
        m.ok = vd::config_load(path, &m.cfg, &error);
        if (!m.ok) std::fprintf(stderr, "vdrive: %s\n", error.c_str());
    }
    if (m.ok && !m.cfg.log_path.empty()) {
        m.log = std::fopen(m.cfg.log_path.c_str(), m.cfg.log_append ? "ab" : "wb");
        // A log that can't be opened is reported but does not stop the manager; logf does nothing
        // while m.log is null.
        if (!m.log) std::fprintf(stderr, "vdrive: cannot write %s\n", m.cfg.log_path.c_str());
    }
}

// A configured count of 0 or more wins; a negative one means the highest adapter number in use
// plus one. Drives on adapters 0 and 2 give 3, so adapter 1 exists but answers that it has no
// device.
uint32_t adapter_count(const Manager& m) {
    if (!m.ok) return 0;
    if (m.cfg.adapters >= 0) return static_cast<uint32_t>(m.cfg.adapters);
    uint32_t n = 0;
    for (const auto& d : m.cfg.drives)
        if (d->adapter + 1u > n) n = d->adapter + 1u;
    return n;
}

// Returns a pointer into the configuration, which keeps ownership, or null. If two drives share an
// address, the first listed answers.
vd::DriveSlot* find_drive(Manager& m, uint8_t ha, uint8_t target, uint8_t lun) {
    for (auto& d : m.cfg.drives)
        if (d->adapter == ha && d->target == target && d->lun == lun) return d.get();
    return nullptr;
}

// A fixed 16-byte field: the text zero-padded, with no terminator when it
// fills the field.
[[maybe_unused]] void copy_text(uint8_t (&dst)[16], const char* text) {
    std::memset(dst, 0, sizeof dst);
    std::memcpy(dst, text, strnlen(text, sizeof dst));
}

// What must be signalled once the lock is released.
struct Completion {
    // Null means there is nothing to signal, as for a request that is still pending.
    SRB_ExecSCSICmd* srb = nullptr;
    uint8_t flags = 0;
    void* post = nullptr;
};

// Must be called without the lock: a posting procedure may send its next request from inside the
// call, and that would block on the mutex this thread still held. When both flags are set, the
// event wins.
void complete(const Completion& c) {
    if (!c.srb || !c.post) return;
    if (c.flags & SRB_EVENT_NOTIFY) vd::os_signal_event(c.post);
    else if (c.flags & SRB_POSTING) reinterpret_cast<AspiPostProc>(c.post)(c.srb);
}

// Turns the drive's result into the fields the caller reads. Anything but GOOD becomes SS_ERR, and
// SRB_TargStat then tells a check condition from a busy drive.
void fill_result(SRB_ExecSCSICmd* srb, const vd::CommandResult& r) {
    srb->SRB_HaStat = HASTAT_OK;
    srb->SRB_TargStat = r.status;
    if (r.status == vd::kStatusCheck) {
        // Copies no more than the caller made room for, and never more than ASPI_SENSE_LEN. The
        // zeroed local buffer supplies the bytes past the drive's own sense data.
        uint32_t n = srb->SRB_SenseLen < ASPI_SENSE_LEN ? srb->SRB_SenseLen : ASPI_SENSE_LEN;
        uint8_t sense[ASPI_SENSE_LEN] = {};
        std::memcpy(sense, r.sense, sizeof r.sense);
        std::memcpy(srb->SenseArea, sense, n);
    }
    srb->SRB_Status = r.status == vd::kStatusGood ? SS_COMP : SS_ERR;
}

// Builds the log text of a result, such as "CHECK 05/24/00": sense key byte, additional code and
// qualifier. The byte count is added only when it isn't zero.
std::string outcome(const vd::CommandResult& r) {
    char b[64];
    if (r.status == vd::kStatusGood) std::snprintf(b, sizeof b, "GOOD");
    else if (r.status == vd::kStatusCheck)
        std::snprintf(b, sizeof b, "CHECK %02X/%02X/%02X", r.sense[2], r.sense[12], r.sense[13]);
    else if (r.status == vd::kStatusBusy) std::snprintf(b, sizeof b, "BUSY");
    else std::snprintf(b, sizeof b, "STATUS %02X", r.status);
    std::string s = b;
    if (r.transferred) s += " in=" + std::to_string(r.transferred);
    return s;
}

// A pending request, completed by a thread of its own after its delay
// unless it is aborted first.
struct Later {
    SRB_ExecSCSICmd* srb;
    uint64_t number;
    // A copy, since the result in exec is gone by the time the thread needs it.
    vd::CommandResult result;
    Completion done;
    std::string line;
};

// Thread body for a delayed request; it takes ownership of the record. The sleep comes before the
// lock, so other requests go on meanwhile.
void finish_later(void* p) {
    std::unique_ptr<Later> later(static_cast<Later*>(p));
    std::this_thread::sleep_for(std::chrono::milliseconds(later->result.delay_ms));
    Manager& m = manager();
    {
        std::lock_guard<std::mutex> lock(m.mu);
        // Pointer and number must both match. If an SRB goes out as number 5, is aborted and is
        // sent again as 6, the thread of 5 finds only 6 and leaves without touching the SRB.
        auto it = std::find_if(m.outstanding.begin(), m.outstanding.end(),
                               [&later](const Manager::Outstanding& o) {
                                   return o.srb == later->srb && o.number == later->number;
                               });
        if (it == m.outstanding.end()) return;  // aborted meanwhile
        // Whoever removes the entry under the lock completes the request, so the thread and an
        // abort can't both do it.
        m.outstanding.erase(it);
        fill_result(later->srb, later->result);
        logf(m, "%s", later->line.c_str());
    }
    complete(later->done);
}

// Checks and runs one SCSI request; the caller must hold m.mu. done->srb is set when the outcome
// is final, refusals included, and null when the request stays pending.
[[maybe_unused]] uint8_t exec(Manager& m, SRB_ExecSCSICmd* srb, Completion* done) {
    const uint32_t count = adapter_count(m);
    const uint8_t cdb_len = srb->SRB_CDBLen;
    // The request's log line, made only when a log is open.
    std::string line;
    if (m.log) {
        char where[32];
        std::snprintf(where, sizeof where, "%u:%u:%u", srb->SRB_HaId, srb->SRB_Target,
                      srb->SRB_Lun);
        line = std::string("EXEC ") + where + " " +
               hex(srb->CDBByte, cdb_len <= 16 ? cdb_len : 16) +
               " len=" + std::to_string(srb->SRB_BufLen);
    }
    // A refused request is still handed to done, so a caller waiting for its event or posting
    // procedure is woken.
    auto refuse = [&](uint8_t status, const char* why) {
        srb->SRB_Status = status;
        logf(m, "%s -> ASPI %02X (%s)\n", line.c_str(), status, why);
        done->srb = srb;
        return status;
    };
    // The adapter is checked before the device lookup so that a bad adapter number gets its own
    // status instead of SS_NO_DEVICE.
    if (srb->SRB_HaId >= count) return refuse(SS_INVALID_HA, "no such adapter");
    if (cdb_len == 0 || cdb_len > 16) return refuse(SS_INVALID_SRB, "CDB length");
    if ((srb->SRB_Flags & (SRB_DIR_IN | SRB_DIR_OUT)) == (SRB_DIR_IN | SRB_DIR_OUT))
        return refuse(SS_INVALID_SRB, "both directions");
    // A null buffer is accepted when the length is 0, as for commands without data.
    if (srb->SRB_BufLen && !srb->SRB_BufPointer) return refuse(SS_INVALID_SRB, "no buffer");
    if (srb->SRB_BufLen > m.cfg.max_transfer) return refuse(SS_BUFFER_TO_BIG, "transfer too long");
    vd::DriveSlot* slot = find_drive(m, srb->SRB_HaId, srb->SRB_Target, srb->SRB_Lun);
    if (!slot) return refuse(SS_NO_DEVICE, "no such device");
    // The direction comes from the opcode, not from the SRB's flags.
    const bool out = vd::is_data_out(srb->CDBByte[0]);
    if (m.log && out && srb->SRB_BufLen)
        line += " out=" + hex(srb->SRB_BufPointer, srb->SRB_BufLen);
    vd::CommandResult r;
    vd::drive_execute(&slot->drive, srb->CDBByte, cdb_len, srb->SRB_BufPointer, srb->SRB_BufLen,
                      &r);
    // Cleared for writes, so that the log's "in=" counts only data that came from the drive.
    if (out) r.transferred = 0;
    done->srb = srb;
    // The drive has already run the command here; the effect decides only how and when the caller
    // hears of it.
    switch (r.aspi) {
        case vd::AspiEffect::Status:
            srb->SRB_Status = r.aspi_status;
            logf(m, "%s -> ASPI %02X\n", line.c_str(), r.aspi_status);
            return r.aspi_status;
        // No thread is started, so the request stays outstanding until an abort removes it.
        case vd::AspiEffect::Never:
            srb->SRB_Status = SS_PENDING;
            m.outstanding.push_back({srb, ++m.sent});
            done->srb = nullptr;
            logf(m, "%s -> NEVER\n", line.c_str());
            return SS_PENDING;
        case vd::AspiEffect::Pending: {
            std::string done_line;
            if (m.log)
                done_line = line + " -> " + outcome(r) + " (pending " + std::to_string(r.delay_ms) +
                            " ms)\n";
            Later* later =
                new Later{srb, ++m.sent, r, {srb, srb->SRB_Flags, srb->SRB_PostProc}, done_line};
            // Read before the thread starts, since from then on the record belongs to the thread.
            const uint64_t later_number = later->number;
            if (!vd::os_run_later(finish_later, later)) {
                delete later;
                break;  // no thread to complete it later: complete it now
            }
            srb->SRB_Status = SS_PENDING;
            // The thread is already running, but it needs m.mu to look for its entry, and this
            // thread holds that until after the push. Even a delay of 0 finds the entry in place.
            m.outstanding.push_back({srb, later_number});
            done->srb = nullptr;
            return SS_PENDING;
        }
        case vd::AspiEffect::None: break;
    }
    // Reached by ordinary results and by delayed ones for which no thread could be started.
    fill_result(srb, r);
    if (m.log) logf(m, "%s -> %s\n", line.c_str(), outcome(r).c_str());
    return srb->SRB_Status;
}

}  // namespace

#ifndef VDRIVE_OMIT_SUPPORT_INFO
// Returns the status in bits 8..15 and the adapter count in the low byte: one adapter with SS_COMP
// gives 0x0101. It also starts the manager if no command has done so yet.
VDRIVE_EXPORT uint32_t ASPI_CALL GetASPI32SupportInfo(void) {
    Manager& m = manager();
    std::lock_guard<std::mutex> lock(m.mu);
    start(m);
    const uint32_t count = adapter_count(m);
    uint32_t status;
    // A failed start outranks a configured status, which in turn outranks the status taken from
    // the count.
    if (!m.ok) status = SS_FAILED_INIT;
    else if (m.cfg.support_status >= 0) status = static_cast<uint32_t>(m.cfg.support_status);
    else status = count ? SS_COMP : SS_NO_ADAPTERS;
    // Clipped to 255, as a larger count would run into the status byte.
    const uint32_t value = status << 8 | (count > 255 ? 255 : count);
    logf(m, "SUPPORT -> %04X\n", value);
    return value;
}
#endif

#ifndef VDRIVE_OMIT_SEND
// Entry point for all requests. The command byte picks the case, which fills in the SRB under the
// lock; signalling waits until the lock is released.
VDRIVE_EXPORT uint32_t ASPI_CALL SendASPI32Command(void* request) {
    // Without a request there is no header to store a status in, so it is only returned.
    if (!request) return SS_INVALID_SRB;
    Manager& m = manager();
    Completion done;
    uint8_t status;
    {
        std::lock_guard<std::mutex> lock(m.mu);
        start(m);
        SRB_Header* h = static_cast<SRB_Header*>(request);
        const uint32_t count = adapter_count(m);
        switch (h->SRB_Cmd) {
            case SC_HA_INQUIRY: {
                SRB_HAInquiry* q = static_cast<SRB_HAInquiry*>(request);
                if (q->SRB_HaId >= count) {
                    status = SS_INVALID_HA;
                } else {
                    q->HA_Count = static_cast<uint8_t>(count);
                    q->HA_SCSI_ID = 7;
                    copy_text(q->HA_ManagerId, m.cfg.manager_id);
                    copy_text(q->HA_Identifier, m.cfg.host_id);
                    std::memset(q->HA_Unique, 0, sizeof q->HA_Unique);
                    q->HA_Unique[2] = 0x02;  // residual counts
                    q->HA_Unique[3] = 8;     // targets
                    for (int i = 0; i < 4; ++i)
                        q->HA_Unique[4 + i] = static_cast<uint8_t>(m.cfg.max_transfer >> (8 * i));
                    status = SS_COMP;
                }
                q->SRB_Status = status;
                logf(m, "HA_INQUIRY %u -> %02X\n", q->SRB_HaId, status);
                break;
            }
            case SC_GET_DEV_TYPE: {
                SRB_GDEVBlock* g = static_cast<SRB_GDEVBlock*>(request);
                vd::DriveSlot* slot = g->SRB_HaId < count
                                          ? find_drive(m, g->SRB_HaId, g->SRB_Target, g->SRB_Lun)
                                          : nullptr;
                g->SRB_DeviceType = slot ? slot->drive.config.device_type : DTYPE_UNKNOWN;
                // The adapter is judged first, since slot is null both for a bad adapter and for
                // an empty address.
                status = g->SRB_HaId >= count ? SS_INVALID_HA : slot ? SS_COMP : SS_NO_DEVICE;
                g->SRB_Status = status;
                logf(m, "DEV_TYPE %u:%u:%u -> %02X type=%02X\n", g->SRB_HaId, g->SRB_Target,
                     g->SRB_Lun, status, g->SRB_DeviceType);
                break;
            }
            case SC_EXEC_SCSI_CMD: {
                SRB_ExecSCSICmd* x = static_cast<SRB_ExecSCSICmd*>(request);
                status = exec(m, x, &done);
                if (done.srb) {
                    // Copied under the lock for final outcomes only; a delayed request carries its
                    // own copies in its Later record.
                    done.flags = x->SRB_Flags;
                    done.post = x->SRB_PostProc;
                }
                break;
            }
            case SC_ABORT_SRB: {
                SRB_Abort* a = static_cast<SRB_Abort*>(request);
                // An abort names its target by pointer alone. The pointer is only compared until
                // it is found in the list, so one that is no longer outstanding is not followed.
                auto it = std::find_if(
                    m.outstanding.begin(), m.outstanding.end(),
                    [a](const Manager::Outstanding& o) { return o.srb == a->SRB_ToAbort; });
                if (it != m.outstanding.end()) {
                    SRB_ExecSCSICmd* x = it->srb;
                    // Removing the entry is what cancels a delayed completion: the thread wakes
                    // later, finds no match and ends.
                    m.outstanding.erase(it);
                    x->SRB_Status = SS_ABORTED;
                    // The aborted request gets the notification it asked for; the abort itself is
                    // reported through its status alone.
                    done = Completion{x, x->SRB_Flags, x->SRB_PostProc};
                    status = SS_COMP;
                } else {
                    status = SS_ABORT_FAIL;
                }
                a->SRB_Status = status;
                logf(m, "ABORT -> %02X\n", status);
                break;
            }
            case SC_RESET_DEV:
                h->SRB_Status = status = h->SRB_HaId < count ? SS_COMP : SS_INVALID_HA;
                logf(m, "RESET %u -> %02X\n", h->SRB_HaId, status);
                break;
            default:
                h->SRB_Status = status = SS_INVALID_CMD;
                logf(m, "COMMAND %02X -> %02X\n", h->SRB_Cmd, status);
                break;
        }
    }
    complete(done);
    // Taken from the local variable, because the SRB's owner may have reused or freed it once
    // signalled.
    return status;
}
#endif
