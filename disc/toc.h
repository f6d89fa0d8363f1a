// The disc's table of contents: the READ TOC (format 0) reply as the drive
// returns it, the track type codes and the TOC listing.
#pragma once

#include <cstdint>
#include <cstring>

constexpr uint32_t TOC_MAX_ENTRIES = 100;  // 99 tracks and the lead-out
constexpr uint32_t TOC_MAX_TRACKS = 99;
constexpr uint8_t TOC_LEADOUT_TRACK = 0xAA;
constexpr uint8_t TOC_CONTROL_PREEMPHASIS = 0x01;  // CONTROL bits of an audio track
constexpr uint8_t TOC_CONTROL_COPY = 0x02;         // digital copy permitted (any track)
constexpr uint8_t TOC_CONTROL_DATA = 0x04;         // data track
constexpr uint8_t TOC_CONTROL_FOUR_CHANNEL = 0x08;

constexpr uint32_t FRAMES_PER_SECOND = 75;
constexpr uint32_t FRAMES_PER_MINUTE = 4500;
constexpr uint32_t LEAD_IN_FRAMES = 150;  // included in the MSF times a drive reports

struct TocEntry {
    uint8_t trackType;    // 0 from the drive; the TrackType code after mode analysis
    uint8_t adrControl;   // ADR in the high nibble, CONTROL in the low nibble
    uint8_t trackNumber;  // 1..99, TOC_LEADOUT_TRACK for the lead-out
    uint8_t reserved;
    // LBA copy: the start LBA (big-endian from the drive, host order once the
    // TOC has been read). MSF copy: 0, minutes, seconds, frames.
    uint8_t address[4];
};

struct DiscToc {
    uint8_t dataLength[2];  // big-endian, as returned; not used
    uint8_t firstTrack;
    uint8_t lastTrack;
    TocEntry entries[TOC_MAX_ENTRIES];
};

static_assert(sizeof(TocEntry) == 8, "TocEntry is the drive's 8-byte descriptor");
static_assert(sizeof(DiscToc) == 804, "DiscToc holds the whole format-0 reply");

// Indexes the track type names, which are the CUE sheet keywords.
enum TrackType : uint8_t {
    TRACK_AUDIO = 0,
    TRACK_MODE1_2048 = 1,
    TRACK_MODE1_2352 = 2,
    TRACK_MODE2_2336 = 3,
    TRACK_MODE2_2048 = 4,
    TRACK_MODE2_2324 = 5,
    TRACK_MODE2_2352 = 6,
    TRACK_CDI_2328 = 7,
    TRACK_CDI_2352 = 8,
};
constexpr uint8_t TRACK_TYPE_COUNT = 9;

// "AUDIO", "MODE1/2048", ...; null for a code outside the table.
const char* TrackTypeName(uint8_t code);

inline bool IsDataTrack(const TocEntry& entry) {
    return (entry.adrControl & TOC_CONTROL_DATA) != 0;
}

// The start LBA of an entry of the LBA copy once ReadToc has converted it.
inline uint32_t EntryLba(const TocEntry& entry) {
    uint32_t lba;
    std::memcpy(&lba, entry.address, sizeof lba);
    return lba;
}
inline void SetEntryLba(TocEntry* entry, uint32_t lba) {
    std::memcpy(entry->address, &lba, sizeof lba);
}

// Turns the drive's big-endian LBA of an entry into host order, in place.
void ConvertEntryLba(TocEntry* entry);

// Room for the longest listing: 99 track lines and the lead-out lines.
constexpr uint32_t TOC_LISTING_MAX = 4096;

// Converts the first `count` entries and the lead-out of the LBA copy in
// place and writes the listing (times from the MSF copy) into `out`, which
// holds at least TOC_LISTING_MAX bytes. Returns the text's length, or 0 when
// the entry after the last track is no lead-out (reported here).
uint32_t FormatTocListing(DiscToc* lba, const DiscToc& msf, uint8_t count, char* out);

// The first LBA past a CD's 100 minutes (100:00:00 less the lead-in).
constexpr uint32_t TOC_LBA_LIMIT = 100 * FRAMES_PER_MINUTE - LEAD_IN_FRAMES;

// Room for the reason CheckTocSanity gives, terminator included.
constexpr uint32_t TOC_REASON_MAX = 160;

// Checks the LBA copy in host order (header, tracks and lead-out) for what a
// rip plan needs: track numbers 1..99 running from the first to the last,
// starts rising, each before the lead-out, the lead-out inside 100 minutes,
// and each track longer than the gap the plan keeps out of its end. Returns
// true, or false with the reason (no "TOC Error: " prefix) in `reason`,
// which holds TOC_REASON_MAX bytes.
bool CheckTocSanity(const DiscToc& toc, char* reason);

class Drive;

// Reads the TOC into the caller's LBA copy and builds the listing in the
// drive's data buffer (valid until its next command). Returns the track
// count, 0 on any failure; a count outside 1..99 is a failure too, and so is
// a table CheckTocSanity refuses: then `refusal` (TOC_REASON_MAX bytes) says
// why; it is empty after a success and after a failed command (the drive's
// status tells that).
uint8_t ReadToc(Drive& drive, DiscToc* toc, const char** listing, uint32_t* listingLength,
                char* refusal);
