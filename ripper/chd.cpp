/*
 * Runs chdman three times in a row, to create, verify and describe a CHD, and goes on to the next
 * run only when the one before exited with 0. Each run's output reaches take_output in pieces of
 * any size, is cut into lines there, and finish_line sorts each line into progress, last message
 * or SHA-1. One ChdmanOutput serves all three runs and is cleared at the start of each, so a
 * result has to be used before the next run begins. The BIN/CUE files are touched only at the very
 * end, after the SHA-1 has been read and reported.
 */
#include "ripper/chd.h"

#include "conlib/console.h"
#include "conlib/files.h"
#include "conlib/process.h"
#include "conlib/text.h"
#include "device/abort_flags.h"
#include "ripper/rip_observer.h"

namespace {

const char kChdman[] = "chdman";

// What one run of chdman said: its progress shown as one updating line, the
// rest kept a line at a time (the last error line, the SHA-1 of "info").
struct ChdmanOutput {
    const char* label;  // "Packing" or "Checking"; null shows no progress
    char line[512];
    uint32_t length;
    bool overflow;
    char lastLine[512];  // the last line that was no progress line
    // Stays empty until a line gives a full hash; PackChd takes empty as failure even when chdman
    // exits with 0.
    char sha1[41];
    bool progressShown;
};

bool starts_with(const char* text, const char* head) {
    while (*head) {
        if (*text++ != *head++) return false;
    }
    return true;
}

// "Compressing, 12.3% complete..." / "Verifying, 40.0% complete...": the
// percentage, or null.
const char* progress_of(const char* line, char* percent, uint32_t cap) {
    const char* p = nullptr;
    if (starts_with(line, "Compressing, ")) p = line + 13;
    if (starts_with(line, "Verifying, ")) p = line + 11;
    if (!p) return nullptr;
    uint32_t n = 0;
    while (((*p >= '0' && *p <= '9') || *p == '.') && n + 1 < cap) percent[n++] = *p++;
    percent[n] = 0;
    return n > 0 && *p == '%' ? percent : nullptr;
}

// Ends the line in the buffer and empties the buffer for the next one, whatever the line turns out
// to be.
void finish_line(ChdmanOutput& out) {
    out.line[out.length] = 0;
    uint32_t end = out.length;
    while (end > 0 && out.line[end - 1] == ' ') out.line[--end] = 0;
    out.length = 0;
    out.overflow = false;
    // "\r\n" ends a line twice; the empty second one must not replace lastLine, which may hold the
    // error to show.
    if (end == 0) return;
    char percent[16];
    if (progress_of(out.line, percent, sizeof percent)) {
        if (out.label) {
            con_print("%-8s : %5s%%\r", out.label, percent);
            out.progressShown = true;
        }
        return;
    }
    str_copy(out.lastLine, out.line);
    if (starts_with(out.line, "SHA1:")) {
        const char* p = out.line + 5;
        while (*p == ' ') ++p;
        uint32_t n = 0;
        while (n < 40 && ((p[n] >= '0' && p[n] <= '9') || (p[n] >= 'a' && p[n] <= 'f'))) ++n;
        // Exactly 40 lowercase hex digits and nothing after them; trailing spaces are already cut.
        // Anything else leaves sha1 as it was.
        if (n == 40 && p[n] == 0) {
            mem_copy(40, out.sha1, p);
            out.sha1[40] = 0;
        }
    }
}

// A line may be split over several calls, so the unfinished part waits in out.line between them.
void take_output(void* context, const char* data, uint32_t length) {
    ChdmanOutput& out = *static_cast<ChdmanOutput*>(context);
    for (uint32_t i = 0; i < length; ++i) {
        const char c = data[i];
        if (c == '\r' || c == '\n') {
            finish_line(out);
        } else if (out.length + 1 < sizeof out.line) {
            // Control characters become spaces, since the line may be shown on the console later.
            // The cast keeps bytes from 0x80 up from counting as negative, and so as control
            // characters.
            out.line[out.length++] = static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        } else {
            out.overflow = true;
        }
    }
}

// The loop ends at the first difference or at the end of `a`; the characters there are equal only
// when both texts end together.
bool same_text(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

bool stop_requested() { return AbortRequested.load() != 0; }

// Runs chdman with `args` (its name first), showing its progress after
// `label` when there is one; the exit code or a PROC_ code.
int32_t run_chdman(const char* path, const char* const* args, uint32_t count, const char* label,
                   ChdmanOutput* out) {
    // Without this, a SHA-1 or message of the previous run would pass for this one's.
    mem_zero(sizeof *out, out);
    out->label = label;
    int32_t code = proc_run(path, args, count, take_output, out, stop_requested);
    // The last line may come without a line end, and it can be the error message.
    if (out->length > 0) finish_line(*out);
    if (out->progressShown) {
        // chdman's last report is its last step's start, never 100%.
        if (code == 0 && label) con_print("%-8s : 100.0%%\r", label);
        // Progress lines end in "\r" alone, so the next message would overwrite them without this
        // line end.
        con_write("\r\n", 2);
    }
    return code;
}

// The PROC_ codes are tested before lastLine, because a stopped or killed chdman may have written
// ordinary lines too.
void report_failure(const char* what, int32_t code, const ChdmanOutput& out) {
    if (code == PROC_NOT_STARTED) {
        show_error("Error: chdman could not be started for the CHD");
    } else if (code == PROC_STOPPED) {
        con_set_last_error(0);
        show_error("Error: CHD %s stopped", what);
    } else if (code == PROC_KILLED) {
        con_set_last_error(0);
        show_error("Error: CHD %s failed (chdman ended by a signal)", what);
    } else if (out.lastLine[0]) {
        con_set_last_error(0);
        show_error("Error: CHD %s failed (chdman: %s)", what, out.lastLine);
    } else {
        con_set_last_error(0);
        show_error("Error: CHD %s failed (chdman exit code %d)", what, code);
    }
}

}  // namespace

bool PackChd(const char* baseTitle, const DiscInfo& info, bool chdOnly, RipObserver& observer) {
    char sheet[RIP_FILE_NAME_SIZE + 8], chd[RIP_FILE_NAME_SIZE + 8];
    // 5 is the four characters of the extension and the terminating zero, so both names fit in
    // RIP_FILE_NAME_SIZE.
    if (str_length(baseTitle) + 5 > RIP_FILE_NAME_SIZE) {
        con_set_last_error(0);
        show_error("Error: The image name is too long for a CHD file name");
        return false;
    }
    str_copy(str_copy(sheet, baseTitle), ".cue");
    str_copy(str_copy(chd, baseTitle), ".chd");
    char shown[sizeof chd];
    printable_text(chd, shown, sizeof shown);

    char path[CON_PATH_MAX];
    if (!proc_find(kChdman, path, sizeof path)) {
        con_set_last_error(0);
        show_error(
            "Error: chdman was not found (beside Quillon or on the PATH); no CHD was made, the "
            "BIN/CUE image is kept");
        return false;
    }

    con_print("Packing CHD file: \"%s\"\r\n", shown);
    ChdmanOutput out{};
    // "-f" lets chdman replace a .chd of that name that is already there. The count passed to
    // run_chdman must match this array.
    const char* create[] = {kChdman, "createcd", "-i", sheet, "-o", chd, "-f"};
    int32_t code = run_chdman(path, create, 7, "Packing", &out);
    if (code != 0) {
        report_failure("packing", code, out);
        // chdman may have left a partial file, or none at all.
        file_delete(chd);
        con_set_last_error(0);
        return false;
    }
    const char* verify[] = {kChdman, "verify", "-i", chd};
    code = run_chdman(path, verify, 4, "Checking", &out);
    if (code != 0) {
        report_failure("verification", code, out);
        file_delete(chd);
        con_set_last_error(0);
        return false;
    }
    const char* describe[] = {kChdman, "info", "-i", chd};
    code = run_chdman(path, describe, 4, nullptr, &out);
    if (code != 0 || !out.sha1[0]) {
        // The CHD verified: it stays, but without its SHA-1 the BIN/CUE do too.
        if (code == 0) {
            con_set_last_error(0);
            show_error("Error: chdman info gave no SHA-1 for \"%s\"", shown);
        } else {
            report_failure("information", code, out);
        }
        return false;
    }
    con_print("CHD file verified: \"%s\" (SHA-1 %s)\r\n", shown, out.sha1);
    observer.ChdMade(chd, out.sha1);

    if (chdOnly) {
        // One file may hold every track (/ONEFILE): it goes once.
        uint32_t removed = 0;
        // With three tracks in one file, the first pass deletes it, the other two find its name
        // among the earlier tracks, and the sheet makes `removed` 2.
        for (uint32_t i = 0; i < info.trackCount; ++i) {
            const char* name = info.ripTracks[i].fileName;
            bool seen = false;
            for (uint32_t k = 0; k < i && !seen; ++k)
                seen = same_text(info.ripTracks[k].fileName, name);
            if (!seen && file_delete(name)) ++removed;
        }
        if (file_delete(sheet)) ++removed;
        con_set_last_error(0);
        con_print("Notice: The BIN/CUE files are deleted (%u), the CHD file holds the image\r\n",
                  removed);
    }
    return true;
}
