// The MMC drive model: answers CDBs as a CD-ROM drive does, from its disc,
// its configuration (identification, capabilities, speeds, behaviours) and
// injected faults. Used in-process by tests and behind the ASPI manager.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vdrive/disc.h"

namespace vd {

enum class Tray : uint8_t {
    Closed,     // closed with a disc
    Open,       // open, a disc lying in it
    Empty,      // closed, no disc
    OpenEmpty,  // open, no disc
};

enum class FaultAction : uint8_t {
    Sense,        // CHECK CONDITION with the sense triple
    Status,       // this target status (BUSY ...) without sense data
    NoData,       // GOOD without moving any data
    Short,        // runs as usual, but moves only the first `short_bytes` of its data-in
    AspiPending,  // the ASPI request completes later, through its event
    AspiNever,    // the ASPI request never completes
    AspiStatus,   // the ASPI request ends with this SRB status, unexecuted
    Flaky,        // READ CD: each sector's first `flaky` reads come back altered, GOOD
    BadEdc,       // READ CD: the sectors' EDC field is wrong (a mastering fault)
};

struct FaultRule {
    int32_t opcode;  // -1: any
    bool has_lba;    // only commands reading sectors of [lba_first, lba_last]
    int32_t lba_first, lba_last;
    uint32_t skip;   // matching commands let through before the fault starts
    uint32_t times;  // matching commands that fail; 0 = all from then on
    FaultAction action;
    uint8_t key, asc, ascq;  // Sense: the key byte as sent (flag bits allowed)
    bool junk;               // Sense: the whole data-in buffer is scribbled over first
    uint32_t short_bytes;    // Short
    uint8_t status;          // Status: target status; AspiStatus: SRB status
    uint32_t delay_ms;       // AspiPending
    uint32_t flaky;          // Flaky: altered reads per sector
    bool flaky_c2;           // Flaky: the altered bytes carry C2 error flags
};

// Sectors whose Q frame comes back with a bad CRC: every read, or only the
// first `times` reads of each.
struct QCrcError {
    int32_t first, last;
    uint32_t times;  // 0: every read
};

struct DriveConfig {
    char vendor[9], product[17], revision[5];
    uint8_t device_type;
    Tray tray;
    uint32_t becoming_ready;  // polls answered "becoming ready" after a load
    bool unit_attention;      // "medium may have changed" once ready after a load
    uint16_t speeds[32];      // kB/s, highest first
    uint8_t speed_count;
    uint16_t buffer_kb;
    uint8_t cap[6];  // capabilities page bytes 2..7
    bool ps_01, ps_2a;
    bool block_descriptors;
    uint8_t retry_count;       // read retry count of page 01h at power-on
    bool unsupported[256];     // opcodes answered 05/20/00
    bool read_cd_audio;        // READ CD of CD-DA sectors works
    bool read10_nodata;        // READ(10) succeeds without moving data
    bool read_cd_user_nodata;  // READ CD of user data only: likewise
    bool cdtext_error;         // no CD-TEXT: READ TOC format 5 fails instead of an empty list
    bool full_toc_b0;          // B0/C0 points in the full TOC of multi-session discs
    uint32_t junk_seed;        // where the junk of failing commands starts (not 0)
    bool transfer_mod512;      // a data-in length not a multiple of 512 moves only length % 512
    // CD-DA reads return the disc's samples this many samples late: LBA L
    // starts with disc sample L * 588 - read_offset.
    int32_t read_offset;
    bool overread;  // shifted CD-DA reads may reach into the lead-in/lead-out (zeros there)
    std::vector<uint8_t> toc_raw;       // READ TOC format 0 served as given (LBA form); empty: none
    std::vector<uint8_t> cdtext_packs;  // READ TOC format 5's packs as given; empty: the disc's
    std::vector<FaultRule> faults;
    bool q_subchannel;  // READ CD returns formatted Q (else 05/24/00)
    std::vector<QCrcError> q_crc_errors;
};

struct DriveState {
    bool tray_open, disc_in;
    uint32_t becoming;  // polls left in "becoming ready"
    bool attention;
    uint16_t speed;  // current read speed, kB/s
    uint8_t recovery_flags, retry_count;
    uint8_t sense[18];  // of the last command that failed, for REQUEST SENSE
    std::vector<uint32_t> fault_seen;
    // Flaky rules: reads so far of each (rule, LBA).
    std::map<std::pair<size_t, int32_t>, uint32_t> flaky_reads;
    uint32_t junk;  // the junk stream, advanced by every buffer it scribbles over
    std::map<int32_t, uint32_t> q_reads;  // Q frames served per sector with a limited error
};

struct Drive {
    DriveConfig config;
    DriveState state;
    bool has_disc;  // a disc is configured (in the tray or in the drive)
    Disc disc;
};

enum class AspiEffect : uint8_t { None, Pending, Never, Status };

struct CommandResult {
    uint8_t status;  // SCSI status
    uint8_t sense[18];
    uint32_t transferred;
    AspiEffect aspi;
    uint8_t aspi_status;
    uint32_t delay_ms;
};

constexpr uint8_t kStatusGood = 0x00;
constexpr uint8_t kStatusCheck = 0x02;
constexpr uint8_t kStatusBusy = 0x08;

void drive_config_defaults(DriveConfig* config);
// x multiples to kB/s as drives report them (x * 176.4, rounded).
uint16_t speed_kbps(uint32_t x);
// Power-on state from the configuration.
void drive_reset(Drive* drive);
// Loads (or replaces) the disc; the tray state stays as configured.
void drive_insert(Drive* drive);

// Runs one command. `cdb_length` is the CDB length the transport gives: a
// known command of another length than its opcode group's (6, 10, 12) fails
// 05/24/00. `data` is the data-in buffer, or for MODE SELECT the parameter
// list; `length` its size.
void drive_execute(Drive* drive, const uint8_t* cdb, uint32_t cdb_length, uint8_t* data,
                   uint32_t length, CommandResult* result);

bool is_data_out(uint8_t opcode);

}  // namespace vd
