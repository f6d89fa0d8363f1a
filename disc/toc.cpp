#include "disc/toc.h"

#include "conlib/console.h"
#include "conlib/text.h"
#include "device/scsi.h"

namespace {

constexpr uint8_t kOpReadToc = 0x43;
constexpr uint8_t kMsfBit = 0x02;  // CDB byte 1: addresses as MSF
// The listing is built in the transfer buffer, behind its alignment.
static_assert(TOC_LISTING_MAX <= SECTOR_BUFFER_SIZE - 511, "listing fits sectorData");

const char* const kTrackTypeNames[TRACK_TYPE_COUNT] = {
    "AUDIO",      "MODE1/2048", "MODE1/2352", "MODE2/2336", "MODE2/2048",
    "MODE2/2324", "MODE2/2352", "CDI/2328",   "CDI/2352",
};

// Appends `n` bytes, staying inside the listing's buffer.
struct Listing {
    char* out;
    uint32_t length;
    void Append(const char* text, uint32_t n) {
        if (n > TOC_LISTING_MAX - 1 - length) n = TOC_LISTING_MAX - 1 - length;
        mem_copy(n, out + length, text);
        length += n;
        out[length] = 0;
    }
};

}  // namespace

const char* TrackTypeName(uint8_t code) {
    return code < TRACK_TYPE_COUNT ? kTrackTypeNames[code] : nullptr;
}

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
        uint32_t n = con_format(
            line, sizeof line, "Track %02lu %-5s %02lu:%02lu:%02lu LBA=%06lu\r\n",
            static_cast<uint32_t>(entry->trackNumber), IsDataTrack(*entry) ? "Data" : "Audio",
            static_cast<uint32_t>(time[1]), static_cast<uint32_t>(time[2]),
            static_cast<uint32_t>(time[3]), EntryLba(*entry));
        listing.Append(line, n);
    }
    TocEntry* leadout = &lba->entries[count];
    if (leadout->trackNumber != TOC_LEADOUT_TRACK) {
        show_error("TOC Error: The Lead-out Track is 0x%02X, not 0xAA as is proper",
                   static_cast<uint32_t>(leadout->trackNumber));
        return 0;
    }
    ConvertEntryLba(leadout);
    const uint8_t* time = msf.entries[count].address;
    uint32_t n = con_format(line, sizeof line, "\r\nLeadout: %02lu:%02lu:%02lu\tLBA %06lu\r\n\r\n",
                            static_cast<uint32_t>(time[1]), static_cast<uint32_t>(time[2]),
                            static_cast<uint32_t>(time[3]), EntryLba(*leadout));
    listing.Append(line, n);
    return listing.length;
}

uint8_t ReadToc(DiscToc* toc, const char** listing, uint32_t* listingLength) {
    static DiscToc msf;  // the times for the listing only
    mem_zero(sizeof *toc, toc);
    mem_zero(sizeof msf, &msf);
    uint8_t* cdb = NewCdb(10);
    cdb[0] = kOpReadToc;
    cdb[7] = static_cast<uint8_t>(sizeof *toc >> 8);
    cdb[8] = static_cast<uint8_t>(sizeof *toc);
    if (!SendCdb(toc, sizeof *toc)) return 0;
    cdb = NewCdb(10);
    cdb[0] = kOpReadToc;
    cdb[1] = kMsfBit;
    cdb[7] = static_cast<uint8_t>(sizeof msf >> 8);
    cdb[8] = static_cast<uint8_t>(sizeof msf);
    if (!SendCdb(&msf, sizeof msf)) return 0;

    // In 8 bits, as the header holds it: a last track below the first wraps
    // to a count the buffers cannot hold and is refused.
    const uint8_t count = static_cast<uint8_t>(toc->lastTrack - toc->firstTrack + 1);
    if (count == 0 || count > TOC_MAX_TRACKS) return 0;
    char* out = reinterpret_cast<char*>(sectorData);
    const uint32_t length = FormatTocListing(toc, msf, count, out);
    if (!length) return 0;
    *listing = out;
    *listingLength = length;
    return count;
}
