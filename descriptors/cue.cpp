#include "descriptors/cue.h"

#include <memory>

#include "conlib/format.h"
#include "conlib/text.h"
#include "disc/toc.h"

namespace {

const char* const kTextKeywords[CDTEXT_FIELDS] = {
    "TITLE", "PERFORMER", "SONGWRITER", "REM COMPOSER", "REM ARRANGER", "REM MESSAGE",
};
const char kTrackPrefix[] = "    ";

// The longest lines the sheet can get; the buffer below holds a disc of 99
// tracks with every one of them at its longest.
constexpr uint32_t kIsrcChars = sizeof(CdTextTrack::isrc) - 1;
constexpr uint32_t kFileLineMax = 6 + (RIP_FILE_NAME_SIZE - 1) + 2 + 6 + 2;  // FILE "..." BINARY
constexpr uint32_t kTrackLineMax = 8 + 3 + 1 + 10 + 2;
constexpr uint32_t kSessionLineMax = 2 + 12 + 3 + 4;
constexpr uint32_t kPregapLineMax = 11 + 7 + 3 + 3 + 2;  // minutes of a 32-bit LBA
constexpr uint32_t kIndexLineMax = 4 + 17 + 2;
constexpr uint32_t kIsrcLineMax = sizeof kTrackPrefix - 1 + 5 + kIsrcChars + 2;
constexpr uint32_t kFlagsLineMax = sizeof kTrackPrefix - 1 + CUE_FLAGS_LINE_MAX;
constexpr uint32_t kTrackMax = kSessionLineMax + kFileLineMax + kTrackLineMax + kFlagsLineMax +
                               CDTEXT_FIELDS * CUE_LINE_CUT + kIsrcLineMax + kPregapLineMax +
                               (2 + Q_MAX_INDEXES) * kIndexLineMax;
constexpr uint32_t kDiscBlockMax =
    3 * (8 + 13 + 2) + (11 + 22 + 3) + (23 + 10 + 3) + CDTEXT_FIELDS * CUE_LINE_CUT + 2;
constexpr uint32_t kSheetSize = CUE_SHEET_SIZE;
static_assert(kDiscBlockMax + TOC_MAX_TRACKS * kTrackMax <= kSheetSize,
              "the sheet buffer holds 99 tracks at their longest");

bool EndsWith(const char* text, uint32_t length, const char* tail) {
    uint32_t n = str_length(tail);
    if (length < n) return false;
    for (uint32_t i = 0; i < n; ++i) {
        if (text[length - n + i] != tail[i]) return false;
    }
    return true;
}

// The one line of a text field, cut when it would pass CUE_LINE_CUT bytes.
// Never reads more of the text than the cut keeps.
uint32_t TextLine(const char* prefix, const char* keyword, const char* text, char* line) {
    uint32_t length = 0;
    bool cut = false;
    auto put = [&](char c) {
        if (length < CUE_LINE_CUT) {
            line[length++] = c;
        } else {
            cut = true;
        }
    };
    for (const char* p = prefix; *p; ++p) put(*p);
    for (const char* p = keyword; *p; ++p) put(*p);
    put(' ');
    put('"');
    for (const char* p = text; *p && !cut; ++p) put(CueQuotedChar(*p));
    put('"');
    put('\r');
    put('\n');
    if (cut) {
        length = CUE_CUT_KEEP;
        line[length++] = '"';
        line[length++] = '\r';
        line[length++] = '\n';
    }
    return length;
}

bool IsAudio(const RipTrack& track) { return track.trackType == TRACK_AUDIO; }

// The catalogue number the Q sub-channel carries.
void AppendCatalog(CueText* sheet, const char* mcn) {
    CueAppend(sheet, "CATALOG ", 8);
    CueAppendWord(sheet, mcn, str_length(mcn));
    CueAppend(sheet, "\r\n", 2);
}

// The disc's own lines; true when there was any. A catalogue number from Q
// stands in for the CD-TEXT one.
bool AppendDiscBlock(CueText* sheet, const CdText& text, const char* mcn) {
    bool any = false;
    if (mcn && mcn[0]) {
        AppendCatalog(sheet, mcn);
        any = true;
    } else if (text.discId[0]) {
        CueAppend(sheet, "CATALOG ", 8);
        CueAppendWord(sheet, text.discId, sizeof text.discId - 1);
        CueAppend(sheet, "\r\n", 2);
        any = true;
    }
    if (text.upcEan[0]) {
        CueAppend(sheet, "REM UPC ", 8);
        CueAppendWord(sheet, text.upcEan, sizeof text.upcEan - 1);
        CueAppend(sheet, "\r\n", 2);
        any = true;
    }
    if (text.genreName) {
        CueAppendFormat(sheet, "REM GENRE \"%s\"\r\n", text.genreName);
        if (text.genreText[0]) {
            CueAppend(sheet, "REM GENRE_DESCRIPTION \"", 23);
            CueAppendQuoted(sheet, text.genreText, sizeof text.genreText - 1);
            CueAppend(sheet, "\"\r\n", 3);
        }
        any = true;
    }
    const char* texts[CDTEXT_FIELDS];
    for (uint32_t f = 0; f < CDTEXT_FIELDS; ++f) texts[f] = text.disc[f];
    if (WriteCdTextLines(sheet, texts, nullptr, "")) any = true;
    return any;
}

void AppendTime(CueText* sheet, const char* keyword, uint32_t frames) {
    CueAppendFormat(sheet, "    %s %02u:%02u:%02u\r\n", keyword, frames / FRAMES_PER_MINUTE,
                    (frames / FRAMES_PER_SECOND) % 60, frames % FRAMES_PER_SECOND);
}

// The index lines of a track the Q sub-channel measured, in frames of its
// file from the file's first sector.
void AppendMeasuredIndexes(CueText* sheet, const RipTrack& track, const TrackGaps& g,
                           bool appended = false) {
    const uint32_t start = track.firstLba;
    if (g.index0 < g.index1 && !appended) {
        if (g.index0 >= start) {
            AppendTime(sheet, "INDEX 00", g.index0 - start);
        } else {
            AppendTime(sheet, "PREGAP", g.index1 - g.index0);
        }
    }
    AppendTime(sheet, "INDEX 01", g.index1 - start);
    for (uint32_t k = 0; k < g.indexCount; ++k) {
        char keyword[9];
        con_format(keyword, sizeof keyword, "INDEX %02u", k + 2);
        AppendTime(sheet, keyword, g.indexes[k] - start);
    }
}

// The FILE line of a track's file.
void AppendFileLine(CueText* sheet, const RipTrack& track) {
    char name[RIP_FILE_NAME_SIZE];
    const uint32_t length = CueLength(track.fileName, RIP_FILE_NAME_SIZE - 1);
    mem_copy(length, name, track.fileName);
    name[length] = 0;
    const char* fileType = "BINARY";
    if (track.trackType == TRACK_AUDIO) {
        // The decode kit turns the APE files back into these WAV files.
        if (EndsWith(name, length, ".ape")) mem_copy(4, name + length - 4, ".wav");
        if (!EndsWith(name, length, ".bin")) fileType = "WAVE";
    }
    CueAppend(sheet, "FILE \"", 6);
    CueAppendQuoted(sheet, name, length);
    CueAppendFormat(sheet, "\" %s\r\n", fileType);
}

// Appends the lines of one track; false for a track type no sheet has.
bool AppendTrack(CueText* sheet, const DiscInfo& info, const RipTrack& track,
                 const RipTrack& previous, bool first, const TrackGaps* g) {
    const char* typeName;
    switch (track.trackType) {
        case TRACK_AUDIO:
            typeName = "AUDIO";
            break;
        case TRACK_MODE1_2048:
        case TRACK_MODE1_2352:
        case TRACK_MODE2_2352:
            typeName = TrackTypeName(track.trackType);
            break;
        default:
            return false;
    }

    // The sectors BuildRipTracks left out of the previous track's file.
    char pregap[kPregapLineMax + 1];
    pregap[0] = 0;
    if (track.trackNumber == info.firstTrack && track.firstLba > 0) {
        const uint32_t lba = track.firstLba;
        con_format(pregap, sizeof pregap, "    PREGAP %02u:%02u:%02u\r\n", lba / FRAMES_PER_MINUTE,
                   (lba / FRAMES_PER_SECOND) % 60, lba % FRAMES_PER_SECOND);
    } else if (IsAudio(track) != IsAudio(previous) && track.session == previous.session) {
        str_copy(pregap, IsAudio(track) ? "    PREGAP 00:02:00\r\n" : "    PREGAP 00:03:00\r\n");
    }

    if (info.sessionCount > 1 && (first || track.session != previous.session)) {
        CueAppendFormat(sheet, "\r\nREM SESSION %02u\r\n\r\n",
                        static_cast<uint32_t>(track.session));
    }
    // A pregap at the end of the previous track's file: the track opens in
    // that file's context with its INDEX 00 there, its own file from INDEX 01.
    // The hidden track one audio's own file is such a file before track 1's.
    const bool hidden = first && info.hiddenTrack.sectors && g && g->measured;
    const RipTrack& host = hidden ? info.hiddenTrack : previous;
    const bool appended = hidden || (!first && g && g->measured && g->index0 < g->index1 &&
                                     g->index0 < track.firstLba && g->index0 >= previous.firstLba &&
                                     g->index0 <= previous.lastLba);
    if (!appended || hidden) AppendFileLine(sheet, hidden ? host : track);
    CueAppendFormat(sheet, "  TRACK %02u %s\r\n", static_cast<uint32_t>(track.trackNumber),
                    typeName);
    CueAppendFlags(sheet, kTrackPrefix, track.control);

    // The ISRC read from Q stands in for the CD-TEXT one.
    const char* isrc = g && g->isrc[0] ? g->isrc : nullptr;
    // Slot k holds track number k, whatever number the disc starts with.
    if (info.cdTextPresent && track.trackNumber >= 1 && track.trackNumber <= TOC_MAX_TRACKS) {
        const CdTextTrack& slot = info.cdText.tracks[track.trackNumber - 1];
        const char* texts[CDTEXT_FIELDS];
        for (uint32_t f = 0; f < CDTEXT_FIELDS; ++f) texts[f] = slot.text[f];
        WriteCdTextLines(sheet, texts, isrc ? isrc : slot.isrc, kTrackPrefix);
    } else if (isrc) {
        const char* none[CDTEXT_FIELDS] = {};
        WriteCdTextLines(sheet, none, isrc, kTrackPrefix);
    }
    if (appended) {
        AppendTime(sheet, "INDEX 00", g->index0 - host.firstLba);
        AppendFileLine(sheet, track);
        AppendMeasuredIndexes(sheet, track, *g, true);
    } else if (g && g->measured) {
        AppendMeasuredIndexes(sheet, track, *g);
    } else if (g) {
        // Unmeasured (a session's first track): the usual pregap, and the
        // indexes found inside the track.
        CueAppend(sheet, pregap, str_length(pregap));
        AppendMeasuredIndexes(sheet, track, *g);
    } else {
        CueAppendFormat(sheet, "%s    INDEX 01 00:00:00\r\n", pregap);
    }
    return true;
}

}  // namespace

uint32_t WriteCdTextLines(CueText* sheet, const char* const texts[CDTEXT_FIELDS], const char* isrc,
                          const char* prefix) {
    uint32_t last = 0;
    for (uint32_t f = 0; f < CDTEXT_FIELDS; ++f) {
        if (!texts[f] || !texts[f][0]) continue;
        char line[CUE_LINE_CUT];
        uint32_t length = TextLine(prefix, kTextKeywords[f], texts[f], line);
        if (CueAppend(sheet, line, length)) last = length;
    }
    if (isrc && isrc[0]) {
        uint32_t start = sheet->length;
        CueAppend(sheet, prefix, str_length(prefix));
        CueAppend(sheet, "ISRC ", 5);
        CueAppendWord(sheet, isrc, 0xFFFFFFFFu);
        if (CueAppend(sheet, "\r\n", 2)) last = sheet->length - start;
    }
    return last;
}

bool BuildCueSheet(CueText* out, const DiscInfo& info, const DiscGaps* gaps) {
    CueText& sheet = *out;
    const char* mcn = gaps && gaps->mcn[0] ? gaps->mcn : nullptr;
    if (info.cdTextPresent) {
        if (AppendDiscBlock(&sheet, info.cdText, mcn)) CueAppend(&sheet, "\r\n", 2);
    } else if (mcn) {
        AppendCatalog(&sheet, mcn);
        CueAppend(&sheet, "\r\n", 2);
    }
    const uint32_t count = info.trackCount < TOC_MAX_TRACKS ? info.trackCount : TOC_MAX_TRACKS;
    bool typesKnown = true;
    for (uint32_t i = 0; i < count && typesKnown; ++i) {
        const RipTrack& track = info.ripTracks[i];
        typesKnown = AppendTrack(&sheet, info, track, i ? info.ripTracks[i - 1] : track, i == 0,
                                 gaps ? &gaps->tracks[i] : nullptr);
    }
    return typesKnown;
}

bool WriteCueSheet(const char* baseTitle, const DiscInfo& info, const DiscGaps* gaps) {
    void* file = CreateSheetFile(baseTitle, ".cue", "Writing CUE file: \"", "\"");
    if (!file) return false;

    // Too big for a stack.
    std::unique_ptr<char[]> text(new char[kSheetSize]);
    CueText sheet = {text.get(), kSheetSize, 0, false};
    const bool typesKnown = BuildCueSheet(&sheet, info, gaps);
    // The lines before an unknown type stay on disk, as they would have
    // been written line by line.
    if (!FinishSheetFile(file, sheet)) return false;
    if (!typesKnown) {
        ReportTrackModeFailure();
        return false;
    }
    return true;
}
