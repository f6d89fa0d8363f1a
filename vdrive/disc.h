// The disc in a virtual drive: sessions, tracks with their index points and
// content (generated, an ISO volume, or sectors of an image file), MCN, ISRC
// and CD-TEXT.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vdrive/cdtext.h"
#include "vdrive/iso9660.h"
#include "vdrive/sector.h"

namespace vd {

struct OsFile;

constexpr uint32_t kMaxTracks = 99;
constexpr int32_t kSessionGap = 6750 + 4500;  // lead-out of a session plus lead-in of the next
constexpr uint32_t kMaxIndexes = 8;           // INDEX 02 to 09 inside a track

// CONTROL nibble bits
enum : uint8_t { CTL_PREEMPHASIS = 0x1, CTL_COPY = 0x2, CTL_DATA = 0x4, CTL_FOUR_CHANNEL = 0x8 };

enum class Fill : uint8_t {
    Pattern,  // audio samples / user data derived from the LBA
    Zero,     // silence, or zero user data
    Iso,      // an ISO 9660 volume whose FILL.BIN is the pattern
    File,     // sectors of an image file
};

struct Track {
    uint8_t number;
    uint8_t session;  // from 1
    uint8_t control;
    SectorKind kind;  // generated and cooked sectors; a raw data file's sectors say their own
    int32_t start;    // first sector: INDEX 00, or INDEX 01 without a pregap
    int32_t index1;   // INDEX 01, the start the TOC lists
    bool hidden;      // generated audio in the pregap (hidden track one audio), not silence
    int32_t end;      // one past the last sector
    char isrc[13];    // empty when none
    int32_t indexes[kMaxIndexes];  // LBAs of INDEX 02 on, ascending, inside [index1, end)
    uint8_t index_count;
    Fill fill;
    int32_t iso;         // into Disc::isos, or -1
    int32_t file;        // into Disc::files, or -1
    int32_t file_first;  // sectors [file_first, file_end) come from the file
    int32_t file_end;
    uint64_t file_offset;  // byte offset of sector file_first
    uint16_t file_sector;  // bytes per sector in the file: 2352, 2048 or 2336
    bool swap_bytes;       // big-endian audio samples in the file
};

struct Session {
    uint8_t first_track, last_track;  // track numbers
    int32_t leadout;                  // LBA where the session's lead-out starts
};

struct Disc {
    uint8_t track_count;
    Track tracks[kMaxTracks];
    uint8_t session_count;
    Session sessions[kMaxTracks];
    char mcn[14];  // media catalogue number, empty when none
    CdText text;
    std::vector<uint8_t> cdtext;  // encoded packs, filled by disc_finish
    std::vector<IsoVolume> isos;
    std::vector<OsFile*> files;
    uint64_t serial = 0;  // new for every set of files opened (disc_init, disc_close)
};

enum class ReadResult : uint8_t { Ok, OutOfRange, NoSector, IoError };

void disc_init(Disc* disc);
void disc_close(Disc* disc);  // closes the image files
// Checks the layout (ascending, non-overlapping tracks, sessions in order),
// fills the sessions' lead-outs and encodes the CD-TEXT. False with a reason.
bool disc_finish(Disc* disc, std::string* error);

int32_t disc_leadout(const Disc& disc);  // lead-out of the last session
const Track* disc_track_at(const Disc& disc, int32_t lba);
const Track* disc_track(const Disc& disc, uint8_t number);
// The index of `lba` inside `track`: 0 in the pregap, 1 from INDEX 01, then 2 on.
uint8_t disc_index_at(const Track& track, int32_t lba);
bool disc_has_mode2(const Disc& disc);
bool disc_is_data(const Track& track);

// One raw sector with what it holds. NoSector: an LBA inside the disc that
// no track covers (between sessions).
ReadResult disc_read(const Disc& disc, int32_t lba, uint8_t* raw, SectorKind* kind);
// The same without a copy where the bytes already lie in memory: *sector
// points at the image file's sector in this thread's read-ahead (valid until
// the thread's next read), or at `scratch`, where the sector was made.
ReadResult disc_sector(const Disc& disc, int32_t lba, uint8_t* scratch, const uint8_t** sector,
                       SectorKind* kind);

}  // namespace vd
