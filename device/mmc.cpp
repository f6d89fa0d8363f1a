#include "device/mmc.h"

#include "conlib/text.h"
#include "device/abort_flags.h"
#include "device/drive.h"
#include "device/scsi_codes.h"

namespace {

constexpr uint8_t OP_TEST_UNIT_READY = 0x00;
constexpr uint8_t OP_REZERO_UNIT = 0x01;
constexpr uint8_t OP_INQUIRY = 0x12;
constexpr uint8_t OP_START_STOP_UNIT = 0x1B;
constexpr uint8_t OP_READ10 = 0x28;
constexpr uint8_t OP_READ_TOC = 0x43;
constexpr uint8_t OP_READ_HEADER = 0x44;
constexpr uint8_t OP_MODE_SENSE10 = 0x5A;
constexpr uint8_t OP_SET_CD_SPEED = 0xBB;
constexpr uint8_t OP_READ_CD = 0xBE;

constexpr uint8_t TOC_FORMAT_SESSIONS = 0x01;
constexpr uint8_t TOC_FORMAT_FULL = 0x02;
constexpr uint8_t TOC_FORMAT_CD_TEXT = 0x05;
constexpr uint8_t TOC_MSF = 0x02;
constexpr uint8_t TOC_LEAD_OUT = 0xAA;

constexpr uint32_t CD_TEXT_HEADER = 4;
constexpr uint32_t CD_TEXT_PACK = 18;

// The single-speed rate as the drive's firmware tables and the original
// conversion hold it: single precision, 176.399993896484375.
constexpr float kSingleSpeed = 176.4f;

constexpr uint32_t REZERO_PAUSE_MS = 100;
constexpr uint32_t LOAD_PAUSE_MS = 1500;
constexpr uint32_t POLL_PAUSE_MS = 500;
constexpr uint32_t READY_POLLS = 30;
constexpr uint32_t RESTART_POLLS = 31;

void PutBe16(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

void PutBe32(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

uint32_t Be16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }

bool SenseIs(const Status& status, uint8_t key, AdditionalSense code) {
    return status.senseKey == key && AdditionalSense{status.asc, status.ascq} == code;
}

bool StartStopUnit(Drive& drive, uint8_t byte4) {
    uint8_t* cdb = drive.NewCdb(6);
    cdb[0] = OP_START_STOP_UNIT;
    cdb[4] = byte4;
    return drive.Send(nullptr, 0);
}

// Nearest integer, halves to even. Done by hand on the float value, so the
// integer step does not depend on the FPU's rounding mode; floor and the
// subtraction are exact for these magnitudes.
uint32_t RoundHalfEven(float value) {
    if (!(value > 0.0f)) return 0;
    if (value >= 4294967040.0f) return 0xFFFFFFFFu;
    uint32_t whole = static_cast<uint32_t>(value);  // truncation = floor here
    float fraction = value - static_cast<float>(whole);
    if (fraction > 0.5f || (fraction == 0.5f && (whole & 1))) ++whole;
    return whole;
}

}  // namespace

// The product and the quotient are rounded to single precision (the volatile
// stores force that even where the FPU computes in extended precision), in
// the round-to-nearest mode the ripper sets at start-up.
uint32_t SpeedToKbps(uint32_t speed) {
    volatile float product = static_cast<float>(speed) * kSingleSpeed;
    return RoundHalfEven(product);
}

uint32_t KbpsToSpeed(uint32_t kbps) {
    volatile float quotient = static_cast<float>(kbps) / kSingleSpeed;
    return RoundHalfEven(quotient);
}

bool TestUnitReady(Drive& drive) {
    uint8_t* cdb = drive.NewCdb(6);
    cdb[0] = OP_TEST_UNIT_READY;
    return drive.Send(nullptr, 0);
}

bool RezeroUnit(Drive& drive) {
    uint8_t* cdb = drive.NewCdb(6);
    cdb[0] = OP_REZERO_UNIT;
    bool ok = drive.Send(nullptr, 0);
    drive.Sleep(REZERO_PAUSE_MS);
    return ok;
}

bool LoadMedium(Drive& drive) { return StartStopUnit(drive, 0x03); }

bool Inquiry(Drive& drive) {
    mem_zero(INQUIRY_LENGTH, drive.Data());
    uint8_t* cdb = drive.NewCdb(6);
    cdb[0] = OP_INQUIRY;
    cdb[4] = INQUIRY_LENGTH;
    bool ok = drive.Send(drive.Data(), INQUIRY_LENGTH);
    // Vendor, product and revision read as one terminated text.
    drive.Data()[INQUIRY_LENGTH] = 0;
    return ok;
}

uint32_t ModePageBytes(const uint8_t* page, const uint8_t* buffer, uint16_t allocation) {
    if (!page || page < buffer || page >= buffer + allocation) return 0;
    return static_cast<uint32_t>(buffer + allocation - page);
}

uint8_t* ModeSense10(Drive& drive, uint8_t pageCode, uint8_t* buffer, uint16_t allocation) {
    // Zeroed, so that what the drive did not transfer cannot pass for a page.
    mem_zero(allocation, buffer);
    uint8_t* cdb = drive.NewCdb(10);
    cdb[0] = OP_MODE_SENSE10;
    cdb[2] = pageCode & 0x3F;  // current values
    PutBe16(cdb + 7, allocation);
    if (!drive.Send(buffer, allocation)) return nullptr;
    if (allocation < 8) return nullptr;
    uint32_t dataLength = Be16(buffer);
    uint32_t descriptors = Be16(buffer + 6);
    if (dataLength <= descriptors + 6) return nullptr;
    // The drive's lengths are not trusted: the page code and page length
    // must lie within what was asked for.
    uint32_t offset = 8 + descriptors;
    if (offset + 2 > allocation) return nullptr;
    uint8_t* page = buffer + offset;
    if ((page[0] & 0x3F) != pageCode || page[1] == 0) return nullptr;
    return page;
}

bool ModeSelect10(Drive& drive, uint8_t* buffer, uint16_t length) {
    uint8_t* cdb = drive.NewCdb(10);
    cdb[0] = OPCODE_MODE_SELECT10;
    cdb[1] = 0x10;  // PF
    PutBe16(cdb + 7, length);
    return drive.Send(buffer, length);
}

uint8_t ReadTocMsf(Drive& drive, uint8_t* buffer) {
    mem_zero(TOC_REPLY_SIZE, buffer);
    uint8_t* cdb = drive.NewCdb(10);
    cdb[0] = OP_READ_TOC;
    cdb[1] = TOC_MSF;
    PutBe16(cdb + 7, TOC_REPLY_SIZE);
    if (!drive.Send(buffer, TOC_REPLY_SIZE)) return 0;
    uint8_t first = buffer[2];
    uint8_t last = buffer[3];
    if (last == 0) return 0;
    uint8_t count = static_cast<uint8_t>(last - first + 1);  // wraps when last < first
    if (count > 99) return 0;
    uint8_t audioOnly = 1;
    const uint8_t* descriptor = buffer + 4;
    for (uint8_t i = 0; i < count; ++i, descriptor += 8) {
        if (descriptor[1] & 0x04) audioOnly = 0;
    }
    if (descriptor[2] != TOC_LEAD_OUT) return 0;
    buffer[4] = audioOnly;
    return count;
}

bool ReadSessionInfo(Drive& drive, uint8_t* buffer) {
    mem_zero(SESSION_INFO_SIZE, buffer);
    uint8_t* cdb = drive.NewCdb(10);
    cdb[0] = OP_READ_TOC;
    cdb[2] = TOC_FORMAT_SESSIONS;
    PutBe16(cdb + 7, SESSION_INFO_SIZE);
    return drive.Send(buffer, SESSION_INFO_SIZE);
}

bool ReadFullToc(Drive& drive, uint8_t* buffer) {
    mem_zero(FULL_TOC_SIZE, buffer);
    uint8_t* cdb = drive.NewCdb(10);
    cdb[0] = OP_READ_TOC;
    cdb[2] = TOC_FORMAT_FULL;
    PutBe16(cdb + 7, FULL_TOC_SIZE);
    return drive.Send(buffer, FULL_TOC_SIZE);
}

uint8_t* ReadCdText(Drive& drive, int32_t* count) {
    mem_zero(24, drive.Data());
    uint8_t* cdb = drive.NewCdb(10);
    cdb[0] = OP_READ_TOC;
    cdb[2] = TOC_FORMAT_CD_TEXT;
    PutBe16(cdb + 7, CD_TEXT_ALLOCATION);
    if (!drive.Send(drive.Data(), CD_TEXT_ALLOCATION)) {
        *count = -1;
        return nullptr;
    }
    uint32_t length = Be16(drive.Data());
    // A length beyond what arrived would send the parser into the bytes an
    // earlier command left (the transport's count, where it has one).
    const uint32_t moved = drive.LastStatus().transferred;
    const uint32_t room = moved > CD_TEXT_HEADER ? moved - CD_TEXT_HEADER : 0;
    uint32_t bytes = length > 2 ? length - 2 : 0;
    if (bytes > room) bytes = room;
    if (bytes < 2 * CD_TEXT_PACK) {
        *count = 0;
        return nullptr;
    }
    *count = static_cast<int32_t>(bytes);
    return drive.Data() + CD_TEXT_HEADER;
}

bool ReadHeader(Drive& drive, uint32_t lba) {
    mem_zero(8, drive.Data());
    uint8_t* cdb = drive.NewCdb(10);
    cdb[0] = OP_READ_HEADER;
    PutBe32(cdb + 2, lba);
    PutBe16(cdb + 7, 8);
    return drive.Send(drive.Data(), 8);
}

bool SetCdSpeed(Drive& drive, uint16_t speed) {
    uint32_t kbps = speed == SPEED_MAX ? SPEED_MAX : SpeedToKbps(speed);
    uint8_t* cdb = drive.NewCdb(12);
    cdb[0] = OP_SET_CD_SPEED;
    PutBe16(cdb + 2, kbps & 0xFFFF);
    PutBe16(cdb + 4, 0xFFFF);  // write speed: maximum
    return drive.Send(nullptr, 0);
}

void BuildReadCd(Drive& drive, ReadCdKind kind, uint32_t lba, uint8_t count) {
    uint8_t* cdb = drive.NewCdb(12);
    cdb[0] = OP_READ_CD;
    const bool audio = kind == READ_CD_AUDIO || kind == READ_CD_AUDIO_C2;
    cdb[1] = (audio ? READ_CD_TYPE_CDDA : READ_CD_TYPE_ANY) << READ_CD_TYPE_SHIFT;
    PutBe32(cdb + 2, lba);
    cdb[8] = count;
    cdb[9] = kind == READ_CD_USER       ? READ_CD_USER_DATA
             : kind == READ_CD_AUDIO_C2 ? READ_CD_RAW_C2_FIELDS
             : kind == READ_CD_Q        ? READ_CD_NO_FIELDS
                                        : READ_CD_RAW_FIELDS;
    if (kind == READ_CD_Q) cdb[10] = READ_CD_SUBCHANNEL_Q;
}

void BuildRead10(Drive& drive, uint32_t lba, uint8_t count) {
    uint8_t* cdb = drive.NewCdb(10);
    cdb[0] = OP_READ10;
    PutBe32(cdb + 2, lba);
    cdb[8] = count;
}

bool WaitUntilReady(Drive& drive) {
    if (TestUnitReady(drive)) return true;
    // No disc, and no tray to close.
    if (SenseIs(drive.LastStatus(), SENSE_NOT_READY, ASC_NO_MEDIUM_TRAY_CLOSED)) return false;
    LoadMedium(drive);
    drive.Sleep(LOAD_PAUSE_MS);
    for (uint32_t counter = READY_POLLS;; --counter) {
        if (TestUnitReady(drive)) break;
        if (counter == 0) break;
        if (SenseIs(drive.LastStatus(), SENSE_NOT_READY, ASC_BECOMING_READY) ||
            SenseIs(drive.LastStatus(), SENSE_UNIT_ATTENTION, ASC_MEDIUM_MAY_HAVE_CHANGED)) {
            drive.Sleep(POLL_PAUSE_MS);  // becoming ready, or medium changed
        } else if (drive.LastStatus().senseKey == SENSE_NOT_READY &&
                   drive.LastStatus().asc == ASC_NO_MEDIUM) {
            return false;
        }
        if (AbortRequested.load()) return false;
    }
    return TestUnitReady(drive);
}

void RestartUnit(Drive& drive) {
    StartStopUnit(drive, 0x00);
    StartStopUnit(drive, 0x01);
    RezeroUnit(drive);
    for (uint32_t i = 0; i < RESTART_POLLS; ++i) {
        drive.Sleep(POLL_PAUSE_MS);
        if (AbortRequested.load()) return;
        if (TestUnitReady(drive)) return;
    }
}
