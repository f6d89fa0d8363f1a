// The drive model behind a native transport, for the unit tests. A drive
// is built from a description (a vdrive disc line, a DiscSpec or a game
// table row) with the model's default configuration; attached, every command
// its device-layer Drive sends is answered by vd::drive_execute, as SG_IO
// answers (the residual count, sense data only with CHECK CONDITION), and
// logged with the pauses, which are skipped. ModelDrive is one drive on a
// handle; DriveBay is several drives at drive letters that the device layer
// opens.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "conlib/console.h"
#include "conlib/startup.h"
#include "device/drive.h"
#include "device/native.h"
#include "device/scsi.h"
#include "device/scsi_codes.h"
#include "disc/sectors.h"
#include "tests/unit/support/pending_error.h"
#include "vdrive/builder.h"
#include "vdrive/drive.h"

namespace support {

// Puts the disc of a description into `drive`; false leaves it empty.
inline bool LoadSpec(vd::Drive* drive, const vd::DiscSpec& spec, std::string* error) {
    drive->has_disc = vd::disc_build(spec, &drive->disc, error);
    return drive->has_disc;
}
inline bool LoadDisc(vd::Drive* drive, const char* description, std::string* error) {
    vd::DiscSpec spec;
    vd::spec_init(&spec);
    return vd::spec_parse(description, &spec, error) && LoadSpec(drive, spec, error);
}
inline bool LoadGame(vd::Drive* drive, uint32_t row, std::string* error) {
    vd::DiscSpec spec;
    vd::spec_init(&spec);
    return vd::spec_from_game(row, &spec, error) && LoadSpec(drive, spec, error);
}

// A drive with the default configuration and no disc.
inline void InitDrive(vd::Drive* drive) {
    vd::drive_config_defaults(&drive->config);
    vd::disc_init(&drive->disc);
    drive->has_disc = false;
}

// A powered drive holding the disc of `description`; a description the
// model refuses fails the test.
inline std::unique_ptr<vd::Drive> MakeDrive(const char* description) {
    auto d = std::make_unique<vd::Drive>();
    InitDrive(d.get());
    std::string error;
    EXPECT_TRUE(LoadDisc(d.get(), description, &error)) << error;
    vd::drive_reset(d.get());
    return d;
}

// The model's answer to one pass-through record.
inline bool Answer(vd::Drive* drive, NativeScsiRecord* record) {
    vd::CommandResult result{};
    ScsiPassThroughDirect& p = record->sptd;
    vd::drive_execute(drive, p.Cdb, p.CdbLength, static_cast<uint8_t*>(p.DataBuffer),
                      p.DataTransferLength, &result);
    if (p.DataIn == SCSI_IOCTL_DATA_IN) p.DataTransferLength = result.transferred;
    p.ScsiStatus = result.status;
    if (result.status == vd::kStatusCheck) std::memcpy(record->sense, result.sense, 18);
    return true;
}

// One command as it was sent, or a pause.
struct Request {
    bool isSleep = false;
    uint32_t ms = 0;
    char letter = 0;  // DriveBay: the drive it went to
    std::vector<uint8_t> cdb;
    uint8_t dataIn = 0;
    uint32_t length = 0;
    void* buffer = nullptr;
    std::vector<uint8_t> dataOut;  // the parameter list of a data-out command
};

class RequestLog {
public:
    void Command(char letter, const NativeScsiRecord& record) {
        const ScsiPassThroughDirect& p = record.sptd;
        Request r;
        r.letter = letter;
        r.cdb.assign(p.Cdb, p.Cdb + p.CdbLength);
        r.dataIn = p.DataIn;
        r.length = p.DataTransferLength;
        r.buffer = p.DataBuffer;
        if (p.DataIn == SCSI_IOCTL_DATA_OUT && p.DataBuffer) {
            const uint8_t* b = static_cast<const uint8_t*>(p.DataBuffer);
            r.dataOut.assign(b, b + p.DataTransferLength);
        }
        events_.push_back(r);
    }
    void Sleep(uint32_t ms) {
        Request r;
        r.isSleep = true;
        r.ms = ms;
        events_.push_back(r);
    }

    // The commands alone, in order.
    std::vector<Request> Requests() const {
        std::vector<Request> out;
        for (const Request& e : events_) {
            if (!e.isSleep) out.push_back(e);
        }
        return out;
    }
    std::vector<std::vector<uint8_t>> cdbs() const {
        std::vector<std::vector<uint8_t>> out;
        for (const Request& e : events_) {
            if (!e.isSleep) out.push_back(e.cdb);
        }
        return out;
    }
    std::vector<uint8_t> opcodes() const {
        std::vector<uint8_t> out;
        for (const Request& e : events_) {
            if (!e.isSleep) out.push_back(e.cdb[0]);
        }
        return out;
    }
    // The CDBs as "43 02 00 ..." texts of their own length.
    std::vector<std::string> log() const {
        std::vector<std::string> out;
        for (const Request& e : events_) {
            if (e.isSleep) continue;
            std::string text;
            for (size_t i = 0; i < e.cdb.size(); ++i) {
                char b[4];
                std::snprintf(b, sizeof b, i ? " %02X" : "%02X", e.cdb[i]);
                text += b;
            }
            out.push_back(text);
        }
        return out;
    }
    // The run as text: commands by name, pauses as ~ms. START STOP UNIT
    // shows its byte 4, MODE SENSE its page, SET CD SPEED its kB/s.
    std::string Trace() const {
        std::string t;
        char item[32];
        for (const Request& e : events_) {
            if (e.isSleep) {
                std::snprintf(item, sizeof item, "~%u", e.ms);
            } else {
                const uint8_t* c = e.cdb.data();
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

private:
    std::vector<Request> events_;
};

// What a hook makes of one command: not handled (the model answers), GOOD
// with the hook's reply in the data buffer, or CHECK CONDITION with a sense
// triple.
struct HookReply {
    enum Kind { Pass, Good, Check } kind = Pass;
    uint8_t key = 0, asc = 0, ascq = 0;
    int64_t moved = -1;  // Good: the byte count the system reports, when not -1
    static HookReply Sense(uint8_t k, uint8_t a, uint8_t q) { return {Check, k, a, q}; }
    static HookReply Sense(uint8_t k, AdditionalSense code) {
        return {Check, k, code.asc, code.ascq};
    }
};
typedef std::function<HookReply(const uint8_t* cdb, uint8_t* data, uint32_t length)> Hook;

// One drive behind the native transport. Edit config() before Attach() for
// the power-on state; later edits take effect from the next command. The
// CD-DA control code and the volume reads come from the disc unless
// switched off.
class ModelDrive {
public:
    // No disc (the tray empty) when `description` is null.
    explicit ModelDrive(const char* description) {
        InitDrive(&drive_);
        if (description) {
            std::string error;
            EXPECT_TRUE(LoadDisc(&drive_, description, &error)) << description << ": " << error;
        }
        if (!drive_.has_disc) drive_.config.tray = vd::Tray::Empty;
    }
    explicit ModelDrive(const vd::DiscSpec& spec) {
        InitDrive(&drive_);
        std::string error;
        EXPECT_TRUE(LoadSpec(&drive_, spec, &error)) << error;
    }
    ~ModelDrive() {
        reader_.reset();
        device_.reset();
        transport_.reset();
        if (current_ == this) current_ = nullptr;
        vd::disc_close(&drive_.disc);
    }
    ModelDrive(const ModelDrive&) = delete;
    ModelDrive& operator=(const ModelDrive&) = delete;

    vd::Drive& drive() { return drive_; }
    const vd::Disc& disc() const { return drive_.disc; }
    vd::DriveConfig& config() { return drive_.config; }

    // Powers the drive on and gives it a device-layer Drive of its own
    // (with a sector reader) over a native transport that reaches it, with no
    // drive handle open.
    void Attach() {
        vd::drive_reset(&drive_);
        current_ = this;
        static const NativeOps ops = {nullptr,     NoClose, nullptr, nullptr,
                                      PassThrough, RawRead, ReadAt};
        reader_.reset();
        device_.reset();
        transport_ = std::make_unique<NativeTransport>(&ops);
        transport_->SetSleep(Sleep);
        device_ = std::make_unique<::Drive>(*transport_);
        reader_ = std::make_unique<SectorReader>(*device_);
    }
    // The system calls that need an open drive (the CD-DA control code,
    // volume reads) find one; they may be made to fail.
    void openHandle(bool osReadsWork = true) {
        device_->Adopt(0, kHandle);
        osReadsWork_ = osReadsWork;
    }
    // The device layer's side, valid after Attach().
    ::Drive& device() { return *device_; }
    SectorReader& reader() { return *reader_; }
    NativeTransport& transport() { return *transport_; }
    void hook(Hook h) { hook_ = std::move(h); }

    const RequestLog& requests() const { return log_; }
    std::vector<std::string> log() const { return log_.log(); }
    std::vector<uint8_t> opcodes() const { return log_.opcodes(); }
    std::vector<std::vector<uint8_t>> cdbs() const { return log_.cdbs(); }
    std::string Trace() const { return log_.Trace(); }
    uint32_t volumeReads() const { return volumeReads_; }
    uint32_t rawReads() const { return rawReads_; }

    static constexpr DriveHandle kHandle = 0x5150;

private:
    // The handle is a pretend one: it must not reach the system's close.
    static void NoClose(DriveHandle) {}
    static bool PassThrough(DriveHandle, NativeScsiRecord* record, uint32_t*) {
        ModelDrive& t = *current_;
        ScsiPassThroughDirect& p = record->sptd;
        t.log_.Command(0, *record);
        if (t.hook_) {
            HookReply r = t.hook_(p.Cdb, static_cast<uint8_t*>(p.DataBuffer), p.DataTransferLength);
            if (r.kind == HookReply::Good) {
                if (r.moved >= 0) p.DataTransferLength = static_cast<uint32_t>(r.moved);
                return true;
            }
            if (r.kind == HookReply::Check) {
                p.ScsiStatus = vd::kStatusCheck;
                std::memset(record->sense, 0, sizeof record->sense);
                record->sense[0] = 0x70;
                record->sense[2] = r.key;
                record->sense[12] = r.asc;
                record->sense[13] = r.ascq;
                return true;
            }
        }
        return Answer(&t.drive_, record);
    }
    // Whole audio sectors only, as the control code reads them.
    static bool RawRead(DriveHandle, uint64_t offset, uint32_t count, uint8_t* out,
                        uint32_t outSize, uint32_t* reported) {
        ModelDrive& t = *current_;
        ++t.rawReads_;
        *reported = 0;
        if (!t.osReadsWork_ || count * vd::kRawSize > outSize) return false;
        for (uint32_t i = 0; i < count; ++i) {
            vd::SectorKind kind;
            if (vd::disc_read(t.drive_.disc, static_cast<int32_t>(offset / 2048 + i),
                              out + i * vd::kRawSize, &kind) != vd::ReadResult::Ok ||
                kind != vd::SectorKind::Audio)
                return false;
        }
        *reported = count * vd::kRawSize;
        return true;
    }
    static bool ReadAt(DriveHandle, uint64_t offset, uint8_t* out, uint32_t length, uint32_t* got) {
        ModelDrive& t = *current_;
        ++t.volumeReads_;
        *got = 0;
        if (!t.osReadsWork_) return false;
        uint8_t raw[vd::kRawSize];
        for (uint32_t done = 0; done < length; done += 2048) {
            vd::SectorKind kind;
            if (vd::disc_read(t.drive_.disc, static_cast<int32_t>((offset + done) / 2048), raw,
                              &kind) != vd::ReadResult::Ok)
                return false;
            std::memcpy(out + done, raw + vd::user_data_offset(kind), 2048);
            *got += 2048;
        }
        return true;
    }
    static void Sleep(uint32_t ms) { current_->log_.Sleep(ms); }

    static inline ModelDrive* current_ = nullptr;
    vd::Drive drive_;
    std::unique_ptr<NativeTransport> transport_;
    std::unique_ptr<::Drive> device_;
    std::unique_ptr<SectorReader> reader_;
    Hook hook_;
    RequestLog log_;
    bool osReadsWork_ = true;
    uint32_t volumeReads_ = 0;
    uint32_t rawReads_ = 0;
};

// Several drives behind the native transport's drive letters: the device
// layer opens a letter and its commands go to that letter's drive. Opens,
// closes and every command are logged per letter.
struct Slot {
    char letter;
    vd::Drive drive;
    int opensLeft = -1;  // opens that still succeed; -1 every one
};

class DriveBay {
public:
    DriveBay() : access_(&kOps) {
        current_ = this;
        access_.SetSleep(Skip);
        // A system whose drives the native transport reaches.
        saved_ = g_con;
        g_con.is_nt = 2;
        g_con.os_major = 10;
    }
    ~DriveBay() {
        access_.Stop();
        g_con = saved_;
        for (auto& s : slots_) vd::disc_close(&s->drive.disc);
        current_ = nullptr;
    }
    DriveBay(const DriveBay&) = delete;
    DriveBay& operator=(const DriveBay&) = delete;

    // A drive at `letter` with the disc of a description, or with none
    // when `description` is null. Edit its configuration before Power().
    Slot& Add(char letter, const char* description) {
        Slot& s = NewSlot(letter);
        if (description) {
            std::string error;
            if (!LoadDisc(&s.drive, description, &error))
                ADD_FAILURE() << description << ": " << error;
        }
        if (!s.drive.has_disc) s.drive.config.tray = vd::Tray::Empty;
        return s;
    }
    // A drive holding the disc of a game table row.
    Slot& AddGame(char letter, uint32_t row) {
        Slot& s = NewSlot(letter);
        std::string error;
        if (!LoadGame(&s.drive, row, &error)) ADD_FAILURE() << "row " << row << ": " << error;
        s.drive.config.tray = s.drive.has_disc ? vd::Tray::Closed : vd::Tray::Empty;
        return s;
    }
    static void Identify(Slot* s, const char* vendor, const char* product, const char* revision) {
        std::snprintf(s->drive.config.vendor, sizeof s->drive.config.vendor, "%-8s", vendor);
        std::snprintf(s->drive.config.product, sizeof s->drive.config.product, "%-16s", product);
        std::snprintf(s->drive.config.revision, sizeof s->drive.config.revision, "%-4s", revision);
    }
    // Power-on state of every drive with its configuration as it is now.
    void Power() {
        for (auto& s : slots_) vd::drive_reset(&s->drive);
    }

    // "D open", "D 43", "D close", ... in order.
    const std::vector<std::string>& log() const { return log_; }
    // The opcodes sent to one letter, as two hex digits each.
    std::vector<std::string> Commands(char letter) const {
        std::vector<std::string> out;
        for (const std::string& e : log_) {
            if (e[0] == letter && e.size() == 4) out.push_back(e.substr(2));
        }
        return out;
    }
    const RequestLog& requests() const { return requests_; }
    int OpenHandles() const { return static_cast<int>(open_.size()); }
    // The letter the drive's handle belongs to, 0 for none.
    char HandleLetter(const ::Drive& drive) const {
        auto it = open_.find(drive.Place().handle);
        return it == open_.end() ? 0 : it->second->letter;
    }
    // The transports that reach the bay's drives (native; ASPI when started).
    DeviceAccess& access() { return access_; }
    NativeTransport& native() { return access_.Native(); }

private:
    Slot& NewSlot(char letter) {
        slots_.push_back(std::make_unique<Slot>());
        Slot& s = *slots_.back();
        s.letter = letter;
        InitDrive(&s.drive);
        return s;
    }
    Slot* Find(char letter) {
        for (auto& s : slots_) {
            if (s->letter == letter) return s.get();
        }
        return nullptr;
    }
    void Note(char letter, const char* what) {
        char line[16];
        std::snprintf(line, sizeof line, "%c %s", letter, what);
        log_.push_back(line);
    }

    static bool IsCdrom(char letter) { return current_->Find(letter) != nullptr; }
    static DriveHandle Open(char letter, NativeAccess) {
        DriveBay& b = *current_;
        Slot* s = b.Find(letter);
        b.Note(letter, "open");
        if (!s || s->opensLeft == 0) {
            con_set_last_error(6);  // ENXIO: no such device or address
            return DRIVE_INVALID;
        }
        if (s->opensLeft > 0) --s->opensLeft;
        DriveHandle h = b.next_++;
        b.open_[h] = s;
        return h;
    }
    static void Close(DriveHandle handle) {
        DriveBay& b = *current_;
        auto it = b.open_.find(handle);
        if (it == b.open_.end()) {
            b.log_.push_back("? close");
            return;
        }
        b.Note(it->second->letter, "close");
        b.open_.erase(it);
    }
    static bool Alignment(DriveHandle, uint32_t*) { return false; }
    static bool PassThrough(DriveHandle handle, NativeScsiRecord* record, uint32_t* osError) {
        DriveBay& b = *current_;
        auto it = b.open_.find(handle);
        if (it == b.open_.end()) {
            *osError = 9;  // a handle nobody opened
            return false;
        }
        char op[4];
        std::snprintf(op, sizeof op, "%02X", record->sptd.Cdb[0]);
        b.Note(it->second->letter, op);
        b.requests_.Command(it->second->letter, *record);
        return Answer(&it->second->drive, record);
    }
    static void Skip(uint32_t ms) { current_->requests_.Sleep(ms); }
    static constexpr NativeOps kOps = {Open,        Close,   IsCdrom, Alignment,
                                       PassThrough, nullptr, nullptr};

    static inline DriveBay* current_ = nullptr;
    DeviceAccess access_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::map<DriveHandle, Slot*> open_;
    DriveHandle next_ = 100;
    std::vector<std::string> log_;
    RequestLog requests_;
    ConEnv saved_;
    PendingErrorGuard pending_;  // what the failing opens leave
};

}  // namespace support
