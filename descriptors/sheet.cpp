/*
 * Gathers sheet text in a bounded memory buffer and moves it to disk at the end. The append
 * functions share the CueText's length and its overflow mark, which none of them clears, so a
 * caller may append many pieces and check once. CreateSheetFile hands out the file handle and
 * FinishSheetFile uses it up; both save the error code around calls that could change it before
 * the message is shown.
 */
#include "descriptors/sheet.h"

#include <cstdarg>

#include "conlib/console.h"
#include "conlib/files.h"
#include "conlib/format.h"
#include "conlib/text.h"
#include "disc/toc.h"

bool CueAppend(CueText* sheet, const char* bytes, uint32_t count) {
    // Once a piece was dropped, later ones are refused even if they would fit, so the text never
    // has a hole. Comparing with the room left avoids a sum that could wrap; it relies on length
    // never exceeding capacity.
    if (sheet->overflow || count > sheet->capacity - sheet->length) {
        sheet->overflow = true;
        return false;
    }
    mem_copy(count, sheet->data + sheet->length, bytes);
    sheet->length += count;
    return true;
}

uint32_t CueAppendFormat(CueText* sheet, const char* format, ...) {
    char line[CON_FORMAT_MAX + 1];
    va_list ap;
    va_start(ap, format);
    uint32_t n = con_vformat(line, sizeof line, format, ap);
    va_end(ap);
    return CueAppend(sheet, line, n) ? n : 0;
}

void CueAppendFlags(CueText* sheet, const char* indent, uint8_t control) {
    const bool data = (control & TOC_CONTROL_DATA) != 0;
    const struct {
        uint8_t bit;
        const char* word;
    } flags[] = {
        {TOC_CONTROL_COPY, " DCP"},
        {TOC_CONTROL_FOUR_CHANNEL, " 4CH"},
        {TOC_CONTROL_PREEMPHASIS, " PRE"},
    };
    char line[CON_FORMAT_MAX + 1];
    char* end = str_copy(line, "FLAGS");
    bool any = false;
    for (const auto& f : flags) {
        // On a data track only the copy bit passes, so one with just the pre-emphasis bit set ends
        // up with no FLAGS line. Audio with copy and pre-emphasis gives "FLAGS DCP PRE".
        if (!(control & f.bit) || (data && f.bit != TOC_CONTROL_COPY)) continue;
        end = str_copy(end, f.word);
        any = true;
    }
    if (!any) return;
    CueAppendFormat(sheet, "%s%s\r\n", indent, line);
}

char CueQuotedChar(char c) {
    if (c == '"') return '\'';
    // Without the cast, bytes from 0x80 up would be negative where char is signed and turn into
    // spaces.
    if (static_cast<unsigned char>(c) < 0x20) return ' ';
    return c;
}

char CueWordChar(char c) {
    if (c == '"' || c == '\'' || c == ' ' || static_cast<unsigned char>(c) < 0x20) return '_';
    return c;
}

// The bound is tested before the byte is read, so a full field without a terminator is fine.
uint32_t CueLength(const char* text, uint32_t max) {
    uint32_t n = 0;
    while (n < max && text[n]) ++n;
    return n;
}

namespace {

// Measures first, then maps in place at the end of the sheet. The map gives one byte for each
// byte, so the measured length is also the length stored.
bool AppendMapped(CueText* sheet, const char* text, uint32_t max, char (*map)(char)) {
    uint32_t n = CueLength(text, max);
    if (sheet->overflow || n > sheet->capacity - sheet->length) {
        sheet->overflow = true;
        return false;
    }
    char* out = sheet->data + sheet->length;
    for (uint32_t i = 0; i < n; ++i) out[i] = map(text[i]);
    sheet->length += n;
    return true;
}

}  // namespace

bool CueAppendQuoted(CueText* sheet, const char* text, uint32_t max) {
    return AppendMapped(sheet, text, max, CueQuotedChar);
}

bool CueAppendWord(CueText* sheet, const char* text, uint32_t max) {
    return AppendMapped(sheet, text, max, CueWordChar);
}

void* CreateSheetFile(const char* title, const char* suffix, const char* before,
                      const char* after) {
    if (!title) title = "";
    char name[CON_FORMAT_MAX + 1];
    uint32_t n = con_format(name, sizeof name, "%s%s", title, suffix);
    void* file = nullptr;
    // Any other length means the name didn't come out whole, and a file under a cut name must not
    // be created.
    if (n == str_length(title) + str_length(suffix)) {
        file = file_create_sequential(name);
    } else {
        // A name the buffer cannot hold is no file we could create.
        con_set_last_error(0);
    }
    // The name is announced whether or not it could be created; printing
    // must not take the pending error code with it.
    uint32_t code = con_last_error();
    char shown[sizeof name];
    printable_text(name, shown, sizeof shown);  // the title comes off the disc
    con_print("%s%s%s\r\n\n", before, shown, after);
    if (!file) {
        // Puts back the code of the failed create, which the printing may have replaced.
        con_set_last_error(code);
        show_error("Error: Can't create new file for writing");
    }
    return file;
}

bool FinishSheetFile(void* file, const CueText& sheet) {
    bool ok = !sheet.overflow;
    if (!ok) {
        con_set_last_error(0);
    } else if (sheet.length) {
        ok = file_write(file, sheet.data, sheet.length);
    }
    uint32_t code = con_last_error();
    // Closed on success and failure alike, so the caller must not use the handle again. The code
    // was saved first because closing may change it.
    file_close(file);
    if (!ok) {
        con_set_last_error(code);
        show_error("Error: Write operation failed");
    }
    return ok;
}

void ReportTrackModeFailure() {
    static const char kText[] = "Error: Track Mode Analysis apparently failed\r\n";
    // The size less one leaves out the terminator.
    con_write_color(kText, sizeof kText - 1, CON_BRIGHT_RED);
}
