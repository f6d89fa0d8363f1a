// ASPI for Win32: the request records and codes shared by the ASPI transport
// and by the virtual drive's ASPI manager. Written from the record layouts;
// byte-packed, with pointers and handles of the pointer size being built
// (84-byte execute request on 32-bit builds, 92 bytes on 64-bit builds).
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define ASPI_CALL __cdecl
#else
#define ASPI_CALL
#endif

// SRB_Cmd
constexpr uint8_t SC_HA_INQUIRY = 0x00;
constexpr uint8_t SC_GET_DEV_TYPE = 0x01;
constexpr uint8_t SC_EXEC_SCSI_CMD = 0x02;
constexpr uint8_t SC_ABORT_SRB = 0x03;
constexpr uint8_t SC_RESET_DEV = 0x04;

// SRB_Status, and the status byte of GetASPI32SupportInfo
constexpr uint8_t SS_PENDING = 0x00;
constexpr uint8_t SS_COMP = 0x01;
constexpr uint8_t SS_ABORTED = 0x02;
constexpr uint8_t SS_ABORT_FAIL = 0x03;
constexpr uint8_t SS_ERR = 0x04;
constexpr uint8_t SS_INVALID_CMD = 0x80;
constexpr uint8_t SS_INVALID_HA = 0x81;
constexpr uint8_t SS_NO_DEVICE = 0x82;
constexpr uint8_t SS_INVALID_SRB = 0xE0;
constexpr uint8_t SS_BUFFER_ALIGN = 0xE1;
constexpr uint8_t SS_ILLEGAL_MODE = 0xE2;
constexpr uint8_t SS_NO_ASPI = 0xE3;
constexpr uint8_t SS_FAILED_INIT = 0xE4;
constexpr uint8_t SS_ASPI_IS_BUSY = 0xE5;
constexpr uint8_t SS_BUFFER_TO_BIG = 0xE6;
constexpr uint8_t SS_MISMATCHED_COMPONENTS = 0xE7;
constexpr uint8_t SS_NO_ADAPTERS = 0xE8;
constexpr uint8_t SS_INSUFFICIENT_RESOURCES = 0xE9;
constexpr uint8_t SS_ASPI_IS_SHUTDOWN = 0xEA;
constexpr uint8_t SS_BAD_INSTALL = 0xEB;

// SRB_Flags
constexpr uint8_t SRB_POSTING = 0x01;
constexpr uint8_t SRB_ENABLE_RESIDUAL_COUNT = 0x04;
constexpr uint8_t SRB_DIR_IN = 0x08;
constexpr uint8_t SRB_DIR_OUT = 0x10;
constexpr uint8_t SRB_EVENT_NOTIFY = 0x40;

// SRB_HaStat
constexpr uint8_t HASTAT_OK = 0x00;
constexpr uint8_t HASTAT_SEL_TO = 0x11;
constexpr uint8_t HASTAT_DO_DU = 0x12;

// SRB_TargStat
constexpr uint8_t STATUS_GOOD = 0x00;
constexpr uint8_t STATUS_CHKCOND = 0x02;
constexpr uint8_t STATUS_BUSY = 0x08;

// SRB_DeviceType
constexpr uint8_t DTYPE_CDROM = 0x05;
constexpr uint8_t DTYPE_UNKNOWN = 0x1F;

constexpr uint8_t ASPI_SENSE_LEN = 20;

#pragma pack(push, 1)

struct SRB_Header {
    uint8_t SRB_Cmd;
    uint8_t SRB_Status;
    uint8_t SRB_HaId;
    uint8_t SRB_Flags;
    uint32_t SRB_Hdr_Rsvd;
};

struct SRB_HAInquiry {
    uint8_t SRB_Cmd;  // SC_HA_INQUIRY
    uint8_t SRB_Status;
    uint8_t SRB_HaId;
    uint8_t SRB_Flags;
    uint32_t SRB_Hdr_Rsvd;
    uint8_t HA_Count;
    uint8_t HA_SCSI_ID;
    uint8_t HA_ManagerId[16];
    uint8_t HA_Identifier[16];
    // 0-1 buffer alignment mask, 2 residual-count support (bit 1),
    // 3 highest target count, 4-7 largest transfer in bytes (little-endian)
    uint8_t HA_Unique[16];
    uint16_t HA_Rsvd1;
};

struct SRB_GDEVBlock {
    uint8_t SRB_Cmd;  // SC_GET_DEV_TYPE
    uint8_t SRB_Status;
    uint8_t SRB_HaId;
    uint8_t SRB_Flags;
    uint32_t SRB_Hdr_Rsvd;
    uint8_t SRB_Target;
    uint8_t SRB_Lun;
    uint8_t SRB_DeviceType;
    uint8_t SRB_Rsvd1;
};

struct SRB_ExecSCSICmd {
    uint8_t SRB_Cmd;  // SC_EXEC_SCSI_CMD
    uint8_t SRB_Status;
    uint8_t SRB_HaId;
    uint8_t SRB_Flags;
    uint32_t SRB_Hdr_Rsvd;
    uint8_t SRB_Target;
    uint8_t SRB_Lun;
    uint16_t SRB_Rsvd1;
    uint32_t SRB_BufLen;
    uint8_t* SRB_BufPointer;
    uint8_t SRB_SenseLen;
    uint8_t SRB_CDBLen;
    uint8_t SRB_HaStat;
    uint8_t SRB_TargStat;
    // SRB_EVENT_NOTIFY: the completion event (a Win32 event handle; elsewhere
    // an AspiEvent). SRB_POSTING: an AspiPostProc.
    void* SRB_PostProc;
    uint8_t SRB_Rsvd2[20];
    uint8_t CDBByte[16];
    uint8_t SenseArea[ASPI_SENSE_LEN];
};

struct SRB_Abort {
    uint8_t SRB_Cmd;  // SC_ABORT_SRB
    uint8_t SRB_Status;
    uint8_t SRB_HaId;
    uint8_t SRB_Flags;
    uint32_t SRB_Hdr_Rsvd;
    void* SRB_ToAbort;
};

#pragma pack(pop)

// Where there are no Win32 event objects, an SRB_EVENT_NOTIFY request carries
// a pointer to one of these in SRB_PostProc; the manager calls signal(event)
// once, from any thread, when the request has completed.
struct AspiEvent {
    void (*signal)(AspiEvent* event);
};

typedef void(ASPI_CALL* AspiPostProc)(SRB_ExecSCSICmd* srb);
typedef uint32_t(ASPI_CALL* GetASPI32SupportInfoFn)(void);
typedef uint32_t(ASPI_CALL* SendASPI32CommandFn)(void* srb);

static_assert(sizeof(SRB_Header) == 8, "SRB header");
static_assert(sizeof(SRB_HAInquiry) == 60, "SRB_HAInquiry");
static_assert(offsetof(SRB_HAInquiry, HA_Count) == 8, "HA_Count");
static_assert(offsetof(SRB_HAInquiry, HA_ManagerId) == 10, "HA_ManagerId");
static_assert(offsetof(SRB_HAInquiry, HA_Identifier) == 26, "HA_Identifier");
static_assert(offsetof(SRB_HAInquiry, HA_Unique) == 42, "HA_Unique");
static_assert(sizeof(SRB_GDEVBlock) == 12, "SRB_GDEVBlock");
static_assert(offsetof(SRB_GDEVBlock, SRB_Target) == 8, "SRB_Target");
static_assert(offsetof(SRB_GDEVBlock, SRB_DeviceType) == 10, "SRB_DeviceType");
static_assert(offsetof(SRB_ExecSCSICmd, SRB_Target) == 8, "SRB_Target");
static_assert(offsetof(SRB_ExecSCSICmd, SRB_BufLen) == 12, "SRB_BufLen");
static_assert(offsetof(SRB_ExecSCSICmd, SRB_BufPointer) == 16, "SRB_BufPointer");
static_assert(offsetof(SRB_ExecSCSICmd, SRB_SenseLen) == 16 + sizeof(void*), "SRB_SenseLen");
static_assert(offsetof(SRB_ExecSCSICmd, SRB_TargStat) == 19 + sizeof(void*), "SRB_TargStat");
static_assert(offsetof(SRB_ExecSCSICmd, SRB_PostProc) == 20 + sizeof(void*), "SRB_PostProc");
static_assert(offsetof(SRB_ExecSCSICmd, CDBByte) == 40 + 2 * sizeof(void*), "CDBByte");
static_assert(offsetof(SRB_ExecSCSICmd, SenseArea) == 56 + 2 * sizeof(void*), "SenseArea");
static_assert(sizeof(SRB_ExecSCSICmd) == 76 + 2 * sizeof(void*), "SRB_ExecSCSICmd");
static_assert(sizeof(void*) != 4 || sizeof(SRB_ExecSCSICmd) == 84, "32-bit layout");
