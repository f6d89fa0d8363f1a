// Several drive models behind the native transport's drive letters: the
// device layer opens a letter and its commands go to that letter's model.
// Opens, closes and every command are logged per letter; pauses are skipped.
#pragma once

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "conlib/console.h"
#include "conlib/startup.h"
#include "device/abort_flags.h"
#include "device/device_error.h"
#include "device/native.h"
#include "device/scsi.h"
#include "vdrive/builder.h"
#include "vdrive/drive.h"

namespace bay {

struct Slot {
    char letter;
    vd::Drive drive;
    int opensLeft = -1;  // opens that still succeed; -1 every one
};

class Bay {
public:
    Bay() {
        current_ = this;
        NativeOps ops = {};
        ops.open = Open;
        ops.close = Close;
        ops.isCdrom = IsCdrom;
        ops.alignmentMask = Alignment;
        ops.passThrough = PassThrough;
        SetNativeOps(&ops);
        SetDeviceSleep(Skip);
        ShutdownDeviceAccess();  // the native transport, nothing open
        deviceError = DeviceError{};
        AbortRequested = 0;
        con_set_last_error(0);
        saved_ = g_con;
        g_con.is_nt = 2;
        g_con.os_major = 10;
    }
    ~Bay() {
        ShutdownDeviceAccess();
        SetNativeOps(nullptr);
        SetDeviceSleep(nullptr);
        g_con = saved_;
        for (auto& s : slots_) vd::disc_close(&s->drive.disc);
        current_ = nullptr;
    }
    Bay(const Bay&) = delete;
    Bay& operator=(const Bay&) = delete;

    // A drive at `letter` with the disc of a description (vdrive/README.md),
    // or with none when `description` is null. Edit config() before Power().
    Slot& Add(char letter, const char* description) {
        slots_.push_back(std::make_unique<Slot>());
        Slot& s = *slots_.back();
        s.letter = letter;
        vd::drive_config_defaults(&s.drive.config);
        vd::disc_init(&s.drive.disc);
        s.drive.has_disc = false;
        if (description) {
            vd::DiscSpec spec;
            vd::spec_init(&spec);
            std::string error;
            bool ok = vd::spec_parse(description, &spec, &error) &&
                      vd::disc_build(spec, &s.drive.disc, &error);
            if (!ok) std::fprintf(stderr, "drive_bay: %s\n", error.c_str());
            s.drive.has_disc = ok;
        }
        if (!s.drive.has_disc) s.drive.config.tray = vd::Tray::Empty;
        return s;
    }
    // A drive holding the disc of a game table row.
    Slot& AddGame(char letter, uint32_t row) {
        Slot& s = Add(letter, nullptr);
        vd::DiscSpec spec;
        vd::spec_init(&spec);
        std::string error;
        bool ok =
            vd::spec_from_game(row, &spec, &error) && vd::disc_build(spec, &s.drive.disc, &error);
        if (!ok) std::fprintf(stderr, "drive_bay: row %u: %s\n", row, error.c_str());
        s.drive.has_disc = ok;
        s.drive.config.tray = ok ? vd::Tray::Closed : vd::Tray::Empty;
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
    int OpenHandles() const { return static_cast<int>(open_.size()); }
    // The letter the current driveHandle belongs to, 0 for none.
    char HandleLetter() const {
        auto it = open_.find(driveHandle);
        return it == open_.end() ? 0 : it->second->letter;
    }

private:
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
        Bay& b = *current_;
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
        Bay& b = *current_;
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
        Bay& b = *current_;
        auto it = b.open_.find(handle);
        if (it == b.open_.end()) {
            *osError = 9;  // a handle nobody opened
            return false;
        }
        ScsiPassThroughDirect& p = record->sptd;
        char op[4];
        std::snprintf(op, sizeof op, "%02X", p.Cdb[0]);
        b.Note(it->second->letter, op);
        vd::CommandResult result;
        vd::drive_execute(&it->second->drive, p.Cdb, p.CdbLength,
                          static_cast<uint8_t*>(p.DataBuffer), p.DataTransferLength, &result);
        p.ScsiStatus = result.status;
        if (result.status == vd::kStatusCheck) std::memcpy(record->sense, result.sense, 18);
        return true;
    }
    static void Skip(uint32_t) {}

    static inline Bay* current_ = nullptr;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::map<DriveHandle, Slot*> open_;
    DriveHandle next_ = 100;
    std::vector<std::string> log_;
    ConEnv saved_;
};

}  // namespace bay
