/*
 * Reads the disc's table of contents from the drive in two forms, turns it into a text listing and
 * refuses a table that a rip plan could not use. ReadToc drives the whole path: two READ TOC
 * commands, a check of the header, FormatTocListing, then CheckTocSanity. The order matters,
 * because the listing step also converts the LBA copy from the drive's byte order to host order,
 * and the full check compares those converted numbers. The MSF copy serves only the printed times.
 * A refusal is worded into the caller's buffer, except for a wrong lead-out met while listing,
 * which is shown at once.
 */
#include "disc/toc.h"

#include "conlib/console.h"
#include "conlib/format.h"
#include "conlib/text.h"
#include "device/drive.h"
#include "device/scsi.h"
#include "disc/ripplan.h"

namespace {

constexpr uint8_t kOpReadToc = 0x43;
constexpr uint8_t kMsfBit = 0x02;  // CDB byte 1: addresses as MSF
// The listing is built in the transfer buffer, behind its alignment.
static_assert(TOC_LISTING_MAX <= SECTOR_BUFFER_SIZE - 511, "listing fits the drive's data");

// The order must follow the TrackType codes, since TrackTypeName uses the code as the index.
const char* const kTrackTypeNames[TRACK_TYPE_COUNT] = {
    "AUDIO",      "MODE1/2048", "MODE1/2352", "MODE2/2336", "MODE2/2048",
    "MODE2/2324", "MODE2/2352", "CDI/2328",   "CDI/2352",
};

// Appends `n` bytes, staying inside the listing's buffer.
struct Listing {
    char* out;
    // Text length without the terminator. It never passes TOC_LISTING_MAX - 1, so the subtraction
    // in Append cannot wrap.
    uint32_t length;
    void Append(const char* text, uint32_t n) {
        // Text that does not fit is cut silently: with 4090 bytes held, 5 of a 20-byte line are
        // kept and the terminator lands on the last byte, 4095.
        if (n > TOC_LISTING_MAX - 1 - length) n = TOC_LISTING_MAX - 1 - length;
        mem_copy(n, out + length, text);
        length += n;
        out[length] = 0;
    }
};

// The header alone: track numbers 1..99, the last not below the first.
bool HeaderSane(const DiscToc& toc, char* reason) {
    if (toc.firstTrack < 1 || toc.firstTrack > TOC_MAX_TRACKS) {
        con_format(reason, TOC_REASON_MAX, "The First Track is %02u, not 01 to 99 as is proper",
                   static_cast<uint32_t>(toc.firstTrack));
        return false;
    }
    // With both numbers held to 1..99 in rising order, the track count is 1 to 99 and the entry
    // after the last track still lies inside the table.
    if (toc.lastTrack < toc.firstTrack || toc.lastTrack > TOC_MAX_TRACKS) {
        con_format(reason, TOC_REASON_MAX, "The Last Track is %02u, not %02u to 99 as is proper",
                   static_cast<uint32_t>(toc.lastTrack), static_cast<uint32_t>(toc.firstTrack));
        return false;
    }
    return true;
}

}  // namespace

bool CheckTocSanity(const DiscToc& toc, char* reason) {
    if (!HeaderSane(toc, reason)) return false;
    // Tracks 3 to 12 give a count of 10: entries 0 to 9 are the tracks and entry 10 is the
    // lead-out.
    const uint32_t count = static_cast<uint32_t>(toc.lastTrack - toc.firstTrack) + 1;
    const TocEntry& leadout = toc.entries[count];
    const uint32_t end = EntryLba(leadout);
    // Runs one step past the tracks so that the lead-out's number is checked by the same
    // comparison.
    for (uint32_t i = 0; i <= count; ++i) {
        const TocEntry& entry = toc.entries[i];
        const uint32_t number = i < count ? toc.firstTrack + i : TOC_LEADOUT_TRACK;
        if (entry.trackNumber != number) {
            if (i == count) {
                con_format(reason, TOC_REASON_MAX,
                           "The Lead-out Track is 0x%02X, not 0xAA as is proper",
                           static_cast<uint32_t>(entry.trackNumber));
            } else if (entry.trackNumber == TOC_LEADOUT_TRACK) {
                con_format(reason, TOC_REASON_MAX,
                           "The Lead-out is listed where Track %02u belongs", number);
            } else {
                con_format(reason, TOC_REASON_MAX, "Track %02u is listed where Track %02u belongs",
                           static_cast<uint32_t>(entry.trackNumber), number);
            }
            return false;
        }
        if (i == count) break;
        const uint32_t start = EntryLba(entry);
        // Equal starts are refused too, so each track holds at least one sector and the length
        // subtraction further down cannot wrap.
        if (i > 0 && start <= EntryLba(toc.entries[i - 1])) {
            con_format(reason, TOC_REASON_MAX,
                       "Track %02u (LBA %06u) does not start after Track %02u (LBA %06u)", number,
                       start, number - 1, EntryLba(toc.entries[i - 1]));
            return false;
        }
        if (start >= end) {
            con_format(reason, TOC_REASON_MAX,
                       "The Lead-out (LBA %06u) is not after the start of Track %02u (LBA %06u)",
                       end, number, start);
            return false;
        }
    }
    // The limit is 100 * 4500 - 150 = 449850, so a lead-out at 449849 passes and one at 449850
    // does not. Every track start is already known to lie below the lead-out, so this bounds them
    // as well.
    if (end >= TOC_LBA_LIMIT) {
        con_format(reason, TOC_REASON_MAX,
                   "The Lead-out (LBA %06u) is not within a CD's 100 minutes (below LBA %06u)", end,
                   TOC_LBA_LIMIT);
        return false;
    }
    // The plan keeps the gap before a track of the other kind out of this
    // one's file: a track no longer than that gap would be planned empty.
    for (uint32_t i = 0; i + 1 < count; ++i) {
        const TocEntry& entry = toc.entries[i];
        const TocEntry& next = toc.entries[i + 1];
        // Only a change between audio and data has a gap. The last track has no following track
        // and is not measured here.
        if (IsDataTrack(entry) == IsDataTrack(next)) continue;
        const uint32_t gap = IsDataTrack(next) ? RIP_GAP_BEFORE_DATA : RIP_GAP_BEFORE_AUDIO;
        const uint32_t length = EntryLba(next) - EntryLba(entry);
        if (length <= gap) {
            con_format(reason, TOC_REASON_MAX,
                       "Track %02u is %u sectors long, no longer than the %u-sector gap before "
                       "%s Track %02u",
                       static_cast<uint32_t>(entry.trackNumber), length, gap,
                       IsDataTrack(next) ? "Data" : "Audio",
                       static_cast<uint32_t>(next.trackNumber));
            return false;
        }
    }
    return true;
}

const char* TrackTypeName(uint8_t code) {
    return code < TRACK_TYPE_COUNT ? kTrackTypeNames[code] : nullptr;
}

// Bytes 00 00 46 50 (hex) become 18000. Must run once per entry: on a little-endian machine a
// second call would swap the bytes back.
void ConvertEntryLba(TocEntry* entry) {
    const uint8_t* b = entry->address;
    SetEntryLba(entry, static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                           static_cast<uint32_t>(b[2]) << 8 | b[3]);
}

uint32_t FormatTocListing(DiscToc* lba, const DiscToc& msf, uint8_t count, char* out) {
    if (count > TOC_MAX_TRACKS) return 0;
    Listing listing{out, 0};
    out[0] = 0;
    char line[CON_FORMAT_MAX + 1];
    for (uint32_t i = 0; i < count; ++i) {
        TocEntry* entry = &lba->entries[i];
        ConvertEntryLba(entry);
        const uint8_t* time = msf.entries[i].address;
        // The two addresses differ by the lead-in: a track at LBA 18000 is listed as 04:02:00,
        // which is 18150 frames.
        uint32_t n = con_format(line, sizeof line, "Track %02u %-5s %02u:%02u:%02u LBA=%06u\r\n",
                                static_cast<uint32_t>(entry->trackNumber),
                                IsDataTrack(*entry) ? "Data" : "Audio",
                                static_cast<uint32_t>(time[1]), static_cast<uint32_t>(time[2]),
                                static_cast<uint32_t>(time[3]), EntryLba(*entry));
        listing.Append(line, n);
    }
    TocEntry* leadout = &lba->entries[count];
    // Failing here leaves the tracks already converted and the lead-out not, so the table is not
    // usable after a 0.
    if (leadout->trackNumber != TOC_LEADOUT_TRACK) {
        show_error("TOC Error: The Lead-out Track is 0x%02X, not 0xAA as is proper",
                   static_cast<uint32_t>(leadout->trackNumber));
        return 0;
    }
    ConvertEntryLba(leadout);
    const uint8_t* time = msf.entries[count].address;
    uint32_t n = con_format(line, sizeof line, "\r\nLeadout: %02u:%02u:%02u\tLBA %06u\r\n\r\n",
                            static_cast<uint32_t>(time[1]), static_cast<uint32_t>(time[2]),
                            static_cast<uint32_t>(time[3]), EntryLba(*leadout));
    listing.Append(line, n);
    return listing.length;
}

uint8_t ReadToc(Drive& drive, DiscToc* toc, const char** listing, uint32_t* listingLength,
                char* refusal) {
    DiscToc msf;  // the times for the listing only
    refusal[0] = 0;
    // An entry the drive does not fill stays at track number 0, which CheckTocSanity refuses.
    mem_zero(sizeof *toc, toc);
    mem_zero(sizeof msf, &msf);
    uint8_t* cdb = drive.NewCdb(10);
    cdb[0] = kOpReadToc;
    // The allocation length goes high byte first: 804 bytes are 0x03, 0x24.
    cdb[7] = static_cast<uint8_t>(sizeof *toc >> 8);
    cdb[8] = static_cast<uint8_t>(sizeof *toc);
    if (!drive.Send(toc, sizeof *toc)) return 0;
    cdb = drive.NewCdb(10);
    cdb[0] = kOpReadToc;
    cdb[1] = kMsfBit;
    cdb[7] = static_cast<uint8_t>(sizeof msf >> 8);
    cdb[8] = static_cast<uint8_t>(sizeof msf);
    if (!drive.Send(&msf, sizeof msf)) return 0;

    // Nothing is planned from a table that cannot describe a CD.
    if (!HeaderSane(*toc, refusal)) return 0;
    // Depends on the header check above: first 5 and last 3 would otherwise wrap to a count of
    // 255.
    const uint8_t count = static_cast<uint8_t>(toc->lastTrack - toc->firstTrack + 1);
    char* out = reinterpret_cast<char*>(drive.Data());
    const uint32_t length = FormatTocListing(toc, msf, count, out);
    if (!length) return 0;
    // Comes after the listing because it needs host-order LBAs. The caller's listing pointer and
    // length are set only once it passes.
    if (!CheckTocSanity(*toc, refusal)) return 0;
    *listing = out;
    *listingLength = length;
    return count;
}
