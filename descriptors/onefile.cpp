/*
 * Turns a sheet with one FILE line per track into the sheet of one joined image. BuildCueSheet
 * fills a first buffer, JoinCueSheet copies it line by line into a second while adding a running
 * sector offset to the INDEX times, and the result goes to the sheet file. Lines are handled as
 * pointer and length, since they have no terminator of their own inside the buffer.
 */
#include "descriptors/onefile.h"

#include <memory>

#include "descriptors/cue.h"
#include "disc/toc.h"

namespace {

bool StartsWith(const char* text, uint32_t length, const char* head) {
    uint32_t i = 0;
    for (; head[i]; ++i) {
        // The length is tested before the read, so a line shorter than `head` is a mismatch and
        // never read past its end.
        if (i >= length || text[i] != head[i]) return false;
    }
    return true;
}

// "mm:ss:ff" (minutes may have more digits) into frames; false when it is
// not that.
bool ParseTime(const char* text, uint32_t length, uint32_t* frames) {
    uint32_t parts[3] = {};
    uint32_t part = 0, digits = 0;
    for (uint32_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            // Tested before the multiply, so a part can't grow beyond 1000009 and a long run of
            // digits is refused instead of wrapping.
            if (parts[part] > 100000) return false;
            parts[part] = parts[part] * 10 + static_cast<uint32_t>(c - '0');
            ++digits;
        } else if (c == ':' && part < 2 && digits > 0) {
            ++part;
            digits = 0;
        } else {
            return false;
        }
    }
    // Each of the three parts needs a digit. "02:13:25" gives 2 * 4500 + 13 * 75 + 25 = 10000
    // frames.
    if (part != 2 || digits == 0 || parts[1] >= 60 || parts[2] >= FRAMES_PER_SECOND) return false;
    *frames = parts[0] * FRAMES_PER_MINUTE + parts[1] * FRAMES_PER_SECOND + parts[2];
    return true;
}

// One "INDEX nn mm:ss:ff" line (indent and line end apart) moved by
// `offset` frames.
bool AppendMovedIndex(CueText* out, const char* indent, uint32_t indentLength, const char* body,
                      uint32_t bodyLength, uint32_t offset) {
    // "INDEX " + two digits + ' ' + the time
    if (bodyLength < 9 || body[8] != ' ') return false;
    uint32_t frames = 0;
    if (!ParseTime(body + 9, bodyLength - 9, &frames)) return false;
    // With an offset of 10000, "00:02:00" becomes 150 + 10000 = 10150 frames and is written as
    // 02:15:25.
    frames += offset;
    return CueAppend(out, indent, indentLength) && CueAppend(out, body, 9) &&
           CueAppendFormat(out, "%02u:%02u:%02u", frames / FRAMES_PER_MINUTE,
                           frames / FRAMES_PER_SECOND % 60, frames % FRAMES_PER_SECOND) > 0;
}

}  // namespace

bool JoinCueSheet(const CueText& perTrack, const DiscInfo& info, CueText* out) {
    uint32_t files = 0;   // FILE lines seen
    uint32_t offset = 0;  // frames of the tracks before the current file's
    uint32_t at = 0;
    while (at < perTrack.length) {
        uint32_t end = at;
        while (end < perTrack.length && perTrack.data[end] != '\n') ++end;
        // A last line without a line feed ends where the text ends, so the walk still stops.
        const uint32_t next = end < perTrack.length ? end + 1 : end;
        uint32_t bodyEnd = end;
        if (bodyEnd > at && perTrack.data[bodyEnd - 1] == '\r') --bodyEnd;
        uint32_t body = at;
        while (body < bodyEnd && perTrack.data[body] == ' ') ++body;
        const char* text = perTrack.data + body;
        const uint32_t length = bodyEnd - body;

        if (StartsWith(text, length, "FILE ")) {
            // Keeps the index into ripTracks below trackCount.
            if (files >= info.trackCount) return false;
            // With tracks of 1000 and 500 sectors, the offsets under the first three FILE lines
            // are 0, 1000 and 1500. An INDEX 00 that stands before its track's own FILE line still
            // gets the previous file's offset, which is right because it lies in that file.
            if (files > 0) offset += info.ripTracks[files - 1].sectors;
            ++files;
            if (files == 1) CueAppend(out, perTrack.data + at, next - at);
        } else if (StartsWith(text, length, "INDEX ")) {
            if (files == 0) return false;
            // The indent and the line end are copied from the input, so only the time changes.
            if (!AppendMovedIndex(out, perTrack.data + at, body - at, text, length, offset) ||
                !CueAppend(out, perTrack.data + bodyEnd, next - bodyEnd)) {
                return false;
            }
        } else {
            CueAppend(out, perTrack.data + at, next - at);
        }
        at = next;
    }
    // Covers the plain copies above, whose results aren't looked at one by one.
    return !out->overflow;
}

bool WriteSingleFileCueSheet(const char* baseTitle, const DiscInfo& info, const DiscGaps* gaps) {
    // Too big for a stack.
    std::unique_ptr<char[]> perTrackText(new char[CUE_SHEET_SIZE]);
    std::unique_ptr<char[]> joinedText(new char[CUE_SHEET_SIZE]);
    CueText perTrack = {perTrackText.get(), CUE_SHEET_SIZE, 0, false};
    // On false the buffer still holds the lines before the track without a known type. They are
    // joined like a whole sheet, and the message comes after the file is finished.
    const bool typesKnown = BuildCueSheet(&perTrack, info, gaps);
    void* file = CreateSheetFile(baseTitle, ".cue", "Writing CUE file: \"", "\"");
    if (!file) return false;
    CueText joined = {joinedText.get(), CUE_SHEET_SIZE, 0, false};
    // A sheet that could not be joined is written as far as it went and
    // reported like an overflow.
    if (!JoinCueSheet(perTrack, info, &joined)) joined.overflow = true;
    if (!FinishSheetFile(file, joined)) return false;
    if (!typesKnown) {
        ReportTrackModeFailure();
        return false;
    }
    return true;
}
