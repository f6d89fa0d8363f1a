#include "ripper/naming.h"

#include "conlib/console.h"
#include "ripper/settings.h"

char g_titleBuffer[kTitleBufferSize];

namespace {
constexpr uint32_t kXboxTitleMax = 32;
// The shortest answer counts its line end as two characters, as a console
// line does; "at least four characters of any kind".
constexpr uint32_t kMinTitleChars = 4;
}  // namespace

bool PromptForTitle() {
    static const char kAsk[] =
        "Unknown CD and no base title was entered at the prompt\r\n\n"
        "Enter a CD title now (4 letter minimum):> ";
    con_flush_input();
    con_write(kAsk, sizeof kAsk - 1);
    ConMark mark;
    con_mark_cursor(&mark);
    for (;;) {
        uint32_t n = con_read_line(g_titleBuffer, kTitleBufferSize);
        if (n >= kMinTitleChars) break;
        if (con_input_ended()) {
            g_titleBuffer[0] = 0;
            con_write("\r\n", 2);
            return false;
        }
        con_blank_from_mark(&mark, n + 2);
    }
    SanitizeFileName(g_titleBuffer);
    if (g_settings.xboxImage) SanitizeXboxTitle(g_titleBuffer);
    con_flush_input();
    return true;
}

void SanitizeFileName(char* text) {
    for (char* p = text; *p; ++p) {
        switch (*p) {
            case '"':
            case '*':
            case '<':
            case '>':
            case '?':
                *p = '_';
                break;
            case '/':
            case ':':
            case '\\':
            case '|':
                *p = '-';
                break;
            default:
                // Control bytes (a CD-TEXT title's line break) can't stand in a
                // file name and would not match the sheet that names the file.
                if (static_cast<unsigned char>(*p) < 0x20) *p = ' ';
                break;
        }
    }
}

void SanitizeXboxTitle(char* text) {
    char* out = text;
    for (const char* p = text; *p; ++p) {
        char c = *p;
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '(' || c == ')';
        if (c == '&') {
            *out++ = '-';
        } else if (keep) {
            *out++ = c;
        }
    }
    *out = 0;
    if (out - text > static_cast<long>(kXboxTitleMax)) text[kXboxTitleMax] = 0;
}
