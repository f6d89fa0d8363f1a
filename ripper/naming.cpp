#include "ripper/naming.h"

#include "conlib/console.h"
#include "conlib/text.h"

namespace {
constexpr uint32_t kXboxTitleMax = 32;
// The shortest answer counts its line end as two characters, as a console
// line does; "at least four characters of any kind".
constexpr uint32_t kMinTitleChars = 4;

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool starts_with_word(const char* text, uint32_t length, const char* word) {
    uint32_t i = 0;
    for (; word[i]; ++i) {
        if (i >= length || upper(text[i]) != word[i]) return false;
    }
    return true;
}

// The length of a port number Windows takes after COM or LPT: 1-9, or a
// superscript 1, 2 or 3 in code page 1252 or in UTF-8; 0 when there is none.
uint32_t port_digit_length(const char* p, uint32_t left) {
    auto b = [p](uint32_t i) { return static_cast<unsigned char>(p[i]); };
    if (left >= 1 && b(0) >= '1' && b(0) <= '9') return 1;
    auto superscript = [](unsigned char c) { return c == 0xB9 || c == 0xB2 || c == 0xB3; };
    if (left >= 1 && superscript(b(0))) return 1;
    if (left >= 2 && b(0) == 0xC2 && superscript(b(1))) return 2;
    return 0;
}

// The device name's part of a name: up to the first dot, trailing spaces
// left out, as Windows reads it.
uint32_t device_part_length(const char* text) {
    uint32_t n = 0;
    while (text[n] && text[n] != '.') ++n;
    while (n > 0 && text[n - 1] == ' ') --n;
    return n;
}

void strip_trailing_dots_and_spaces(char* text) {
    uint32_t n = str_length(text);
    while (n > 0 && (text[n - 1] == '.' || text[n - 1] == ' ')) --n;
    text[n] = 0;
}
}  // namespace

bool PromptForTitle(char* title, bool xbox) {
    static const char kAsk[] =
        "Unknown CD and no base title was entered at the prompt\r\n\n"
        "Enter a CD title now (4 letter minimum):> ";
    con_flush_input();
    con_write(kAsk, sizeof kAsk - 1);
    ConMark mark;
    con_mark_cursor(&mark);
    for (;;) {
        uint32_t n = con_read_line(title, kTitleBufferSize);
        if (n >= kMinTitleChars) {
            SanitizeFileName(title);
            if (xbox) SanitizeXboxTitle(title);
            // A title of dots and spaces would name the folder it is typed in.
            if (MakePortableName(title, kTitleBufferSize)) break;
        }
        if (con_input_ended()) {
            title[0] = 0;
            con_write("\r\n", 2);
            return false;
        }
        con_blank_from_mark(&mark, n + 2);
    }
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

bool IsReservedDeviceName(const char* text) {
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    uint32_t n = device_part_length(text);
    for (const char* device : kDevices) {
        if (n == str_length(device) && starts_with_word(text, n, device)) return true;
    }
    if (n < 4 || !(starts_with_word(text, n, "COM") || starts_with_word(text, n, "LPT")))
        return false;
    uint32_t digit = port_digit_length(text + 3, n - 3);
    return digit != 0 && 3 + digit == n;
}

bool MakePortableName(char* text, uint32_t size) {
    strip_trailing_dots_and_spaces(text);
    if (!*text) return false;
    if (IsReservedDeviceName(text)) {
        uint32_t length = str_length(text);
        // The mark goes right after the device name; a full buffer gives up
        // its last byte for it.
        if (length + 1 >= size) text[--length] = 0;
        uint32_t at = device_part_length(text);
        for (uint32_t i = length + 1; i > at; --i) text[i] = text[i - 1];
        text[at] = '_';
        strip_trailing_dots_and_spaces(text);
    }
    return true;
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
