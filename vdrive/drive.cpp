/*
 * Answers SCSI/MMC commands as a CD-ROM drive would, from a Disc, a configuration and a running
 * state. drive_execute wraps each command in a Ctx and calls run, which applies configured faults,
 * refuses malformed or unsupported CDBs, reports a pending unit attention and then dispatches to a
 * handler. Handlers that need the disc pass medium_ready first; failures go through sense, which
 * fills the result and also keeps the sense data for a later REQUEST SENSE. Tray, spin-up, speed
 * and fault counters live on in DriveState, so repeating a command may give another answer;
 * drive_reset sets the starting point.
 */
#include "vdrive/drive.h"

#include <cstring>

#include "device/scsi_codes.h"
#include "vdrive/subchannel.h"

namespace vd {
namespace {

// A new opcode also needs a case in `implemented`, or its CDB length goes unchecked, and one in
// run's switch; its length must agree with cdb_size.
enum : uint8_t {
    OP_TEST_UNIT_READY = 0x00,
    OP_REZERO_UNIT = 0x01,
    OP_REQUEST_SENSE = 0x03,
    OP_INQUIRY = 0x12,
    OP_START_STOP_UNIT = 0x1B,
    OP_PREVENT_ALLOW = 0x1E,
    OP_READ_CAPACITY = 0x25,
    OP_READ10 = 0x28,
    OP_SEEK10 = 0x2B,
    OP_READ_TOC = 0x43,
    OP_READ_HEADER = 0x44,
    OP_MODE_SELECT10 = 0x55,
    OP_MODE_SENSE10 = 0x5A,
    OP_READ12 = 0xA8,
    OP_SET_CD_SPEED = 0xBB,
    OP_READ_CD = 0xBE,
};

// 8 bytes of header, 8 of block descriptor, 12 of page 01 and 26 of page 2A: 54. The page
// functions write without a bounds check, so a new page must be added here too.
constexpr uint32_t kMaxReply = 8 + 8 + 12 + 26;  // mode sense of every page

// SCSI fields are big-endian, hence these helpers instead of plain loads and stores.
uint32_t be16(const uint8_t* p) { return static_cast<uint32_t>(p[0] << 8 | p[1]); }
uint32_t be24(const uint8_t* p) { return static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]); }
// Each byte is widened before the shift: a byte of 0x80 or more shifted by 24 would not fit a
// signed int.
uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// No transfer is longer than this, so taking the minimum with it changes nothing.
constexpr uint32_t kNoCut = 0xFFFFFFFF;

// The working set of one command; it lives only as long as its drive_execute call.
struct Ctx {
    Drive* d;
    const uint8_t* cdb;
    // The caller's buffer, or drive_execute's own when the transfer may be cut short. May be null,
    // so handlers test it before copying.
    uint8_t* data;
    uint32_t length;
    CommandResult* r;
    uint32_t cut;  // most data-in bytes that reach the caller (a short transfer)
    bool junk;     // the failure scribbles over the caller's buffer
};

// Fixed-format sense data; the information field holds an LBA when valid.
void make_sense(uint8_t* s, uint8_t key, uint8_t asc, uint8_t ascq, bool info_valid = false,
                uint32_t info = 0) {
    std::memset(s, 0, 18);
    // Response code 0x70 is current sense in fixed format; the top bit marks the information field
    // as valid.
    s[0] = info_valid ? 0xF0 : 0x70;
    s[2] = key;
    if (info_valid) put32(s + 3, info);
    // Ten more bytes follow byte 7, which makes the 18 in all.
    s[7] = 10;
    s[12] = asc;
    s[13] = ascq;
}

bool sense(Ctx& c, uint8_t key, uint8_t asc, uint8_t ascq, bool info_valid = false,
           uint32_t info = 0) {
    // Always returns false, so that a handler can fail with `return sense(...)`. The copy in the
    // drive's state is what REQUEST SENSE hands out later.
    c.r->status = kStatusCheck;
    make_sense(c.r->sense, key, asc, ascq, info_valid, info);
    std::memcpy(c.d->state.sense, c.r->sense, sizeof c.r->sense);
    return false;
}

void make_sense(uint8_t* s, uint8_t key, AdditionalSense code, bool info_valid = false,
                uint32_t info = 0) {
    make_sense(s, key, code.asc, code.ascq, info_valid, info);
}

bool sense(Ctx& c, uint8_t key, AdditionalSense code, bool info_valid = false, uint32_t info = 0) {
    return sense(c, key, code.asc, code.ascq, info_valid, info);
}

// Copies a reply, cut to the allocation length and the caller's buffer.
void reply(Ctx& c, const uint8_t* src, uint32_t n, uint32_t alloc) {
    // A reply longer than the allocation length is cut, not refused: an INQUIRY with allocation
    // length 5 gets the first 5 of its 36 bytes and good status.
    if (n > alloc) n = alloc;
    if (n > c.length) n = c.length;
    if (n && c.data) std::memcpy(c.data, src, n);
    c.r->transferred = n;
}

bool medium_present(Ctx& c) {
    DriveState& s = c.d->state;
    // The tray comes first: with it open the disc does not count, even if disc_in is still set.
    if (s.tray_open) return sense(c, SENSE_NOT_READY, ASC_NO_MEDIUM_TRAY_OPEN);
    if (!s.disc_in) return sense(c, SENSE_NOT_READY, ASC_NO_MEDIUM_TRAY_CLOSED);
    return true;
}

// Commands that touch the medium: the tray, then the spin-up phase.
bool medium_ready(Ctx& c) {
    if (!medium_present(c)) return false;
    DriveState& s = c.d->state;
    // Spin-up is counted in commands, not in time. With `becoming` at 3, the next three commands
    // that need the medium fail and the fourth goes on.
    if (s.becoming > 0) {
        --s.becoming;
        return sense(c, SENSE_NOT_READY, ASC_BECOMING_READY);
    }
    return true;
}

// For a disc that has just become reachable behind a closed tray. Both conditions are set
// together, but run holds the attention back until `becoming` is 0.
void loaded(Drive* d) {
    d->state.becoming = d->config.becoming_ready;
    d->state.attention = d->config.unit_attention;
}

// Faults without an LBA range are checked before anything else; those with a
// range when a read reaches the medium.
bool rule_applies(Drive* d, size_t i) {
    const FaultRule& f = d->config.faults[i];
    // Every call counts as one occurrence, so call this once per rule and command, and only after
    // the rule's other conditions match. With skip 2 and times 3, occurrences 1 and 2 pass, 3 to 5
    // are hit and later ones pass; times 0 means no end.
    uint32_t seen = ++d->state.fault_seen[i];
    if (seen <= f.skip) return false;
    return f.times == 0 || seen <= f.skip + f.times;
}

// Applies a fault; true when the command ends here.
bool apply_fault(Ctx& c, const FaultRule& f, int32_t at_lba) {
    CommandResult* r = c.r;
    switch (f.action) {
        case FaultAction::Sense:
            // A rule without a range comes with -1 and leaves the information field invalid.
            sense(c, f.key, f.asc, f.ascq, at_lba >= 0, static_cast<uint32_t>(at_lba));
            c.junk = f.junk;
            return true;
        // No sense data is made for this one; the stored sense stays that of an earlier failure.
        case FaultAction::Status: r->status = f.status; return true;
        // The result stays as drive_execute zeroed it: good status and no bytes.
        case FaultAction::NoData: return true;
        case FaultAction::Short:
            // With several such rules the smallest limit wins. The command itself runs in full;
            // drive_execute does the cutting.
            if (f.short_bytes < c.cut) c.cut = f.short_bytes;
            return false;
        // Here and for AspiNever the command is carried out as usual; the result just carries the
        // effect for whoever completes the request.
        case FaultAction::AspiPending:
            r->aspi = AspiEffect::Pending;
            r->delay_ms = f.delay_ms;
            return false;
        case FaultAction::AspiNever: r->aspi = AspiEffect::Never; return false;
        case FaultAction::AspiStatus:
            r->aspi = AspiEffect::Status;
            r->aspi_status = f.status;
            return true;
        case FaultAction::Flaky:
        case FaultAction::BadEdc: return false;  // they alter sectors, see damage_sector
    }
    return false;
}

bool alters_sectors(const FaultRule& f) {
    return f.action == FaultAction::Flaky || f.action == FaultAction::BadEdc;
}

bool entry_faults(Ctx& c) {
    Drive* d = c.d;
    for (size_t i = 0; i < d->config.faults.size(); ++i) {
        const FaultRule& f = d->config.faults[i];
        // A negative opcode matches every command. Rules with an LBA range are left to
        // range_faults and damage_sector.
        if (f.has_lba || (f.opcode >= 0 && f.opcode != c.cdb[0])) continue;
        // The first rule that ends the command also ends the loop, so rules after it do not count
        // this command.
        if (rule_applies(d, i) && apply_fault(c, f, -1)) return true;
    }
    return false;
}

// For a read of [lba, lba + count): the range faults that apply now. The
// command either ends at once (*stop), or fails with `rule`'s sense when it
// reaches `lba` (none: -1).
struct RangeHit {
    int32_t lba;
    const FaultRule* rule;
};

RangeHit range_faults(Ctx& c, int32_t lba, uint32_t count, bool* stop) {
    Drive* d = c.d;
    *stop = false;
    RangeHit hit{-1, nullptr};
    // A count of 0 is treated as one sector. The sum is 64 bits wide because lba + count can
    // exceed an int32_t.
    const int64_t last = static_cast<int64_t>(lba) + (count ? count : 1) - 1;
    for (size_t i = 0; i < d->config.faults.size(); ++i) {
        const FaultRule& f = d->config.faults[i];
        if (!f.has_lba || alters_sectors(f) || (f.opcode >= 0 && f.opcode != c.cdb[0])) continue;
        // Overlap test with both ends inclusive: a read of 100 to 109 meets a rule for 95 to 100,
        // but not one for 110 to 120.
        if (f.lba_last < lba || f.lba_first > last) continue;
        if (!rule_applies(d, i)) continue;
        // The first sector of this read that the rule covers: for a read from 100 and a rule from
        // 95, that is 100.
        int32_t first = f.lba_first > lba ? f.lba_first : lba;
        if (f.action == FaultAction::AspiPending || f.action == FaultAction::AspiNever ||
            f.action == FaultAction::Short) {  // the read goes on
            apply_fault(c, f, first);
            continue;
        }
        // The lowest LBA wins, and on a tie the earlier rule. The losers have been counted by
        // rule_applies all the same.
        if (!hit.rule || first < hit.lba) hit = RangeHit{first, &f};
    }
    // Just a sense fault waits for its sector, so that the good sectors before it are still
    // delivered. Status, NoData and AspiStatus end the command before any data moves.
    if (hit.rule && hit.rule->action != FaultAction::Sense) {
        apply_fault(c, *hit.rule, hit.lba);
        *stop = true;
        return RangeHit{-1, nullptr};
    }
    return hit;
}

bool range_sense(Ctx& c, const RangeHit& hit, uint32_t transferred) {
    const FaultRule& f = *hit.rule;
    // The information field names the failing sector, and the bytes of the sectors before it still
    // count as transferred. With `junk` set, drive_execute later overwrites the buffer and reports
    // 0 instead.
    sense(c, f.key, f.asc, f.ascq, true, static_cast<uint32_t>(hit.lba));
    c.r->transferred = transferred;
    c.junk = f.junk;
    return false;
}

// The sector at `lba` (*sector: where the disc holds it, or `scratch`), or
// the sense of why there is none.
bool read_sector(Ctx& c, int32_t lba, uint8_t* scratch, const uint8_t** sector, SectorKind* kind) {
    switch (disc_sector(c.d->disc, lba, scratch, sector, kind)) {
        case ReadResult::Ok: return true;
        case ReadResult::OutOfRange:
            return sense(c, SENSE_ILLEGAL_REQUEST, ASC_LBA_OUT_OF_RANGE, true,
                         static_cast<uint32_t>(lba));
        // The LBA is below the disc's lead-out but between sessions, so the failure is the
        // medium's and not the request's.
        case ReadResult::NoSector:
            return sense(c, SENSE_MEDIUM_ERROR, ASC_NO_SEEK_COMPLETE, true,
                         static_cast<uint32_t>(lba));
        case ReadResult::IoError:
            return sense(c, SENSE_MEDIUM_ERROR, ASC_UNRECOVERED_READ_ERROR, true,
                         static_cast<uint32_t>(lba));
    }
    return false;
}

// The 2352 bytes a CD-DA read returns for the audio sector at `lba` on a
// drive with a read offset: the disc's byte stream from lba * 2352 less the
// offset, across sector boundaries. The pregap before LBA 0 is silence; the
// lead-in, a lead-out and the space between sessions hold zeros on a drive
// that overreads and refuse the read elsewhere.
bool shifted_audio(Ctx& c, int32_t lba, uint8_t* out) {
    // The offset is in stereo samples of 4 bytes. With read_offset 6 and LBA 0, `first` is -24, q
    // is -1 and `at` is 2328: 24 bytes of silence from before LBA 0, then the first 2328 bytes of
    // sector 0.
    const int64_t shift = 4 * static_cast<int64_t>(c.d->config.read_offset);
    const int64_t first = static_cast<int64_t>(lba) * kRawSize - shift;
    // Division rounding down. Plain integer division rounds towards zero and would give 0 instead
    // of -1 for -24.
    int64_t q = first >= 0 ? first / kRawSize : -((-first + kRawSize - 1) / kRawSize);
    uint32_t at = static_cast<uint32_t>(first - q * kRawSize);
    uint32_t n = 0;
    uint8_t raw[kRawSize];
    // Two rounds at most: the tail of sector q, then the head of the next one from offset 0. With
    // an offset that is a multiple of 588 samples, one round is enough.
    for (; n < kRawSize; ++q, at = 0) {
        const uint32_t take = kRawSize - at < kRawSize - n ? kRawSize - at : kRawSize - n;
        constexpr int64_t kPregap = 150;
        ReadResult got = ReadResult::OutOfRange;
        const uint8_t* sector = raw;
        // The range check keeps the cast to int32_t exact. The sector's kind is not looked at, so
        // bytes of an adjoining data sector come through raw.
        if (q >= 0 && q <= INT32_MAX) {
            SectorKind kind;
            got = disc_sector(c.d->disc, static_cast<int32_t>(q), raw, &sector, &kind);
        } else if (q >= -kPregap) {
            got = ReadResult::Ok;
            std::memset(raw, 0, kRawSize);
        }
        // Overreading does not cover a failed file read. The sense names the LBA asked for, not
        // the neighbour that failed.
        if (got == ReadResult::IoError)
            return sense(c, SENSE_MEDIUM_ERROR, ASC_UNRECOVERED_READ_ERROR, true,
                         static_cast<uint32_t>(lba));
        if (got != ReadResult::Ok) {
            if (!c.d->config.overread)
                return sense(c, SENSE_ILLEGAL_REQUEST, ASC_LBA_OUT_OF_RANGE, true,
                             static_cast<uint32_t>(lba));
            std::memset(raw, 0, kRawSize);
            sector = raw;
        }
        std::memcpy(out + n, sector + at, take);
        n += take;
    }
    return true;
}

bool in_range(Ctx& c, int32_t lba, uint32_t count) {
    // 64 bits, so that a large count cannot wrap into the valid range. With the lead-out at 1000,
    // a read of 20 sectors from 990 is refused and the sense names 1000. Gaps between sessions
    // pass here and are caught by read_sector.
    int64_t end = static_cast<int64_t>(lba) + count;
    const int32_t leadout = disc_leadout(c.d->disc);
    if (lba < 0 || end > leadout)  // names the first sector that is not there
        return sense(c, SENSE_ILLEGAL_REQUEST, ASC_LBA_OUT_OF_RANGE, true,
                     static_cast<uint32_t>(lba < 0 ? lba : leadout));
    return true;
}

// --- commands -------------------------------------------------------------

bool cmd_inquiry(Ctx& c) {
    // The vital product data pages are not offered. No medium check is made: the drive identifies
    // itself with the tray open as well.
    if (c.cdb[1] & 0x01) return sense(c, SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB);
    const DriveConfig& k = c.d->config;
    uint8_t q[36] = {};
    q[0] = k.device_type;
    q[1] = 0x80;  // removable medium
    q[3] = 0x32;  // ATAPI 3, response data format 2
    // Additional length: the bytes after byte 4, so 36 - 5.
    q[4] = 31;
    // Fields are padded with blanks, not zeros. The strings must fit their 8, 16 and 4 bytes, as
    // nothing here cuts them.
    std::memset(q + 8, ' ', 28);
    std::memcpy(q + 8, k.vendor, std::strlen(k.vendor));
    std::memcpy(q + 16, k.product, std::strlen(k.product));
    std::memcpy(q + 32, k.revision, std::strlen(k.revision));
    reply(c, q, sizeof q, be16(c.cdb + 3));
    return true;
}

// The pending condition of the unit, else the sense of the last failure
// (reported once).
bool cmd_request_sense(Ctx& c) {
    DriveState& st = c.d->state;
    uint8_t s[18];
    // The same order as medium_present and medium_ready, but without using up a spin-up step:
    // asking for the sense does not bring the drive closer to ready.
    if (st.tray_open) make_sense(s, SENSE_NOT_READY, ASC_NO_MEDIUM_TRAY_OPEN);
    else if (!st.disc_in) make_sense(s, SENSE_NOT_READY, ASC_NO_MEDIUM_TRAY_CLOSED);
    else if (st.becoming > 0) make_sense(s, SENSE_NOT_READY, ASC_BECOMING_READY);
    else std::memcpy(s, st.sense, sizeof s);
    // Cleared after the copy was taken, even when a pending condition was reported instead of it.
    make_sense(st.sense, SENSE_NO_SENSE, ASC_NONE);
    reply(c, s, sizeof s, c.cdb[4]);
    return true;
}

bool cmd_start_stop(Ctx& c) {
    DriveState& s = c.d->state;
    const uint8_t b4 = c.cdb[4];
    if (b4 & 0xF0) return true;  // power conditions: nothing to model
    // Both bits load, LoEj alone ejects, Start alone checks for a disc, and neither (stop) does
    // nothing.
    const bool loej = (b4 & 0x02) != 0, start = (b4 & 0x01) != 0;
    if (loej && start) {
        // Closing an empty tray succeeds; the next command that needs the medium reports that
        // there is none.
        if (s.tray_open) {
            s.tray_open = false;
            if (s.disc_in) loaded(c.d);
            return true;
        }
        return medium_present(c);
    }
    if (loej) {
        // disc_in is left alone, so closing the tray again loads the same disc. Spin-up and
        // attention belong to a loaded disc and end here; `loaded` sets them anew.
        s.tray_open = true;
        s.becoming = 0;
        s.attention = false;
        return true;
    }
    if (start) return medium_present(c);
    return true;
}

bool cmd_read_capacity(Ctx& c) {
    if (!medium_ready(c)) return false;
    uint8_t q[8];
    // The address of the last sector, not the number of sectors: with the lead-out at 1000 this is
    // 999.
    put32(q, static_cast<uint32_t>(disc_leadout(c.d->disc) - 1));
    put32(q + 4, kUserSize);
    reply(c, q, 8, 8);
    return true;
}

bool cmd_seek(Ctx& c) {
    if (!medium_ready(c)) return false;
    // There is no head to move; a seek merely checks that the target exists.
    return in_range(c, static_cast<int32_t>(be32(c.cdb + 2)), 1);
}

// --- mode pages

uint32_t page_01(Ctx& c, uint8_t pc, uint8_t* p) {
    const DriveConfig& k = c.d->config;
    std::memset(p, 0, 12);
    // The top bit is PS, which says whether the page can be saved.
    p[0] = static_cast<uint8_t>((k.ps_01 ? 0x80 : 0) | 0x01);
    // Ten bytes follow these two, hence the 12 returned.
    p[1] = 0x0A;
    switch (pc) {
        case 1:  // changeable: the recovery flags and the read retry count
            p[2] = 0xFF;
            p[3] = 0xFF;
            break;
        case 0:
            p[2] = c.d->state.recovery_flags;
            p[3] = c.d->state.retry_count;
            break;
        // The default values: flags 0, as drive_reset sets them, and the configured retry count.
        default: p[3] = k.retry_count; break;
    }
    return 12;
}

uint32_t page_2a(Ctx& c, uint8_t pc, uint8_t* p) {
    const DriveConfig& k = c.d->config;
    std::memset(p, 0, 26);
    p[0] = static_cast<uint8_t>((k.ps_2a ? 0x80 : 0) | 0x2A);
    p[1] = 0x18;
    // With the values requested as a change mask, the zeros after the page header mean that no bit
    // can be altered.
    if (pc == 1) return 26;  // nothing in it can be changed
    std::memcpy(p + 2, k.cap, 6);
    // The speed list runs from fastest to slowest, so its first entry is the maximum.
    uint16_t max = k.speed_count ? k.speeds[0] : 0;
    put16(p + 8, max);
    put16(p + 10, 256);  // volume levels
    put16(p + 12, k.buffer_kb);
    // Only a request for current values shows the speed chosen by SET CD SPEED; the defaults show
    // the maximum.
    put16(p + 14, pc == 0 ? c.d->state.speed : max);
    return 26;
}

bool cmd_mode_sense10(Ctx& c) {
    const bool dbd = (c.cdb[1] & 0x08) != 0;
    // Page control: 0 current, 1 changeable, 2 default and 3 saved values.
    const uint8_t pc = c.cdb[2] >> 6;
    const uint8_t code = c.cdb[2] & 0x3F;
    if (code != 0x01 && code != 0x2A && code != 0x3F)
        return sense(c, SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB);
    if (pc == 3)
        return sense(c, SENSE_ILLEGAL_REQUEST, ASC_SAVING_NOT_SUPPORTED);  // no saved values
    uint8_t q[kMaxReply] = {};
    uint32_t n = 8;
    if (c.d->config.block_descriptors && !dbd) {
        put16(q + 6, 8);
        put16(q + 14, kUserSize);  // block length 2048 in bytes 13-15
        n += 8;
    }
    if (code == 0x01 || code == 0x3F) n += page_01(c, pc, q + n);
    if (code == 0x2A || code == 0x3F) n += page_2a(c, pc, q + n);
    // The length field does not count its own two bytes: both pages without a descriptor make 46
    // bytes and the field says 44. It is set before reply cuts anything, so the caller can learn
    // the full size from a short read.
    put16(q, n - 2);
    reply(c, q, n, be16(c.cdb + 7));
    return true;
}

bool cmd_mode_select10(Ctx& c) {
    const uint32_t len = be16(c.cdb + 7);
    if (c.cdb[1] & 0x01)
        return sense(c, SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB);  // nothing can be saved
    if (len == 0) return true;
    // The list must hold at least its 8-byte header and lie wholly in the caller's buffer.
    if (len < 8 || len > c.length || !c.data)
        return sense(c, SENSE_ILLEGAL_REQUEST, ASC_PARAMETER_LIST_LENGTH);
    const uint8_t* p = c.data;
    const uint32_t bdl = be16(p + 6);
    if (bdl != 0 && bdl != 8)
        return sense(c, SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_PARAMETERS);
    if (8 + bdl > len) return sense(c, SENSE_ILLEGAL_REQUEST, ASC_PARAMETER_LIST_LENGTH);
    // Values are gathered here and stored only after the whole list has been accepted, so a
    // refused list changes nothing.
    bool have01 = false;
    uint8_t flags = 0, retries = 0;
    // Each round checks the 2-byte page header first and then the page body, so nothing is read
    // past `len`. An 8-byte header with one page 01 makes 20 bytes and a single round.
    for (uint32_t at = 8 + bdl; at < len;) {
        if (at + 2 > len) return sense(c, SENSE_ILLEGAL_REQUEST, ASC_PARAMETER_LIST_LENGTH);
        // Drops the PS bit, which a caller may send back just as MODE SENSE returned it.
        const uint8_t code = p[at] & 0x3F;
        const uint32_t plen = p[at + 1];
        if (at + 2 + plen > len) return sense(c, SENSE_ILLEGAL_REQUEST, ASC_PARAMETER_LIST_LENGTH);
        if (code != 0x01 || plen != 0x0A)
            return sense(c, SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_PARAMETERS);
        have01 = true;
        flags = p[at + 2];
        retries = p[at + 3];
        at += 2 + plen;
    }
    if (have01) {
        c.d->state.recovery_flags = flags;
        c.d->state.retry_count = retries;
    }
    return true;
}

bool cmd_set_cd_speed(Ctx& c) {
    const DriveConfig& k = c.d->config;
    if (k.speed_count == 0) return true;
    const uint32_t want = be16(c.cdb + 2);
    // Takes the first, so fastest, speed that does not exceed the request, and the slowest when
    // all of them do. With the default list a request for 8000 gives 7056 (40x) and one for 500
    // gives 706 (4x). This needs the list in descending order.
    uint16_t pick = k.speeds[k.speed_count - 1];
    if (want == 0xFFFF) {
        pick = k.speeds[0];
    } else {
        for (uint32_t i = 0; i < k.speed_count; ++i) {
            if (k.speeds[i] <= want) {
                pick = k.speeds[i];
                break;
            }
        }
    }
    c.d->state.speed = pick;
    return true;
}

// --- READ TOC

void toc_address(uint8_t* p, int32_t lba, bool msf) {
    if (msf) {
        Msf t = lba_to_msf(lba);
        p[0] = 0;
        p[1] = t.m;
        p[2] = t.s;
        p[3] = t.f;
    } else {
        put32(p, static_cast<uint32_t>(lba));
    }
}

// An address of a served TOC in absolute MSF, whatever the LBA: the fields
// take what the arithmetic gives, as in a drive's firmware.
void raw_msf(uint8_t* p, uint32_t lba) {
    const int64_t v = static_cast<int32_t>(lba);
    uint32_t t = lba + kLeadInOffset;  // wraps for LBAs near the top
    // A lead-in address counts down from 100 minutes, which are 450000 frames. A sum of -1 becomes
    // 449999, or 99:59:74.
    if (v + kLeadInOffset < 0 && v + kLeadInOffset + 450000 >= 0)
        t = static_cast<uint32_t>(v + kLeadInOffset + 450000);  // lead-in times, from 99:59:74 down
    p[0] = 0;
    p[1] = static_cast<uint8_t>(t / 4500);
    p[2] = static_cast<uint8_t>(t / 75 % 60);
    p[3] = static_cast<uint8_t>(t % 75);
}

// The configured reply instead of the disc's: header and descriptors as
// given. A starting track above 1 leaves out the descriptors numbered below
// it (the length field then shrinks by as much); bytes after the last whole
// descriptor are served as they are.
bool toc_format0_raw(Ctx& c, bool msf, uint8_t from, uint32_t alloc) {
    const std::vector<uint8_t>& raw = c.d->config.toc_raw;
    // A configured reply shorter than a header is served as it is; the loop below then finds no
    // descriptor.
    const size_t head = raw.size() < 4 ? raw.size() : 4;
    std::vector<uint8_t> q(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(head));
    uint32_t dropped = 0;
    size_t at = 4;
    for (; at + 8 <= raw.size(); at += 8) {
        const uint8_t* e = raw.data() + at;
        if (from > 1 && e[2] < from) {
            ++dropped;
            continue;
        }
        q.insert(q.end(), e, e + 8);
        // The address is the last four bytes of the descriptor just appended. It is converted in
        // the copy, so the configured bytes keep their LBAs.
        if (msf) raw_msf(q.data() + q.size() - 4, be32(e + 4));
    }
    // `at` is now where the first incomplete descriptor begins.
    if (at < raw.size())
        q.insert(q.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.end());
    // Something was dropped, so the reply had a full header. A length of 34 (three tracks and the
    // lead-out) becomes 18 when tracks 1 and 2 are left out.
    if (dropped) put16(q.data(), be16(q.data()) - 8 * dropped);
    reply(c, q.data(), static_cast<uint32_t>(q.size()), alloc);
    return true;
}

bool toc_format0(Ctx& c, bool msf, uint8_t from, uint32_t alloc) {
    if (!c.d->config.toc_raw.empty()) return toc_format0_raw(c, msf, from, alloc);
    const Disc& disc = c.d->disc;
    const uint8_t first = disc.tracks[0].number;
    const uint8_t last = disc.tracks[disc.track_count - 1].number;
    // 0xAA asks for the lead-out alone. 0 is below every track number and so gives the whole
    // table, as 1 does.
    if (from > last && from != 0xAA)
        return sense(c, SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB);
    // Room for the header, 99 tracks and the lead-out.
    uint8_t q[4 + 8 * 100] = {};
    uint32_t n = 4;
    q[2] = first;
    q[3] = last;
    if (from != 0xAA) {
        for (uint32_t i = 0; i < disc.track_count; ++i) {
            const Track& t = disc.tracks[i];
            if (t.number < from) continue;
            // ADR 1 (position data) in the high nibble, the track's CONTROL bits in the low one.
            q[n + 1] = static_cast<uint8_t>(0x10 | t.control);
            q[n + 2] = t.number;
            toc_address(q + n + 4, t.index1, msf);
            n += 8;
        }
    }
    // The lead-out has no track of its own and takes the CONTROL bits of the last track.
    q[n + 1] = static_cast<uint8_t>(0x10 | disc.tracks[disc.track_count - 1].control);
    q[n + 2] = 0xAA;
    toc_address(q + n + 4, disc_leadout(disc), msf);
    n += 8;
    // The length leaves out its own two bytes: three tracks and the lead-out make 36 bytes, and
    // the field says 34.
    put16(q, n - 2);
    reply(c, q, n, alloc);
    return true;
}

bool toc_format1(Ctx& c, bool msf, uint32_t alloc) {
    const Disc& disc = c.d->disc;
    const Session& s = disc.sessions[disc.session_count - 1];
    // Not null: disc_finish took first_track from one of the tracks.
    const Track* t = disc_track(disc, s.first_track);
    uint8_t q[12] = {};
    put16(q, 10);
    q[2] = 1;
    q[3] = disc.session_count;
    q[5] = static_cast<uint8_t>(0x10 | t->control);
    q[6] = t->number;
    toc_address(q + 8, t->index1, msf);
    reply(c, q, sizeof q, alloc);
    return true;
}

void full_entry(uint8_t* p, uint8_t session, uint8_t adr_ctl, uint8_t point, uint8_t pmin,
                uint8_t psec, uint8_t pframe) {
    // Bytes 4 to 7 stay 0 here; just the B0 entry fills them afterwards.
    std::memset(p, 0, 11);
    p[0] = session;
    p[1] = adr_ctl;
    p[3] = point;
    p[8] = pmin;
    p[9] = psec;
    p[10] = pframe;
}

bool toc_format2(Ctx& c, uint8_t from_session, uint32_t alloc) {
    const Disc& disc = c.d->disc;
    // Entries start at the session asked for; 0 and 1 both give all of them.
    if (from_session > disc.session_count)
        return sense(c, SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB);
    std::vector<uint8_t> q(4, 0);
    q[2] = 1;
    q[3] = disc.session_count;
    const uint8_t disc_type = disc_has_mode2(disc) ? 0x20 : 0x00;
    for (uint8_t si = 0; si < disc.session_count; ++si) {
        const uint8_t sn = static_cast<uint8_t>(si + 1);
        if (sn < from_session) continue;
        const Session& s = disc.sessions[si];
        const Track* first = disc_track(disc, s.first_track);
        const Track* last = disc_track(disc, s.last_track);
        uint8_t e[11];
        // Appends whatever `e` holds at the time of the call, so every full_entry needs its own
        // add().
        auto add = [&q, &e]() { q.insert(q.end(), e, e + 11); };
        // The three pointers before a session's tracks: A0 has the first track number and the disc
        // type, A1 the last track number and A2 the lead-out's time.
        full_entry(e, sn, static_cast<uint8_t>(0x10 | first->control), 0xA0, first->number,
                   disc_type, 0);
        add();
        full_entry(e, sn, static_cast<uint8_t>(0x10 | last->control), 0xA1, last->number, 0, 0);
        add();
        Msf lo = lba_to_msf(s.leadout);
        full_entry(e, sn, static_cast<uint8_t>(0x10 | last->control), 0xA2, lo.m, lo.s, lo.f);
        add();
        for (uint8_t n = s.first_track; n <= s.last_track; ++n) {
            const Track* t = disc_track(disc, n);
            Msf a = lba_to_msf(t->index1);
            full_entry(e, sn, static_cast<uint8_t>(0x10 | t->control), n, a.m, a.s, a.f);
            add();
        }
        // Written for each session that has another after it; the last one gets no such entry.
        if (c.d->config.full_toc_b0 && disc.session_count > 1 && sn < disc.session_count) {
            // next possible program area, two mode-5 pointers, last possible lead-out
            Msf next = lba_to_msf(s.leadout + kSessionGap);
            // The next program area begins kSessionGap = 11250 sectors after this lead-out, which
            // is 2 minutes 30 seconds. That time goes into bytes 4 to 6, which full_entry has just
            // cleared, so the order matters.
            full_entry(e, sn, 0x50, 0xB0, 79, 59, 74);
            e[4] = next.m;
            e[5] = next.s;
            e[6] = next.f;
            e[7] = 2;
            add();
            if (sn == 1) {
                full_entry(e, sn, 0x50, 0xC0, 97, 26, 66);  // start of the first lead-in
                add();
            }
        }
    }
    put16(q.data(), static_cast<uint32_t>(q.size() - 2));
    reply(c, q.data(), static_cast<uint32_t>(q.size()), alloc);
    return true;
}

bool toc_format5(Ctx& c, uint32_t alloc) {
    // Configured packs take the place of the disc's own. With neither, the reply is a bare 4-byte
    // header whose length field says 2, or an error if so configured.
    const std::vector<uint8_t>& packs =
        c.d->config.cdtext_packs.empty() ? c.d->disc.cdtext : c.d->config.cdtext_packs;
    if (packs.empty() && c.d->config.cdtext_error)
        return sense(c, SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB);
    std::vector<uint8_t> q(4, 0);
    q.insert(q.end(), packs.begin(), packs.end());
    put16(q.data(), static_cast<uint32_t>(q.size() - 2));
    reply(c, q.data(), static_cast<uint32_t>(q.size()), alloc);
    return true;
}

bool cmd_read_toc(Ctx& c) {
    if (!medium_ready(c)) return false;
    const bool msf = (c.cdb[1] & 0x02) != 0;
    uint8_t format = c.cdb[2] & 0x0F;
    // This field is 2 bits wide, so formats above 3 can be asked for only in byte 2.
    if (format == 0) format = c.cdb[9] >> 6;  // the older place of the format
    const uint32_t alloc = be16(c.cdb + 7);
    switch (format) {
        // Byte 6 is the starting track for format 0 and the starting session for format 2. Format
        // 2 gives times whatever the MSF bit says.
        case 0: return toc_format0(c, msf, c.cdb[6], alloc);
        case 1: return toc_format1(c, msf, alloc);
        case 2: return toc_format2(c, c.cdb[6], alloc);
        case 5: return toc_format5(c, alloc);
        default: return sense(c, SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB);
    }
}

// --- sector reads

uint8_t header_mode(SectorKind kind) {
    switch (kind) {
        case SectorKind::Mode1: return 1;
        case SectorKind::Mode2Formless:
        case SectorKind::Mode2Form1:
        case SectorKind::Mode2Form2: return 2;
        default: return 0;
    }
}

bool cmd_read_header(Ctx& c) {
    if (!medium_ready(c)) return false;
    const int32_t lba = static_cast<int32_t>(be32(c.cdb + 2));
    if (!in_range(c, lba, 1)) return false;
    bool stop;
    RangeHit hit = range_faults(c, lba, 1, &stop);
    // The fault has already filled in the result; whether that is a failure shows in the status.
    if (stop) return c.r->status == kStatusGood;
    if (hit.rule) return range_sense(c, hit, 0);
    uint8_t raw[kRawSize];
    const uint8_t* sector;
    SectorKind kind;
    if (!read_sector(c, lba, raw, &sector, &kind)) return false;
    // Audio sectors have no header to report.
    if (kind == SectorKind::Audio)
        return sense(c, SENSE_ILLEGAL_REQUEST, ASC_ILLEGAL_MODE_FOR_TRACK, true,
                     static_cast<uint32_t>(lba));
    uint8_t q[8] = {};
    q[0] = header_mode(kind);
    toc_address(q + 4, lba, (c.cdb[1] & 0x02) != 0);
    reply(c, q, sizeof q, be16(c.cdb + 7));
    return true;
}

bool kind_matches(uint8_t expected, SectorKind kind) {
    switch (expected) {
        case READ_CD_TYPE_ANY: return true;
        case READ_CD_TYPE_CDDA: return kind == SectorKind::Audio;
        case READ_CD_TYPE_MODE1: return kind == SectorKind::Mode1;
        // Means formless mode 2 alone; sectors of form 1 or form 2 match only their own types.
        case READ_CD_TYPE_MODE2: return kind == SectorKind::Mode2Formless;
        case READ_CD_TYPE_MODE2_FORM1: return kind == SectorKind::Mode2Form1;
        case READ_CD_TYPE_MODE2_FORM2: return kind == SectorKind::Mode2Form2;
        default: return false;
    }
}

// The bytes of a sector a flaky read altered, which its C2 error flags (when
// the rule sets them) point at.
struct Damage {
    // Byte positions in the raw sector, whichever fields the command asked for.
    uint32_t first, count;
    bool flagged;
};

constexpr uint32_t kFlakyBytes = 64;

// The EDC follows the user data: 16 + 2048 for mode 1, 24 + 2048 for form 1 and 24 + 2324 for form
// 2. 0 stands for kinds that have none, which a bad-EDC rule leaves as they are.
uint32_t edc_offset(SectorKind kind) {
    switch (kind) {
        case SectorKind::Mode1: return 2064;
        case SectorKind::Mode2Form1: return 2072;
        case SectorKind::Mode2Form2: return 2348;
        default: return 0;
    }
}

// A flaky or bad-EDC rule covers this READ CD of `lba`: its sector must be
// the drive's own copy before damage_sector alters it.
bool may_damage(Ctx& c, int32_t lba) {
    // Must test the same conditions as damage_sector, but counts nothing. Were it to miss a rule,
    // damage_sector would alter `raw` while the caller went on serving the undamaged sector.
    for (const FaultRule& f : c.d->config.faults)
        if (alters_sectors(f) && (f.opcode < 0 || f.opcode == c.cdb[0]) && lba >= f.lba_first &&
            lba <= f.lba_last)
            return true;
    return false;
}

// The flaky and bad-EDC rules of a READ CD for the sector at `lba`. A flaky
// read scrambles 64 bytes (samples, or user data so that the EDC no longer
// fits) with bytes drawn anew for every read, so two altered reads differ.
Damage damage_sector(Ctx& c, int32_t lba, SectorKind kind, uint8_t* raw) {
    Drive* d = c.d;
    Damage dmg{0, 0, false};
    for (size_t i = 0; i < d->config.faults.size(); ++i) {
        const FaultRule& f = d->config.faults[i];
        if (!alters_sectors(f) || (f.opcode >= 0 && f.opcode != c.cdb[0])) continue;
        if (lba < f.lba_first || lba > f.lba_last) continue;
        if (f.action == FaultAction::BadEdc) {
            const uint32_t at = edc_offset(kind);
            // One inverted byte is enough for the EDC to disagree with the data.
            if (at) raw[at] ^= 0xFF;
            continue;
        }
        // Counted per rule and LBA: with `flaky` at 2 the first two reads of a sector are altered
        // and the third comes through intact.
        const uint32_t ordinal = ++d->state.flaky_reads[std::make_pair(i, lba)];
        if (ordinal > f.flaky) continue;
        const uint32_t at = kind == SectorKind::Audio ? 1003 : user_data_offset(kind) + 100;
        uint32_t seed = pattern_seed(lba) ^ (ordinal * 0x9E3779B9u);
        if (seed == 0) seed = 1;
        for (uint32_t b = 0; b < kFlakyBytes; ++b) {
            uint8_t x = static_cast<uint8_t>(pattern_next(&seed));
            // XOR with 0 would leave the byte as it was, so a drawn 0 is replaced and each of the
            // 64 bytes really changes.
            raw[at + b] ^= x ? x : 0x5A;
        }
        // Several flaky rules hit the same bytes of a sector, so one range describes them all; a
        // single one that sets C2 flags is enough to have it flagged.
        dmg = Damage{at, kFlakyBytes, dmg.flagged || f.flaky_c2};
    }
    return dmg;
}

// The fields of byte 9 of READ CD for one sector; returns the byte count.
// Error field 01b adds the 294 bytes of C2 error pointers, one bit per byte
// of the 2352 (most significant bit first); 10b adds after them the block
// error byte (the OR of the 294) and a pad byte. Without `out`, only counts.
uint32_t read_cd_fields(const uint8_t* raw, SectorKind kind, uint8_t flags, const Damage& dmg,
                        uint8_t* out) {
    uint32_t n = 0;
    // Fields are laid down in the order they have in the sector, without gaps for those not asked
    // for.
    auto put = [&](uint32_t from, uint32_t count) {
        if (out) std::memcpy(out + n, raw + from, count);
        n += count;
    };
    if (kind == SectorKind::Audio) {
        // An audio sector has no separate fields: asking for any of them yields all 2352 bytes.
        if (flags & READ_CD_RAW_FIELDS) put(0, kRawSize);
    } else {
        const bool mode2_forms = kind == SectorKind::Mode2Form1 || kind == SectorKind::Mode2Form2;
        const uint8_t headers = (flags >> READ_CD_HEADER_SHIFT) & READ_CD_HEADER_MASK;
        if (flags & READ_CD_SYNC) put(0, 12);
        if (headers & READ_CD_HEADER_ONLY) put(12, 4);
        if ((headers & READ_CD_SUBHEADER_ONLY) && mode2_forms) put(16, 8);
        if (flags & READ_CD_USER_DATA) put(user_data_offset(kind), user_data_size(kind));
        if (flags & READ_CD_EDC_ECC) {
            // In each case the bytes up to the end of the sector, such as 2064 + 288 = 2352.
            // Formless mode 2 has none.
            if (kind == SectorKind::Mode1) put(2064, 288);
            else if (kind == SectorKind::Mode2Form1) put(2072, 280);
            else if (kind == SectorKind::Mode2Form2) put(2348, 4);
        }
    }
    const uint8_t c2 = (flags >> READ_CD_C2_SHIFT) & READ_CD_C2_MASK;
    // The count must agree with what the second call writes, since the caller checks its buffer
    // against it.
    if (c2 != READ_CD_C2_NONE && !out) return n + (c2 == READ_CD_C2_POINTERS ? 294 : 296);
    if (c2 != READ_CD_C2_NONE) {
        uint8_t* bits = out + n;
        std::memset(bits, 0, c2 == 1 ? 294 : 296);
        if (dmg.flagged) {
            // Byte 1003 sets bit 0x10 of pointer byte 125, as 1003 is 125 * 8 + 3.
            for (uint32_t b = dmg.first; b < dmg.first + dmg.count; ++b)
                bits[b / 8] = static_cast<uint8_t>(bits[b / 8] | (0x80 >> (b % 8)));
        }
        if (c2 == READ_CD_C2_AND_BLOCK) {
            for (uint32_t b = 0; b < 294; ++b)
                bits[294] = static_cast<uint8_t>(bits[294] | bits[b]);
        }
        n += c2 == READ_CD_C2_POINTERS ? 294 : 296;
    }
    return n;
}

// Whether this read of `lba`'s Q frame is one with a bad CRC.
bool q_crc_bad(Ctx& c, int32_t lba) {
    // The first range that holds the LBA decides, even if a later one covers it too.
    for (const QCrcError& e : c.d->config.q_crc_errors) {
        if (lba < e.first || lba > e.last) continue;
        if (e.times == 0) return true;
        uint32_t& served = c.d->state.q_reads[lba];
        // With `times` at 2 the first two deliveries of this frame are bad and later ones good.
        // Each call counts, so ask only for a frame that is really handed over.
        return served++ < e.times;
    }
    return false;
}

bool cmd_read_cd(Ctx& c) {
    if (!medium_ready(c)) return false;
    const uint8_t expected = (c.cdb[1] >> READ_CD_TYPE_SHIFT) & READ_CD_TYPE_MASK;
    const int32_t lba = static_cast<int32_t>(be32(c.cdb + 2));
    const uint32_t count = be24(c.cdb + 6);
    const uint8_t flags = c.cdb[9];
    const uint8_t c2 = (flags >> READ_CD_C2_SHIFT) & READ_CD_C2_MASK;
    const uint8_t sub = c.cdb[10] & READ_CD_SUBCHANNEL_MASK;
    if (expected > READ_CD_TYPE_MODE2_FORM2 || c2 > READ_CD_C2_AND_BLOCK ||
        (sub != READ_CD_SUBCHANNEL_NONE && sub != READ_CD_SUBCHANNEL_Q) ||
        (sub == READ_CD_SUBCHANNEL_Q && !c.d->config.q_subchannel))
        return sense(c, SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB);
    // sync needs the header; error correction bytes need the user data
    if (((flags & READ_CD_SYNC) && !(flags & READ_CD_HEADER)) ||
        ((flags & READ_CD_EDC_ECC) && !(flags & READ_CD_USER_DATA)))
        return sense(c, SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB);
    // C2 error pointers only from a drive whose capabilities page has them
    if (c2 != READ_CD_C2_NONE && !(c.d->config.cap[3] & 0x10))
        return sense(c, SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB);
    // Placed after the field checks and before the range check: an invalid CDB fails even for 0
    // sectors, a strange address does not.
    if (count == 0) return true;
    if (!in_range(c, lba, count)) return false;
    bool stop;
    RangeHit hit = range_faults(c, lba, count, &stop);
    if (stop) return c.r->status == kStatusGood;
    // Each sector is copied once, from where the disc holds it into the
    // caller's buffer; only a shifted or damaged one is made in `raw` first.
    uint8_t raw[kRawSize];
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t at = lba + static_cast<int32_t>(i);
        // The sectors before the faulty one are already in the buffer and are reported with the
        // error.
        if (hit.rule && at == hit.lba) return range_sense(c, hit, n);
        const uint8_t* sector;
        SectorKind kind;
        if (!read_sector(c, at, raw, &sector, &kind)) {
            c.r->transferred = n;
            return false;
        }
        const bool audio = kind == SectorKind::Audio;
        // Refuses a sector of a kind not asked for, audio on a drive that cannot read it with this
        // command, and audio when type "any" is combined with user data as the one field.
        if (!kind_matches(expected, kind) || (audio && !c.d->config.read_cd_audio) ||
            (audio && expected == READ_CD_TYPE_ANY &&
             (flags & READ_CD_RAW_FIELDS) == READ_CD_USER_DATA)) {
            sense(c, SENSE_ILLEGAL_REQUEST, ASC_ILLEGAL_MODE_FOR_TRACK, true,
                  static_cast<uint32_t>(at));
            c.r->transferred = n;
            return false;
        }
        // Applies to audio only. read_sector has already checked `at` itself, so the shift can
        // fail just because of a neighbouring sector.
        if (audio && c.d->config.read_offset != 0) {
            if (!shifted_audio(c, at, raw)) {
                c.r->transferred = n;
                return false;
            }
            sector = raw;
        }
        // Success with nothing delivered: transferred is not set here and stays 0.
        if (!audio && flags == READ_CD_USER_DATA && c.d->config.read_cd_user_nodata) return true;
        // The sector may lie in the disc's read-ahead, which later reads use again; damage must go
        // into a copy.
        if (sector != raw && may_damage(c, at)) {
            std::memcpy(raw, sector, kRawSize);
            sector = raw;
        }
        // A read of the Q frame alone delivers none of the sector: it is no
        // read a flaky rule counts.
        const Damage dmg =
            flags & READ_CD_RAW_FIELDS ? damage_sector(c, at, kind, raw) : Damage{0, 0, false};
        // Counted before anything is written, so that a sector that does not fit is left out
        // whole.
        const uint32_t fieldBytes = read_cd_fields(sector, kind, flags, dmg, nullptr);
        // The formatted Q sub-channel follows the sector's fields.
        const uint32_t m = fieldBytes + (sub == 2 ? kQFrameSize : 0);
        if (n + m > c.length) break;  // the buffer is full
        if (c.data) {
            read_cd_fields(sector, kind, flags, dmg, c.data + n);
            // q_crc_bad is called here, behind the size check, so that it counts only frames that
            // are delivered.
            if (sub == 2) q_frame(c.d->disc, at, q_crc_bad(c, at), c.data + n + fieldBytes);
        }
        n += m;
    }
    c.r->transferred = n;
    return true;
}

bool cmd_read_user(Ctx& c, uint32_t count) {
    if (!medium_ready(c)) return false;
    const int32_t lba = static_cast<int32_t>(be32(c.cdb + 2));
    if (count == 0) return true;
    if (!in_range(c, lba, count)) return false;
    bool stop;
    RangeHit hit = range_faults(c, lba, count, &stop);
    if (stop) return c.r->status == kStatusGood;
    // Comes after the fault rules, so those are still counted and may still fail the command.
    if (c.d->config.read10_nodata) return true;
    uint8_t raw[kRawSize];
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t at = lba + static_cast<int32_t>(i);
        if (hit.rule && at == hit.lba) return range_sense(c, hit, n);
        const uint8_t* sector;
        SectorKind kind;
        if (!read_sector(c, at, raw, &sector, &kind)) {
            c.r->transferred = n;
            return false;
        }
        // Only these two kinds have exactly 2048 bytes of user data.
        if (kind != SectorKind::Mode1 && kind != SectorKind::Mode2Form1) {
            sense(c, SENSE_ILLEGAL_REQUEST, ASC_ILLEGAL_MODE_FOR_TRACK, true,
                  static_cast<uint32_t>(at));
            c.r->transferred = n;
            return false;
        }
        // Whole sectors only, and no error: a buffer of 5000 bytes receives two sectors, 4096
        // bytes.
        if (n + kUserSize > c.length) break;
        if (c.data) std::memcpy(c.data + n, sector + user_data_offset(kind), kUserSize);
        n += kUserSize;
    }
    c.r->transferred = n;
    return true;
}

// Used for the length check alone. Any other opcode skips that check and ends in run's default
// case as an invalid opcode.
bool implemented(uint8_t op) {
    switch (op) {
        case OP_TEST_UNIT_READY:
        case OP_REZERO_UNIT:
        case OP_REQUEST_SENSE:
        case OP_INQUIRY:
        case OP_START_STOP_UNIT:
        case OP_PREVENT_ALLOW:
        case OP_READ_CAPACITY:
        case OP_READ10:
        case OP_SEEK10:
        case OP_READ_TOC:
        case OP_READ_HEADER:
        case OP_MODE_SELECT10:
        case OP_MODE_SENSE10:
        case OP_READ12:
        case OP_SET_CD_SPEED:
        case OP_READ_CD: return true;
        default: return false;
    }
}

// The length of the opcode's group: 6 bytes for group 0, 10 for groups 1
// and 2, 12 for group 5 (the groups of the commands above).
uint32_t cdb_size(uint8_t op) { return op < 0x20 ? 6 : op < 0x60 ? 10 : 12; }

// The order of the steps decides which error is reported when several apply. The handlers' return
// values are ignored here, as c.r already holds the outcome.
void run(Ctx& c, uint32_t cdb_length) {
    Drive* d = c.d;
    const uint8_t* cdb = c.cdb;
    // Must come first: entry_faults already reads cdb[0].
    if (cdb_length == 0) {
        sense(c, SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB);
        return;
    }
    // Before the opcode and length checks, so a rule can also answer for commands the drive does
    // not know.
    if (entry_faults(c)) return;
    const uint8_t op = cdb[0];
    if (d->config.unsupported[op]) {
        sense(c, SENSE_ILLEGAL_REQUEST, ASC_INVALID_OPCODE);
        return;
    }
    // The opcode's group fixes the CDB length. A command of another length
    // is refused before it does anything (no field of it is read past what
    // was sent).
    if (implemented(op) && cdb_length != cdb_size(op)) {
        sense(c, SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB);
        return;
    }
    DriveState& s = d->state;
    // Reported once, in place of the command that meets it; INQUIRY and REQUEST SENSE pass without
    // clearing it. With two spin-up steps and an attention, four TEST UNIT READY give becoming
    // ready twice, then unit attention, then good status.
    if (op != OP_INQUIRY && op != OP_REQUEST_SENSE && s.attention && s.becoming == 0 && s.disc_in &&
        !s.tray_open) {
        s.attention = false;
        sense(c, SENSE_UNIT_ATTENTION, ASC_MEDIUM_MAY_HAVE_CHANGED);
        return;
    }
    switch (op) {
        case OP_TEST_UNIT_READY:
        case OP_REZERO_UNIT: medium_ready(c); break;
        case OP_REQUEST_SENSE: cmd_request_sense(c); break;
        case OP_INQUIRY: cmd_inquiry(c); break;
        case OP_START_STOP_UNIT: cmd_start_stop(c); break;
        // Accepted, but no lock is kept: an eject works afterwards as before.
        case OP_PREVENT_ALLOW: break;
        case OP_READ_CAPACITY: cmd_read_capacity(c); break;
        case OP_READ10: cmd_read_user(c, be16(cdb + 7)); break;
        case OP_READ12: cmd_read_user(c, be32(cdb + 6)); break;
        case OP_SEEK10: cmd_seek(c); break;
        case OP_READ_TOC: cmd_read_toc(c); break;
        case OP_READ_HEADER: cmd_read_header(c); break;
        case OP_MODE_SELECT10: cmd_mode_select10(c); break;
        case OP_MODE_SENSE10: cmd_mode_sense10(c); break;
        case OP_SET_CD_SPEED: cmd_set_cd_speed(c); break;
        case OP_READ_CD: cmd_read_cd(c); break;
        default: sense(c, SENSE_ILLEGAL_REQUEST, ASC_INVALID_OPCODE); break;
    }
}

// Asks whether such a rule exists at all, since whether it applies to this command is not known
// until run has counted it.
bool has_short_rule(const DriveConfig& k) {
    for (const FaultRule& f : k.faults)
        if (f.action == FaultAction::Short) return true;
    return false;
}

constexpr uint32_t kJunkSeed = 0x2545F491;

// Arbitrary bytes, new for every command: what a failing controller leaves
// in the buffer.
void scribble(DriveState* s, uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n; i += 4) {
        // The generator's state stays in DriveState, so the next command gets other bytes;
        // drive_reset starts the sequence again.
        const uint32_t x = pattern_next(&s->junk);
        // Each draw supplies four bytes, lowest first; the last one is cut off at `n`.
        for (uint32_t b = 0; b < 4 && i + b < n; ++b) p[i + b] = static_cast<uint8_t>(x >> (8 * b));
    }
}

}  // namespace

uint16_t speed_kbps(uint32_t x) {
    // x * 176.4 rounded, in integers: (x * 1764 + 5) / 10
    uint32_t v = (x * 1764 + 5) / 10;
    // For 48x the value is 84677 / 10 = 8467. The cap keeps 0xFFFF free, which SET CD SPEED takes
    // as a request for the maximum.
    return static_cast<uint16_t>(v > 0xFFFE ? 0xFFFE : v);
}

void drive_config_defaults(DriveConfig* config) {
    std::memset(config->vendor, 0, sizeof config->vendor);
    std::memset(config->product, 0, sizeof config->product);
    std::memset(config->revision, 0, sizeof config->revision);
    // Copied without a terminator; the zeros set above provide it, and cmd_inquiry measures the
    // strings with strlen.
    std::memcpy(config->vendor, "VDRIVE", 6);
    std::memcpy(config->product, "VIRTUAL CD-ROM", 14);
    std::memcpy(config->revision, "1.00", 4);
    config->device_type = 0x05;
    config->tray = Tray::Closed;
    config->becoming_ready = 0;
    config->unit_attention = false;
    // Must run from fastest to slowest, as cmd_set_cd_speed and page_2a expect.
    const uint8_t xs[] = {48, 40, 32, 24, 16, 8, 4};
    config->speed_count = 0;
    for (uint8_t x : xs) config->speeds[config->speed_count++] = speed_kbps(x);
    config->buffer_kb = 2048;
    // reads CD-R, CD-RW, method 2; no writing; multi-session, mode 2 forms,
    // audio play; CD-DA commands, accurate stream, R-W, C2, ISRC, UPC; tray
    // with eject and lock; separate volume and mute
    const uint8_t cap[6] = {0x07, 0x00, 0x71, 0x7F, 0x29, 0x03};
    // Byte 3 contains 0x10, the bit without which cmd_read_cd refuses C2 error pointers.
    std::memcpy(config->cap, cap, 6);
    config->ps_01 = true;
    config->ps_2a = false;
    config->block_descriptors = false;
    config->retry_count = 16;
    std::memset(config->unsupported, 0, sizeof config->unsupported);
    config->read_cd_audio = true;
    config->q_subchannel = true;
    config->q_crc_errors.clear();
    config->read10_nodata = false;
    config->read_cd_user_nodata = false;
    config->cdtext_error = false;
    config->full_toc_b0 = true;
    config->junk_seed = kJunkSeed;
    config->transfer_mod512 = false;
    config->read_offset = 0;
    config->overread = false;
    config->toc_raw.clear();
    config->cdtext_packs.clear();
    config->faults.clear();
}

// Call it after the configuration is complete: speed, retry count, junk seed and the number of
// fault counters are taken from it here.
void drive_reset(Drive* d) {
    DriveState& s = d->state;
    const Tray t = d->config.tray;
    s.tray_open = t == Tray::Open || t == Tray::OpenEmpty;
    s.disc_in = d->has_disc && (t == Tray::Closed || t == Tray::Open);
    s.becoming = 0;
    s.attention = false;
    // A disc under an open tray waits; closing the tray with START STOP UNIT loads it then.
    if (s.disc_in && !s.tray_open) loaded(d);
    s.speed = d->config.speed_count ? d->config.speeds[0] : 0;
    s.recovery_flags = 0;
    s.retry_count = d->config.retry_count;
    // Starts with the sense data make_sense would give for "no sense", so that a REQUEST SENSE
    // before any failure gets a well-formed answer.
    std::memset(s.sense, 0, sizeof s.sense);
    s.sense[0] = 0x70;
    s.sense[7] = 10;
    s.fault_seen.assign(d->config.faults.size(), 0);
    s.flaky_reads.clear();
    s.junk = d->config.junk_seed;
    s.q_reads.clear();
}

// The tray stays as it is. If it is open, spin-up and attention begin when it is closed.
void drive_insert(Drive* d) {
    d->has_disc = true;
    d->state.disc_in = true;
    if (!d->state.tray_open) loaded(d);
}

// 0x15 is MODE SELECT(6). It is not carried out, but its buffer belongs to the caller's outgoing
// data and must not be overwritten either.
bool is_data_out(uint8_t opcode) { return opcode == OP_MODE_SELECT10 || opcode == 0x15; }

void drive_execute(Drive* d, const uint8_t* cdb, uint32_t cdb_length, uint8_t* data,
                   uint32_t length, CommandResult* r) {
    std::memset(r, 0, sizeof *r);
    r->aspi = AspiEffect::None;
    // The rules may have changed in number since the last reset. rule_applies indexes the counters
    // without a check, so they are sized to match and start at 0.
    if (d->state.fault_seen.size() != d->config.faults.size())
        d->state.fault_seen.assign(d->config.faults.size(), 0);
    // cdb_length is tested before cdb[0] is read.
    const bool data_in = data && length && cdb_length && !is_data_out(cdb[0]);
    // A transfer that may be cut short is made into a buffer of its own, so
    // that the caller's bytes past the cut stay as they were.
    const bool may_cut = data_in && (d->config.transfer_mod512 || has_short_rule(d->config));
    std::vector<uint8_t> whole;
    if (may_cut) whole.resize(length);
    // From here on the handlers cannot tell whether they write into the caller's memory or into
    // `whole`.
    Ctx c{d, cdb, may_cut ? whole.data() : data, length, r, kNoCut, false};
    run(c, cdb_length);
    if (may_cut) {
        // Only the remainder arrives: a buffer of 2352 bytes receives 304, as 2352 is 4 * 512 +
        // 304. Lengths divisible by 512 are not affected.
        if (d->config.transfer_mod512 && length % 512 && length % 512 < c.cut) c.cut = length % 512;
        if (r->transferred > c.cut) r->transferred = c.cut;
        std::memcpy(data, whole.data(), r->transferred);
    }
    // Last of all, so that it also covers what was just copied. The buffer is filled over its full
    // length although 0 bytes are reported; data going out to the drive is left alone.
    if (c.junk && data_in) {
        scribble(&d->state, data, length);
        r->transferred = 0;
    }
}

}  // namespace vd
