// The commands sent to a drive, one builder per MMC command. Each zeroes
// the drive's CDB, sets its bytes (multi-byte fields big-endian) and sends
// it; false (or none, or 0) leaves the reason in the drive's LastStatus().
// None prints anything.
#pragma once

#include <cstdint>

class Drive;

constexpr uint16_t SPEED_MAX = 0xFFFF;  // SET CD SPEED: the drive's maximum

constexpr uint32_t TOC_REPLY_SIZE = 804;
constexpr uint32_t SESSION_INFO_SIZE = 12;
constexpr uint32_t FULL_TOC_SIZE = 1104;
constexpr uint32_t CD_TEXT_ALLOCATION = 38912;
constexpr uint32_t INQUIRY_LENGTH = 36;
constexpr uint32_t INQUIRY_ID_OFFSET = 8;   // vendor, product, revision
constexpr uint32_t INQUIRY_ID_LENGTH = 28;  // terminated at Data()[36]

bool TestUnitReady(Drive& drive);
bool RezeroUnit(Drive& drive);  // pauses 100 ms after the command
bool LoadMedium(Drive& drive);  // close the tray and spin up
bool Inquiry(Drive& drive);     // reply in Data(), identification at bytes 8-35

// The mode pages read, their allocations and the fields read in them
// (offsets within the page).
constexpr uint8_t PAGE_ERROR_RECOVERY = 0x01;
constexpr uint16_t ERROR_RECOVERY_ALLOCATION = 20;
constexpr uint32_t ERROR_RECOVERY_RETRIES = 3;  // read retry count

// Capabilities and mechanical status: asked for with 30 bytes, room for the
// page behind the header without block descriptors.
constexpr uint8_t PAGE_CAPABILITIES = 0x2A;
constexpr uint16_t CAPABILITIES_ALLOCATION = 30;
constexpr uint32_t CAP_READ_BYTE = 2;            // media read
constexpr uint8_t CAP_READS_DVD_ROM = 0x08;      // bit 3
constexpr uint32_t CAP_FEATURES_BYTE = 4;        // multi-session, mode 2 forms
constexpr uint8_t CAP_MODE2_FORM1 = 0x10;        // bit 4
constexpr uint8_t CAP_MODE2_FORM2 = 0x20;        // bit 5
constexpr uint8_t CAP_MULTI_SESSION = 0x40;      // bit 6
constexpr uint32_t CAP_CDDA_BYTE = 5;            // CD-DA stream and subchannel reads
constexpr uint8_t CAP_CDDA_COMMANDS = 0x01;      // bit 0: CD-DA commands
constexpr uint8_t CAP_CDDA_ACCURATE = 0x02;      // bit 1: the CD-DA stream is accurate
constexpr uint8_t CAP_RW_SUPPORTED = 0x04;       // bit 2: R-W subcodes
constexpr uint8_t CAP_RW_DEINTERLEAVED = 0x08;   // bit 3
constexpr uint8_t CAP_C2_POINTERS = 0x10;        // bit 4: C2 error pointers
constexpr uint8_t CAP_ISRC = 0x20;               // bit 5
constexpr uint8_t CAP_UPC = 0x40;                // bit 6: media catalog number
constexpr uint8_t CAP_BAR_CODE = 0x80;           // bit 7
constexpr uint32_t CAP_MAX_READ_SPEED = 8;       // bytes 8-9, kB/s
constexpr uint32_t CAP_BUFFER_SIZE = 12;         // bytes 12-13, KB
constexpr uint32_t CAP_CURRENT_READ_SPEED = 14;  // bytes 14-15, kB/s

// MODE SENSE(10), current values. Returns the page inside `buffer`, or none
// when the command failed or the reply holds no page of that code within the
// allocation. Callers read fixed page offsets: check them with
// ModePageBytes first.
uint8_t* ModeSense10(Drive& drive, uint8_t pageCode, uint8_t* buffer, uint16_t allocation);
// How many bytes of the page lie within the allocation.
uint32_t ModePageBytes(const uint8_t* page, const uint8_t* buffer, uint16_t allocation);
bool ModeSelect10(Drive& drive, uint8_t* buffer, uint16_t length);

// READ TOC format 0 in MSF into an 804-byte buffer. Returns the track count
// 1..99, or 0; stores the audio-only flag (1 when no track has the data
// bit) into buffer[4].
uint8_t ReadTocMsf(Drive& drive, uint8_t* buffer);
bool ReadSessionInfo(Drive& drive, uint8_t* buffer);  // 12 bytes
bool ReadFullToc(Drive& drive, uint8_t* buffer);      // 1104 bytes
// READ TOC format 5 into the drive's Data(). Returns the first pack and its byte
// count in *count, or none with *count -1 (command failed) or 0 (fewer than
// two packs).
uint8_t* ReadCdText(Drive& drive, int32_t* count);
bool ReadHeader(Drive& drive, uint32_t lba);  // sector mode in Data()[0]

// Speed in x; SPEED_MAX asks for the maximum.
bool SetCdSpeed(Drive& drive, uint16_t speed);
// Read speed: x (multiples of 176.4 kB/s, what the user sees) against kB/s
// (what the drive speaks).
//
// x * 176.4 in single precision, rounded to the nearest integer.
uint32_t SpeedToKbps(uint32_t speed);
// kB/s / 176.4, the quotient in single precision, rounded to the nearest
// integer with halves to even (441 -> 2, 2205 -> 12).
uint32_t KbpsToSpeed(uint32_t kbps);

// Sector read CDBs, executed by the caller with Drive::ReadIntoBuffer.
enum ReadCdKind : uint8_t {
    READ_CD_AUDIO,     // CD-DA sectors, 2352 bytes each
    READ_CD_RAW,       // any sector type, sync + headers + user data + EDC/ECC
    READ_CD_USER,      // user data only, 2048 bytes of a mode 1 sector
    READ_CD_AUDIO_C2,  // CD-DA sectors, each followed by its 294 bytes of C2 error pointers
    READ_CD_Q,         // any sector type, no main channel: the 16 bytes of formatted Q
};
constexpr uint32_t Q_FRAME_SIZE = 16;
void BuildReadCd(Drive& drive, ReadCdKind kind, uint32_t lba, uint8_t count);
void BuildRead10(Drive& drive, uint32_t lba, uint8_t count);

// TEST UNIT READY, and when the unit is not ready closes the tray and polls
// it; true when ready with a medium. Ends early on AbortRequested.
bool WaitUntilReady(Drive& drive);
// Stops and restarts the spindle, rezeroes, polls until ready (about 15.5 s
// at most). Reports nothing.
void RestartUnit(Drive& drive);
