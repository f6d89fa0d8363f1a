#include "device/drive.h"

#include <cstddef>

#include "conlib/console.h"
#include "conlib/files.h"
#include "conlib/startup.h"
#include "conlib/text.h"
#include "device/aspi.h"
#include "device/native.h"
#include "device/sense.h"

namespace {

bool HandleIsOpen(DriveHandle handle) { return handle != DRIVE_NONE && handle != DRIVE_INVALID; }

void CopySense(const uint8_t* sense, Status& status) {
    status.senseKey = sense[2];
    status.asc = sense[12];
    status.ascq = sense[13];
}

// Copies a fixed text field of `size` bytes, which need not be terminated.
void CopyField(char* out, const uint8_t* field, uint32_t size) {
    uint32_t n = 0;
    while (n < size && field[n] != 0) {
        out[n] = static_cast<char>(field[n]);
        ++n;
    }
    out[n] = 0;
}

}  // namespace

// --- transports ----------------------------------------------------------

void Transport::DefaultSleep(uint32_t ms) { con_sleep(ms); }

void Transport::SetSleep(void (*sleeper)(uint32_t ms)) {
    sleeper_ = sleeper ? sleeper : DefaultSleep;
}

NativeTransport::NativeTransport(const NativeOps* ops)
    : ops_{native_open,         native_close,    native_is_cdrom, native_alignment_mask,
           native_pass_through, native_raw_read, native_read_at} {
    if (!ops) return;
    if (ops->open) ops_.open = ops->open;
    if (ops->close) ops_.close = ops->close;
    if (ops->isCdrom) ops_.isCdrom = ops->isCdrom;
    if (ops->alignmentMask) ops_.alignmentMask = ops->alignmentMask;
    if (ops->passThrough) ops_.passThrough = ops->passThrough;
    if (ops->rawRead) ops_.rawRead = ops->rawRead;
    if (ops->readAt) ops_.readAt = ops->readAt;
}

bool NativeTransport::Open(DrivePlace& place) {
    // NT 4 and older open CD-ROM devices for reading only, except the
    // server edition with service pack 4.
    NativeAccess access = NATIVE_READ_WRITE;
    if (g_con.is_nt && g_con.os_major < 5 &&
        !(g_con.os_major == 4 && g_con.is_server && g_con.sp_major == 4)) {
        access = NATIVE_READ;
    }
    DriveHandle handle = ops_.open(place.letter, access);
    if (handle == DRIVE_INVALID) handle = ops_.open(place.letter, NATIVE_NO_ACCESS);
    if (handle == DRIVE_INVALID) {
        place.handle = DRIVE_NONE;
        return false;
    }
    place.handle = handle;
    return true;
}

void NativeTransport::Close(DrivePlace& place) {
    if (HandleIsOpen(place.handle)) ops_.close(place.handle);
    place.handle = DRIVE_NONE;
}

uint32_t NativeTransport::AlignmentMask(const DrivePlace& place) {
    uint32_t mask = 0;
    if (!HandleIsOpen(place.handle) || !ops_.alignmentMask(place.handle, &mask)) return 0;
    return mask;
}

bool NativeTransport::Send(const DrivePlace& place, DriveRequest& request, void* buffer,
                           uint32_t length, bool dataOut, Status& status) {
    NativeScsiRecord record;
    mem_zero(sizeof record, &record);
    ScsiPassThroughDirect& p = record.sptd;
    p.Length = sizeof(ScsiPassThroughDirect);
    p.TimeOutValue = SCSI_TIMEOUT_SECONDS;
    p.SenseInfoOffset = offsetof(NativeScsiRecord, sense);
    p.CdbLength = request.cdbLength;
    mem_copy(sizeof p.Cdb, p.Cdb, request.cdb);
    if (length > 0) {
        p.DataIn = dataOut ? SCSI_IOCTL_DATA_OUT : SCSI_IOCTL_DATA_IN;
        p.DataBuffer = buffer;
        p.DataTransferLength = length;
    } else {
        p.DataIn = SCSI_IOCTL_DATA_UNSPECIFIED;
    }
    p.SenseInfoLength = SCSI_SENSE_LENGTH;
    // A status without sense data shows what the last sense left there.
    mem_copy(SCSI_SENSE_LENGTH, record.sense, request.sense);
    uint32_t osError = 0;
    bool ok = ops_.passThrough(place.handle, &record, &osError);
    mem_copy(SCSI_SENSE_LENGTH, request.sense, record.sense);
    status.scsiStatus = p.ScsiStatus;
    // The system writes back what moved. Zero is taken as "not told": one
    // pass-through implementation writes the residual there instead, which
    // is zero after a full transfer (the sector checks catch nothing moved).
    status.transferred =
        p.DataTransferLength == 0 || p.DataTransferLength > length ? length : p.DataTransferLength;
    if (p.ScsiStatus != 0) {
        CopySense(record.sense, status);
        return false;
    }
    if (ok) return true;
    status.osError = osError;
    return false;
}

bool NativeTransport::RawRead(const DrivePlace& place, uint64_t diskOffset, uint32_t count,
                              uint8_t* out, uint32_t outSize, uint32_t* reported) {
    return ops_.rawRead(place.handle, diskOffset, count, out, outSize, reported);
}

bool NativeTransport::ReadAt(const DrivePlace& place, uint64_t offset, uint8_t* out,
                             uint32_t length, uint32_t* got) {
    return ops_.readAt(place.handle, offset, out, length, got);
}

// --- ASPI ------------------------------------------------------------------

struct AspiTransport::Slot {
    AspiEvent notify;  // first member: the manager signals &notify
    void* event;
    bool abandoned;
    SRB_ExecSCSICmd srb;
};

namespace {

uint8_t LoadStatus(const SRB_ExecSCSICmd& srb) {
    return __atomic_load_n(&srb.SRB_Status, __ATOMIC_ACQUIRE);
}

// Still owned by the manager: timed out and not completed since.
bool InFlight(const AspiTransport::Slot& slot) {
    return slot.abandoned && LoadStatus(slot.srb) == SS_PENDING;
}

void SignalSlot(AspiEvent* notify) {
    con_event_set(reinterpret_cast<AspiTransport::Slot*>(notify)->event);
}

void* PostProcFor(AspiTransport::Slot& slot) {
#ifdef _WIN32
    return con_event_native(slot.event);
#else
    return &slot.notify;
#endif
}

}  // namespace

AspiTransport::AspiTransport() : slots_(new Slot[kRecords]) {
    for (int i = 0; i < kRecords; ++i) mem_zero(sizeof(Slot), &slots_[i]);
}

namespace {

// Records a manager may still complete into after their transport is gone
// (a request it timed out): kept, and reachable, to the process's end. One
// transport serves a run, so a few places are plenty.
constexpr int kKeptPools = 4;
AspiTransport::Slot* g_keptPools[kKeptPools];

}  // namespace

AspiTransport::~AspiTransport() {
    Stop();
    for (int i = 0; i < kRecords; ++i) {
        if (!slots_[i].event) continue;
        for (AspiTransport::Slot*& kept : g_keptPools) {
            if (kept) continue;
            kept = slots_;
            return;
        }
        return;
    }
    delete[] slots_;
}

// The first record other than `except` that the manager does not hold; -1
// when there is none.
int AspiTransport::NextFree(int except) {
    for (int i = 0; i < kRecords; ++i) {
        Slot& slot = slots_[i];
        if (i == except || !slot.event || InFlight(slot)) continue;
        slot.abandoned = false;
        return i;
    }
    return -1;
}

// The record a request goes out in: the one in use, else the first the
// manager does not hold. A record left behind stays unused even once its late
// completion came, until another is abandoned in turn.
AspiTransport::Slot* AspiTransport::FreeSlot() {
    if (current_ < 0) current_ = NextFree(-1);
    return current_ < 0 ? nullptr : &slots_[current_];
}

bool AspiTransport::Open(DrivePlace&) { return true; }
void AspiTransport::Close(DrivePlace& place) { place.handle = DRIVE_NONE; }

bool AspiTransport::Send(const DrivePlace& place, DriveRequest& request, void* buffer,
                         uint32_t length, bool dataOut, Status& status) {
    if (!send_) return false;
    Slot* slot = FreeSlot();
    if (!slot) {
        status.aspiStatus = SS_ASPI_IS_BUSY;
        return false;
    }
    SRB_ExecSCSICmd& srb = slot->srb;
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_HaId = place.hostAdapter;
    srb.SRB_Target = place.targetId;
    srb.SRB_Lun = place.lun;
    srb.SRB_CDBLen = request.cdbLength;
    mem_copy(sizeof srb.CDBByte, srb.CDBByte, request.cdb);
    mem_copy(SCSI_SENSE_LENGTH, srb.SenseArea, request.sense);
    if (length == 0) {
        srb.SRB_Flags = SRB_EVENT_NOTIFY;
    } else if (dataOut) {
        srb.SRB_Flags = SRB_EVENT_NOTIFY | SRB_DIR_OUT;
    } else {
        srb.SRB_Flags = SRB_EVENT_NOTIFY | SRB_DIR_IN;
    }
    srb.SRB_SenseLen = SCSI_SENSE_LENGTH;
    srb.SRB_BufPointer = static_cast<uint8_t*>(buffer);
    srb.SRB_BufLen = length;
    // Output fields of an earlier request must not be read as this one's.
    srb.SRB_HaStat = 0;
    srb.SRB_TargStat = 0;
    srb.SRB_Status = SS_PENDING;
    con_event_reset(slot->event);
    uint32_t answer = send_(&srb);
    bool signalled = true;
    if (answer == SS_PENDING) signalled = con_event_wait(slot->event, ASPI_WAIT_MS);
    uint8_t result = LoadStatus(srb);
    status.transferred = length;  // ASPI reports no residual
    status.scsiStatus = result == SS_PENDING ? 0 : srb.SRB_TargStat;
    if (result == SS_COMP) return true;
    if (result == SS_PENDING) {
        // Nothing to record; the lookup falls back to the caller's default.
        // The record stays the manager's until it completes.
        if (answer == SS_PENDING && !signalled) {
            slot->abandoned = true;
            current_ = NextFree(current_);
        }
        return false;
    }
    mem_copy(SCSI_SENSE_LENGTH, request.sense, srb.SenseArea);
    if (srb.SRB_TargStat == STATUS_CHKCOND) {
        CopySense(srb.SenseArea, status);
        return false;
    }
    status.aspiStatus = result;
    return false;
}

void AspiTransport::Stop() {
    bool busy = false;
    for (int i = 0; i < kRecords; ++i) {
        Slot& slot = slots_[i];
        if (!slot.event) continue;
        if (InFlight(slot)) {
            // The manager may still signal it: leave it to the process's end.
            busy = true;
            continue;
        }
        con_event_reset(slot.event);
        con_event_close(slot.event);
        slot.event = nullptr;
        slot.abandoned = false;
    }
    current_ = -1;
    if (library_ && !busy) lib_free(library_);
    library_ = nullptr;
    send_ = nullptr;
    info_ = nullptr;
    adapters_ = 0;
}

// Prepares every record the manager does not hold; false when an event
// cannot be made.
bool AspiTransport::PrepareRecords() {
    for (int i = 0; i < kRecords; ++i) {
        Slot& slot = slots_[i];
        if (slot.event && InFlight(slot)) continue;
        if (!slot.event) {
            slot.event = con_event_create();
            if (!slot.event) return false;
        }
        slot.notify.signal = SignalSlot;
        slot.abandoned = false;
        mem_zero(sizeof slot.srb, &slot.srb);
        slot.srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
        slot.srb.SRB_PostProc = PostProcFor(slot);
    }
    return true;
}

bool AspiTransport::Start() {
    con_print("Notice: Initializing System ASPI32 Manager...\r\n");
    library_ = lib_load(ASPI_LIBRARY_NAME);
    if (!library_) {
        show_error("Error: Loading ASPI32 Manager (%s) failed", ASPI_LIBRARY_NAME);
        return false;
    }
    send_ = reinterpret_cast<SendASPI32CommandFn>(lib_symbol(library_, "SendASPI32Command"));
    info_ = reinterpret_cast<GetASPI32SupportInfoFn>(lib_symbol(library_, "GetASPI32SupportInfo"));
    if (!send_ || !info_) {
        show_error("Error: Cannot load ASPI32 interface");
        Stop();
        return false;
    }
    uint32_t info = info_();
    uint8_t adapters = static_cast<uint8_t>(info & 0xFF);
    uint8_t result = static_cast<uint8_t>((info >> 8) & 0xFF);
    if (adapters == 0) result = SS_NO_ADAPTERS;
    if (result != SS_COMP) {
        Status why{};
        why.aspiStatus = result;
        show_error("Error: %s", DescribeDeviceError(why, "ASPI32 for Windows unavailable"));
        Stop();
        return false;
    }
    if (adapters > ASPI_MAX_ADAPTERS) adapters = ASPI_MAX_ADAPTERS;
    if (!PrepareRecords()) {
        show_error("Error: Cannot create event object");
        Stop();
        return false;
    }
    adapters_ = adapters;

    SRB_HAInquiry inquiry;
    mem_zero(sizeof inquiry, &inquiry);
    inquiry.SRB_Cmd = SC_HA_INQUIRY;
    inquiry.SRB_HaId = 0;
    send_(&inquiry);

    con_print("Notice: ASPI32 Manager (%s) loaded (#SCSI Hosts: %u)...\r\n", ASPI_LIBRARY_NAME,
              static_cast<unsigned>(adapters));
    if (inquiry.HA_ManagerId[0] != 0) {
        char host[sizeof inquiry.HA_Identifier + 1];
        char manager[sizeof inquiry.HA_ManagerId + 1];
        CopyField(host, inquiry.HA_Identifier, sizeof inquiry.HA_Identifier);
        CopyField(manager, inquiry.HA_ManagerId, sizeof inquiry.HA_ManagerId);
        con_print("Notice: Host ID: \"%s\", Manager ID: \"%s\"\r\n", host, manager);
    }
    return true;
}

uint32_t AspiTransport::SendRequest(void* srb) const { return send_ ? send_(srb) : 0; }

// --- the drive -------------------------------------------------------------

Drive::Drive(Transport& transport)
    : transport_(&transport), place_{}, request_{}, status_{}, data_(buffer_) {}

Drive::~Drive() { Close(); }

bool Drive::Open(char letter, uint8_t hostAdapter, uint8_t targetId, uint8_t lun) {
    Close();
    place_.letter = letter;
    place_.hostAdapter = hostAdapter;
    place_.targetId = targetId;
    place_.lun = lun;
    if (!transport_->Open(place_)) return false;
    AlignBuffer();
    return true;
}

void Drive::Adopt(char letter, DriveHandle handle) {
    Close();
    place_.letter = letter;
    place_.handle = handle;
}

void Drive::Close() { transport_->Close(place_); }

void Drive::AlignBuffer() {
    const uint32_t mask = transport_->AlignmentMask(place_);
    if (mask == 0 || mask >= 512) return;
    // Clearing the mask's bits from data + mask never goes below the data,
    // and the buffer has room for a 511-byte move. The pointer moves by the
    // distance rather than being made from the number.
    const uintptr_t p = reinterpret_cast<uintptr_t>(data_);
    data_ += ((p + mask) & ~static_cast<uintptr_t>(mask)) - p;
}

uint8_t* Drive::NewCdb(uint8_t length) {
    mem_zero(sizeof request_.cdb, request_.cdb);
    request_.cdbLength = length;
    return request_.cdb;
}

bool Drive::Send(void* buffer, uint32_t length) {
    status_.transferred = 0;
    status_.scsiStatus = 0;
    const bool dataOut = request_.cdb[0] == OPCODE_MODE_SELECT10;
    return transport_->Send(place_, request_, buffer, length, dataOut, status_);
}

bool Drive::ReadIntoBuffer(uint32_t length) {
    // Past the buffer's end would be a device writing into other memory.
    if (length > SECTOR_READ_BYTES) length = SECTOR_READ_BYTES;
    status_.transferred = 0;
    status_.scsiStatus = 0;
    return transport_->Send(place_, request_, data_, length, false, status_);
}

bool Drive::RawReadControl(uint32_t lba, uint32_t count) {
    // The Linux call has no output size: the count alone bounds the copy.
    const uint32_t length = count * RAW_SECTOR_SIZE;
    if (count == 0 || count > SECTORS_PER_READ || length > DataRoom()) return false;
    uint32_t reported = 0;
    if (!transport_->RawRead(place_, static_cast<uint64_t>(lba) * USER_SECTOR_SIZE, count, data_,
                             length, &reported)) {
        return false;
    }
    if (reported == length) return true;
    status_.undelivered = DELIVERY_SHORT;
    return false;
}

bool Drive::ReadVolume(uint32_t lba, uint32_t count) {
    const uint32_t length = count * USER_SECTOR_SIZE;
    if (count == 0 || length > SECTOR_READ_BYTES || length > DataRoom()) return false;
    uint32_t got = 0;
    if (!transport_->ReadAt(place_, static_cast<uint64_t>(lba) * USER_SECTOR_SIZE, data_, length,
                            &got)) {
        return false;
    }
    if (got == length) return true;
    status_.undelivered = DELIVERY_SHORT;
    return false;
}

void DriveRootPath(char letter, char* out) { native_root_path(letter, out); }

bool DeviceAccess::Start(bool useAspi) {
    con_raise_priority();
    if (g_con.is_nt && !useAspi) {
        con_print("%s", NATIVE_NOTICE);
        aspiSession_ = false;
        return true;
    }
    aspiSession_ = true;
    return aspi_.Start();
}
