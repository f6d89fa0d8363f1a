// A drive you hold: its place (letter, ASPI address, the opened handle), the
// command block being built, the data buffer sector reads fill and the
// Status its commands leave, over a Transport that carries the commands
// (the native pass-through or an ASPI manager). Nothing here is shared
// between drives but the transport, so two drives can be open at once.
#pragma once

#include <cstdint>

#include "device/scsi.h"
#include "device/status.h"

struct NativeScsiRecord;
enum NativeAccess : uint8_t;

// Where a drive is: its letter (native) or its ASPI address, and the handle
// of the opened path (DRIVE_NONE when nothing is open).
struct DrivePlace {
    char letter;
    uint8_t hostAdapter;
    uint8_t targetId;
    uint8_t lun;
    DriveHandle handle;
};

// The command block as the builders fill it; a transport copies it into its
// own record when it sends, and the sense bytes back.
struct DriveRequest {
    uint8_t cdb[16];
    uint8_t cdbLength;
    uint8_t sense[SCSI_SENSE_LENGTH];  // as the last failing command left them
};

class Transport {
public:
    Transport() = default;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;
    virtual ~Transport() = default;

    virtual ScsiTransport Kind() const = 0;
    // Makes `place` reachable: opens its letter (native, into place.handle),
    // or only takes its address (ASPI). False with the system error pending.
    virtual bool Open(DrivePlace& place) = 0;
    virtual void Close(DrivePlace& place) = 0;
    // The adapter's buffer alignment mask for an opened drive; 0 when none.
    virtual uint32_t AlignmentMask(const DrivePlace& place) = 0;
    // Sends the request's CDB: data-out when `dataOut`, data-in otherwise, no
    // data phase when length is 0. Records the outcome in `status`.
    virtual bool Send(const DrivePlace& place, DriveRequest& request, void* buffer, uint32_t length,
                      bool dataOut, Status& status) = 0;
    // The two reads that bypass SCSI (native only): the CD-DA raw-read control
    // code and a plain read of the volume. *reported is the byte count the
    // system gives.
    virtual bool RawRead(const DrivePlace& place, uint64_t diskOffset, uint32_t count, uint8_t* out,
                         uint32_t outSize, uint32_t* reported) = 0;
    virtual bool ReadAt(const DrivePlace& place, uint64_t offset, uint8_t* out, uint32_t length,
                        uint32_t* got) = 0;

    // The pauses of the unit sequences; tests record them instead.
    void Sleep(uint32_t ms) const { sleeper_(ms); }
    void SetSleep(void (*sleeper)(uint32_t ms));

private:
    void (*sleeper_)(uint32_t ms) = DefaultSleep;
    static void DefaultSleep(uint32_t ms);
};

// The operating-system calls behind the native transport. Tests hand their
// own to play a drive; members left null keep the system's call.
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

class NativeTransport final : public Transport {
public:
    explicit NativeTransport(const NativeOps* ops = nullptr);
    ~NativeTransport() override = default;

    ScsiTransport Kind() const override { return TRANSPORT_NATIVE; }
    bool Open(DrivePlace& place) override;
    void Close(DrivePlace& place) override;
    uint32_t AlignmentMask(const DrivePlace& place) override;
    bool Send(const DrivePlace& place, DriveRequest& request, void* buffer, uint32_t length,
              bool dataOut, Status& status) override;
    bool RawRead(const DrivePlace& place, uint64_t diskOffset, uint32_t count, uint8_t* out,
                 uint32_t outSize, uint32_t* reported) override;
    bool ReadAt(const DrivePlace& place, uint64_t offset, uint8_t* out, uint32_t length,
                uint32_t* got) override;

    // Whether the letter names a CD-ROM drive (GetDriveTypeA; an existing
    // /dev/srN block device elsewhere).
    bool IsCdrom(char letter) const { return ops_.isCdrom(letter); }
    const NativeOps& Ops() const { return ops_; }

private:
    NativeOps ops_;
};

// The ASPI manager, loaded once for the run. A request that times out may
// still be completed by the manager later, so its record (and event) are not
// reused until it has been: the transport moves on to another record of a
// small pool.
class AspiTransport final : public Transport {
public:
    AspiTransport();
    ~AspiTransport() override;

    // Loads the manager and reads its adapters; prints the notices and
    // reports its failures with show_error.
    bool Start();
    // Releases the records and the library; safe to call again.
    void Stop();
    bool Started() const { return send_ != nullptr; }

    ScsiTransport Kind() const override { return TRANSPORT_ASPI; }
    bool Open(DrivePlace& place) override;
    void Close(DrivePlace& place) override;
    uint32_t AlignmentMask(const DrivePlace&) override { return 0; }
    bool Send(const DrivePlace& place, DriveRequest& request, void* buffer, uint32_t length,
              bool dataOut, Status& status) override;
    bool RawRead(const DrivePlace&, uint64_t, uint32_t, uint8_t*, uint32_t, uint32_t*) override {
        return false;
    }
    bool ReadAt(const DrivePlace&, uint64_t, uint8_t*, uint32_t, uint32_t*) override {
        return false;
    }

    uint8_t AdapterCount() const { return adapters_; }  // at most ASPI_MAX_ADAPTERS
    // Hands a request record (SRB_GDEVBlock ...) to "SendASPI32Command" as it
    // is; returns the manager's answer, 0 without a manager.
    uint32_t SendRequest(void* srb) const;

    struct Slot;

private:
    static constexpr int kRecords = 4;
    Slot* FreeSlot();
    bool PrepareRecords();

    Slot* slots_;
    void* library_ = nullptr;
    uint32_t (*send_)(void* srb) = nullptr;
    uint32_t (*info_)() = nullptr;
    uint8_t adapters_ = 0;
};

// The drive's data buffer: a sector read moves up to 27 raw sectors into
// Data(), which alignment may move up to 511 bytes into the buffer.
class Drive {
public:
    explicit Drive(Transport& transport);
    Drive(const Drive&) = delete;
    Drive& operator=(const Drive&) = delete;
    ~Drive();

    Transport& Link() const { return *transport_; }
    ScsiTransport Kind() const { return transport_->Kind(); }

    // Makes later commands go to the drive at that place: opens its letter
    // (native) or takes its ASPI address. Closes what was open before.
    bool Open(char letter, uint8_t hostAdapter = 0, uint8_t targetId = 0, uint8_t lun = 0);
    // Takes an already opened handle (drive enumeration opens by itself).
    void Adopt(char letter, DriveHandle handle);
    void Close();
    bool HandleOpen() const {
        return place_.handle != DRIVE_NONE && place_.handle != DRIVE_INVALID;
    }
    const DrivePlace& Place() const { return place_; }
    // Moves Data() forward to the adapter's alignment (a mask below 512).
    void AlignBuffer();

    // Zeroes the 16 CDB bytes, sets the CDB length (6, 10 or 12) and returns
    // the CDB for the builder to fill.
    uint8_t* NewCdb(uint8_t length);
    const DriveRequest& Request() const { return request_; }
    DriveRequest& Request() { return request_; }
    // Sends the CDB: data-out for MODE SELECT(10), data-in for every other
    // opcode, no data phase when length is 0.
    bool Send(void* buffer, uint32_t length);
    // Sends the CDB data-in into Data(), asking for exactly `length` bytes
    // (what the CDB's sector count and size come to; at most
    // SECTOR_READ_BYTES). A controller may be handed no more than the command
    // moves: some deliver `length mod 512` bytes of a longer request with GOOD.
    bool ReadIntoBuffer(uint32_t length);
    // The two reads that bypass SCSI, into Data(): the CD-DA raw-read control
    // code (count x 2352 bytes) and a plain read of the volume (count x 2048).
    // `count` is 1..27 sectors. A call that reports fewer bytes fails with
    // status.undelivered set.
    bool RawReadControl(uint32_t lba, uint32_t count);
    bool ReadVolume(uint32_t lba, uint32_t count);

    uint8_t* Data() { return data_; }
    const uint8_t* Data() const { return data_; }
    // Bytes of the buffer from Data() on.
    uint32_t DataRoom() const {
        return static_cast<uint32_t>(buffer_ + SECTOR_BUFFER_SIZE - data_);
    }

    Status& LastStatus() { return status_; }
    const Status& LastStatus() const { return status_; }
    void Sleep(uint32_t ms) const { transport_->Sleep(ms); }

private:
    Transport* transport_;
    DrivePlace place_;
    DriveRequest request_;
    Status status_;
    uint8_t* data_;
    uint8_t buffer_[SECTOR_BUFFER_SIZE];
};

// "\\.\X:" on Windows, /dev/srN ('A' = sr0) elsewhere, as messages show a
// drive ("E:\" or "/dev/sr4"; at least 16 bytes).
void DriveRootPath(char letter, char* out);

// The transports of a run: native (the NT family without /USEASPI) or the
// ASPI manager, chosen by Start. Drive enumeration also uses the native one
// under ASPI, to match drive letters.
class DeviceAccess {
public:
    explicit DeviceAccess(const NativeOps* ops = nullptr) : native_(ops) {}
    // Prints its notices; reports its failures with show_error.
    bool Start(bool useAspi);
    void Stop() { aspi_.Stop(); }
    Transport& Session() { return aspiSession_ ? static_cast<Transport&>(aspi_) : native_; }
    NativeTransport& Native() { return native_; }
    AspiTransport& Aspi() { return aspi_; }
    void SetSleep(void (*sleeper)(uint32_t ms)) {
        native_.SetSleep(sleeper);
        aspi_.SetSleep(sleeper);
    }

private:
    NativeTransport native_;
    AspiTransport aspi_;
    bool aspiSession_ = false;
};
