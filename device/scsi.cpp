#include "device/scsi.h"

#include <cstddef>

#include "conlib/console.h"
#include "conlib/files.h"
#include "conlib/startup.h"
#include "conlib/text.h"
#include "device/aspi.h"
#include "device/device_error.h"
#include "device/native.h"
#include "device/sense.h"

uint8_t SectorBuffer[SECTOR_BUFFER_SIZE];
uint8_t* sectorData = SectorBuffer;
DriveHandle driveHandle = DRIVE_NONE;

namespace {

uint32_t lastTransferred = 0;
uint8_t lastStatus = 0;

// --- native ------------------------------------------------------------

NativeScsiRecord nativeRecord;

const NativeOps kSystemOps = {native_open,           native_close,        native_is_cdrom,
                              native_alignment_mask, native_pass_through, native_raw_read,
                              native_read_at};
NativeOps nativeOps = kSystemOps;

void (*deviceSleeper)(uint32_t) = con_sleep;

bool HandleIsOpen(DriveHandle handle) { return handle != DRIVE_NONE && handle != DRIVE_INVALID; }

void CopySense(const uint8_t* sense) {
    deviceError.senseKey = sense[2];
    deviceError.asc = sense[12];
    deviceError.ascq = sense[13];
}

bool NativeSend(void* buffer, uint32_t length, bool forceDataIn) {
    ScsiPassThroughDirect& p = nativeRecord.sptd;
    p.Length = sizeof(ScsiPassThroughDirect);
    p.PathId = 0;
    p.TargetId = 0;
    p.Lun = 0;  // the handle addresses the device
    p.TimeOutValue = SCSI_TIMEOUT_SECONDS;
    p.SenseInfoOffset = offsetof(NativeScsiRecord, sense);
    if (length > 0) {
        p.DataIn = (!forceDataIn && p.Cdb[0] == OPCODE_MODE_SELECT10) ? SCSI_IOCTL_DATA_OUT
                                                                      : SCSI_IOCTL_DATA_IN;
        p.DataBuffer = buffer;
        p.DataTransferLength = length;
    } else {
        p.DataIn = SCSI_IOCTL_DATA_UNSPECIFIED;
        p.DataBuffer = nullptr;
        p.DataTransferLength = 0;
    }
    p.SenseInfoLength = SCSI_SENSE_LENGTH;
    // A call that fails before the device answered must not leave an old
    // status behind to be read as this command's. The sense area is kept:
    // a status without sense data shows what the last sense left there.
    p.ScsiStatus = 0;
    uint32_t osError = 0;
    bool ok = nativeOps.passThrough(driveHandle, &nativeRecord, &osError);
    lastStatus = p.ScsiStatus;
    // The system writes back what moved. Zero is taken as "not told": one
    // pass-through implementation writes the residual there instead, which
    // is zero after a full transfer (the sector checks catch nothing moved).
    lastTransferred =
        p.DataTransferLength == 0 || p.DataTransferLength > length ? length : p.DataTransferLength;
    if (p.ScsiStatus != 0) {
        CopySense(nativeRecord.sense);
        return false;
    }
    if (ok) return true;
    deviceError.osError = osError;
    return false;
}

// --- ASPI --------------------------------------------------------------

// A request that times out may still be completed by the manager later, so
// its record (and event) are not reused until it has been: the transport
// moves to another record of a small pool. `scratch` takes the builders'
// CDB while every record is still out.
constexpr int ASPI_RECORDS = 4;

struct AspiSlot {
    AspiEvent notify;  // first member: the manager signals &notify
    void* event;
    bool abandoned;
    SRB_ExecSCSICmd srb;
};

AspiSlot aspiSlots[ASPI_RECORDS];
SRB_ExecSCSICmd aspiScratch;
SRB_ExecSCSICmd* aspiActive = &aspiScratch;

void* aspiLibrary = nullptr;
SendASPI32CommandFn aspiSend = nullptr;
GetASPI32SupportInfoFn aspiInfo = nullptr;
uint8_t aspiAdapters = 0;

ScsiTransport sessionTransport = NativeTransport;
ScsiTransport boundTransport = NativeTransport;

uint8_t LoadStatus(const SRB_ExecSCSICmd& srb) {
    return __atomic_load_n(&srb.SRB_Status, __ATOMIC_ACQUIRE);
}

// Still owned by the manager: timed out and not completed since.
bool InFlight(const AspiSlot& slot) { return slot.abandoned && LoadStatus(slot.srb) == SS_PENDING; }

void SignalSlot(AspiEvent* notify) { con_event_set(reinterpret_cast<AspiSlot*>(notify)->event); }

void* PostProcFor(AspiSlot& slot) {
#ifdef _WIN32
    return con_event_native(slot.event);
#else
    return &slot.notify;
#endif
}

AspiSlot* SlotOf(SRB_ExecSCSICmd* srb) {
    for (AspiSlot& slot : aspiSlots) {
        if (&slot.srb == srb) return &slot;
    }
    return nullptr;
}

// Moves the active request (address and CDB) into a record the manager does
// not hold; the scratch record when there is none.
void MoveToFreeRecord() {
    SRB_ExecSCSICmd* from = aspiActive;
    SRB_ExecSCSICmd* to = &aspiScratch;
    for (AspiSlot& slot : aspiSlots) {
        if (&slot.srb == from || !slot.event || InFlight(slot)) continue;
        slot.abandoned = false;
        to = &slot.srb;
        break;
    }
    if (to == from) return;
    to->SRB_Cmd = SC_EXEC_SCSI_CMD;
    to->SRB_HaId = from->SRB_HaId;
    to->SRB_Target = from->SRB_Target;
    to->SRB_Lun = from->SRB_Lun;
    to->SRB_CDBLen = from->SRB_CDBLen;
    mem_copy(sizeof to->CDBByte, to->CDBByte, from->CDBByte);
    mem_copy(sizeof to->SenseArea, to->SenseArea, from->SenseArea);
    aspiActive = to;
}

bool AspiSend(void* buffer, uint32_t length, bool forceDataIn) {
    if (!aspiSend) return false;
    if (aspiActive == &aspiScratch) {
        MoveToFreeRecord();
        if (aspiActive == &aspiScratch) {
            deviceError.aspiStatus = SS_ASPI_IS_BUSY;
            return false;
        }
    }
    AspiSlot* slot = SlotOf(aspiActive);
    SRB_ExecSCSICmd& srb = slot->srb;
    if (length == 0) {
        srb.SRB_Flags = SRB_EVENT_NOTIFY;
    } else if (!forceDataIn && srb.CDBByte[0] == OPCODE_MODE_SELECT10) {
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
    uint32_t answer = aspiSend(&srb);
    bool signalled = true;
    if (answer == SS_PENDING) signalled = con_event_wait(slot->event, ASPI_WAIT_MS);
    uint8_t status = LoadStatus(srb);
    lastTransferred = length;  // ASPI reports no residual
    lastStatus = status == SS_PENDING ? 0 : srb.SRB_TargStat;
    if (status == SS_COMP) return true;
    if (status == SS_PENDING) {
        // Nothing to record; the lookup falls back to the caller's default.
        if (answer == SS_PENDING && !signalled) {
            slot->abandoned = true;
            MoveToFreeRecord();
        }
        return false;
    }
    if (srb.SRB_TargStat == STATUS_CHKCOND) {
        CopySense(srb.SenseArea);
        return false;
    }
    deviceError.aspiStatus = status;
    return false;
}

void AspiRelease() {
    bool busy = false;
    for (AspiSlot& slot : aspiSlots) {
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
    if (aspiLibrary && !busy) lib_free(aspiLibrary);
    aspiLibrary = nullptr;
    aspiSend = nullptr;
    aspiInfo = nullptr;
    aspiAdapters = 0;
    aspiActive = &aspiScratch;
}

// Prepares every record the manager does not hold; false when an event
// cannot be made.
bool AspiPrepareRecords() {
    aspiActive = nullptr;
    for (AspiSlot& slot : aspiSlots) {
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
        if (!aspiActive) aspiActive = &slot.srb;
    }
    if (!aspiActive) {
        mem_zero(sizeof aspiScratch, &aspiScratch);
        aspiScratch.SRB_Cmd = SC_EXEC_SCSI_CMD;
        aspiActive = &aspiScratch;
    }
    return true;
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

bool StartAspi() {
    con_print("Notice: Initializing System ASPI32 Manager...\r\n");
    aspiLibrary = lib_load(ASPI_LIBRARY_NAME);
    if (!aspiLibrary) {
        show_error("Error: Loading ASPI32 Manager (%s) failed", ASPI_LIBRARY_NAME);
        return false;
    }
    aspiSend = reinterpret_cast<SendASPI32CommandFn>(lib_symbol(aspiLibrary, "SendASPI32Command"));
    aspiInfo =
        reinterpret_cast<GetASPI32SupportInfoFn>(lib_symbol(aspiLibrary, "GetASPI32SupportInfo"));
    if (!aspiSend || !aspiInfo) {
        show_error("Error: Cannot load ASPI32 interface");
        ShutdownDeviceAccess();
        return false;
    }
    uint32_t info = aspiInfo();
    uint8_t adapters = static_cast<uint8_t>(info & 0xFF);
    uint8_t status = static_cast<uint8_t>((info >> 8) & 0xFF);
    if (adapters == 0) status = SS_NO_ADAPTERS;
    if (status != SS_COMP) {
        deviceError.aspiStatus = status;
        show_error("Error: %s", DescribeDeviceError("ASPI32 for Windows unavailable"));
        ShutdownDeviceAccess();
        return false;
    }
    if (adapters > ASPI_MAX_ADAPTERS) adapters = ASPI_MAX_ADAPTERS;
    if (!AspiPrepareRecords()) {
        show_error("Error: Cannot create event object");
        ShutdownDeviceAccess();
        return false;
    }
    aspiAdapters = adapters;
    boundTransport = AspiTransport;

    SRB_HAInquiry inquiry;
    mem_zero(sizeof inquiry, &inquiry);
    inquiry.SRB_Cmd = SC_HA_INQUIRY;
    inquiry.SRB_HaId = aspiActive->SRB_HaId;
    aspiSend(&inquiry);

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

bool Send(void* buffer, uint32_t length, bool forceDataIn) {
    lastTransferred = 0;
    lastStatus = 0;
    if (boundTransport == AspiTransport) return AspiSend(buffer, length, forceDataIn);
    return NativeSend(buffer, length, forceDataIn);
}

}  // namespace

const NativeOps& CurrentNativeOps() { return nativeOps; }

void SetNativeOps(const NativeOps* ops) {
    nativeOps = kSystemOps;
    if (!ops) return;
    if (ops->open) nativeOps.open = ops->open;
    if (ops->close) nativeOps.close = ops->close;
    if (ops->isCdrom) nativeOps.isCdrom = ops->isCdrom;
    if (ops->alignmentMask) nativeOps.alignmentMask = ops->alignmentMask;
    if (ops->passThrough) nativeOps.passThrough = ops->passThrough;
    if (ops->rawRead) nativeOps.rawRead = ops->rawRead;
    if (ops->readAt) nativeOps.readAt = ops->readAt;
}

void DeviceSleep(uint32_t ms) { deviceSleeper(ms); }
void SetDeviceSleep(void (*sleeper)(uint32_t ms)) { deviceSleeper = sleeper ? sleeper : con_sleep; }

ScsiRequest ActiveRequest() {
    if (boundTransport == AspiTransport) {
        return {aspiActive->CDBByte, &aspiActive->SRB_CDBLen, aspiActive->SenseArea,
                &aspiActive->SRB_TargStat};
    }
    return {nativeRecord.sptd.Cdb, &nativeRecord.sptd.CdbLength, nativeRecord.sense,
            &nativeRecord.sptd.ScsiStatus};
}

uint8_t* NewCdb(uint8_t length) {
    ScsiRequest request = ActiveRequest();
    mem_zero(16, request.cdb);
    *request.cdbLength = length;
    return request.cdb;
}

bool InitDeviceAccess(bool useAspi) {
    con_raise_priority();
    if (g_con.is_nt && !useAspi) {
        con_print("%s", NATIVE_NOTICE);
        sessionTransport = NativeTransport;
        boundTransport = NativeTransport;
        return true;
    }
    sessionTransport = AspiTransport;
    return StartAspi();
}

bool SendCdb(void* buffer, uint32_t length) { return Send(buffer, length, false); }

bool ReadIntoSectorBuffer(uint32_t length) {
    // Past the buffer's end would be a device writing into other memory.
    if (length > SECTOR_READ_BYTES) length = SECTOR_READ_BYTES;
    return Send(sectorData, length, true);
}

uint32_t LastDataTransferred() { return lastTransferred; }
uint8_t LastScsiStatus() { return lastStatus; }

DriveHandle OpenDriveLetter(char letter) {
    // NT 4 and older open CD-ROM devices for reading only, except the
    // server edition with service pack 4.
    NativeAccess access = NATIVE_READ_WRITE;
    if (g_con.is_nt && g_con.os_major < 5 &&
        !(g_con.os_major == 4 && g_con.is_server && g_con.sp_major == 4)) {
        access = NATIVE_READ;
    }
    DriveHandle handle = nativeOps.open(letter, access);
    if (handle != DRIVE_INVALID) return handle;
    return nativeOps.open(letter, NATIVE_NO_ACCESS);
}

void AlignSectorBuffer() {
    if (!HandleIsOpen(driveHandle)) return;
    uint32_t mask = 0;
    if (!nativeOps.alignmentMask(driveHandle, &mask)) return;
    if (mask == 0 || mask >= 512) return;
    // Clearing the mask's bits from sectorData + mask never goes below
    // sectorData, and the buffer has room for a 511-byte move.
    uintptr_t p = reinterpret_cast<uintptr_t>(sectorData);
    p = (p + mask) & ~static_cast<uintptr_t>(mask);
    sectorData = reinterpret_cast<uint8_t*>(p);
}

bool AddressDrive(char letter, uint8_t hostAdapter, uint8_t targetId, uint8_t lun) {
    if (sessionTransport == AspiTransport) {
        aspiActive->SRB_HaId = hostAdapter;
        aspiActive->SRB_Target = targetId;
        aspiActive->SRB_Lun = lun;
        return true;
    }
    if (HandleIsOpen(driveHandle)) nativeOps.close(driveHandle);
    driveHandle = OpenDriveLetter(letter);
    if (driveHandle == DRIVE_INVALID) {
        driveHandle = DRIVE_NONE;
        return false;
    }
    AlignSectorBuffer();
    return true;
}

void CloseDrive() {
    if (HandleIsOpen(driveHandle)) nativeOps.close(driveHandle);
    driveHandle = DRIVE_NONE;
}

void ShutdownDeviceAccess() {
    CloseDrive();
    AspiRelease();
    sessionTransport = NativeTransport;
    boundTransport = NativeTransport;
}

bool DriveHandleOpen() { return HandleIsOpen(driveHandle); }

ScsiTransport SessionTransport() { return sessionTransport; }
ScsiTransport BoundTransport() { return boundTransport; }
void BindTransport(ScsiTransport transport) { boundTransport = transport; }

uint8_t AspiAdapterCount() { return aspiAdapters; }

uint32_t AspiSendRequest(void* srb) { return aspiSend ? aspiSend(srb) : 0; }

bool IsCdromLetter(char letter) { return nativeOps.isCdrom(letter); }

void DriveRootPath(char letter, char* out) { native_root_path(letter, out); }
