/*
 * Builds a CUE sheet in memory with a block for each TOC track it walks, then writes it in one go.
 * The target file is created first; the walk then appends the FILE, TRACK, FLAGS and INDEX lines,
 * and FinishSheetFile writes and closes. Append results go unchecked here because an overflow
 * stays set in the CueText until the finish reads it.
 */
#include "descriptors/hugox.h"

#include <memory>

#include "conlib/format.h"
#include "conlib/text.h"
#include "descriptors/sheet.h"

namespace {

// FILE "..." BINARY, TRACK n MODE1/2352, FLAGS, INDEX 1 mm:ss:ff of a 32-bit LBA.
constexpr uint32_t kBlockMax =
    6 + CON_FORMAT_MAX + 9 + (6 + 3 + 1 + 10 + 2) + CUE_FLAGS_LINE_MAX + (8 + 7 + 6 + 2);
constexpr uint32_t kSheetSize = 128 * 1024;
static_assert(TOC_MAX_TRACKS * kBlockMax <= kSheetSize, "the sheet buffer holds 99 blocks");

// Matches on the track number, not the position. A record with an empty file name is passed over,
// so null tells the caller to make up a name itself.
const RipTrack* PlannedTrack(const DiscInfo* plan, uint32_t number) {
    if (!plan) return nullptr;
    const uint32_t count = plan->trackCount < TOC_MAX_TRACKS ? plan->trackCount : TOC_MAX_TRACKS;
    for (uint32_t i = 0; i < count; ++i) {
        const RipTrack& track = plan->ripTracks[i];
        if (track.trackNumber == number && track.fileName[0]) return &track;
    }
    return nullptr;
}

}  // namespace

bool WriteHugoxCueSheet(const char* baseTitle, const DiscToc& toc, const char* dataExtension,
                        const DiscInfo* plan) {
    void* file = CreateSheetFile(baseTitle, "-HUGOX.cue", "Writing HUGO-X CUE file: ", "");
    if (!file) return false;

    // Too big for a stack.
    std::unique_ptr<char[]> text(new char[kSheetSize]);
    CueText sheet = {text.get(), kSheetSize, 0, false};
    bool typesKnown = true;
    uint32_t number = toc.firstTrack;
    // The lead-out's number (0xAA) ends the walk; the bound keeps a TOC
    // without one inside its entries.
    for (uint32_t i = 0; i < TOC_MAX_TRACKS && number <= toc.lastTrack; ++i) {
        const TocEntry& entry = toc.entries[i];
        const char* extension;
        const char* typeName;
        if (entry.trackType == TRACK_AUDIO) {
            extension = ".mp3";
            typeName = "AUDIO";
        } else if (entry.trackType == TRACK_MODE1_2048 || entry.trackType == TRACK_MODE1_2352) {
            extension = dataExtension ? dataExtension : "";
            typeName = TrackTypeName(entry.trackType);
        } else {
            // The blocks gathered so far are still written; the message waits until the file is
            // finished.
            typesKnown = false;
            break;
        }
        CueAppend(&sheet, "FILE \"", 6);
        if (const RipTrack* track = PlannedTrack(plan, number)) {
            CueAppendQuoted(&sheet, track->fileName, RIP_FILE_NAME_SIZE - 1);
        } else {
            char name[CON_FORMAT_MAX + 1];
            uint32_t n = con_format(name, sizeof name, "%02u %s%s", number, baseTitle, extension);
            CueAppendQuoted(&sheet, name, n);
        }
        const uint32_t lba = EntryLba(entry);
        CueAppendFormat(&sheet, "\" BINARY\r\nTRACK %u %s\r\n", number, typeName);
        // The low half of the byte is CONTROL; the ADR half is masked off.
        CueAppendFlags(&sheet, "", static_cast<uint8_t>(entry.adrControl & 0x0F));
        // LBA 10000 gives 02:13:25: 10000 / 4500 = 2, 10000 / 75 = 133 with 133 % 60 = 13, and
        // 10000 % 75 = 25. Nothing is added to the LBA, so 0 becomes 00:00:00.
        CueAppendFormat(&sheet, "INDEX 1 %02u:%02u:%02u\r\n", lba / FRAMES_PER_MINUTE,
                        (lba / FRAMES_PER_SECOND) % 60, lba % FRAMES_PER_SECOND);
        // Taken from the next entry, so the loop condition tests that entry's number before the
        // entry is used.
        if (i + 1 < TOC_MAX_ENTRIES) number = toc.entries[i + 1].trackNumber;
    }
    // A failed write was reported already, so the track type message is left out then.
    if (!FinishSheetFile(file, sheet)) return false;
    if (!typesKnown) {
        ReportTrackModeFailure();
        return false;
    }
    return true;
}
