/*
 * Writes text, colours and error reports to the console through the sys_ layer, using the output
 * handle in g_con. Plain text ends in con_write, which records in g_con.last_written how much went
 * out, and without an output handle the screen calls do nothing or return false. The error
 * reporters read the pending system error before anything else can change it, join its text to the
 * caller's message, wrap the result and return the code. con_print_stderr and the message boxes do
 * not go through g_con.
 */
#include "conlib/console.h"

#include <atomic>
#include <cstdarg>

#include "conlib/format.h"
#include "conlib/startup.h"
#include "conlib/sys.h"
#include "conlib/text.h"

namespace {

// A message this long or longer is shown without the system's text.
constexpr uint32_t kShowErrorTextLimit = 640;
constexpr uint32_t kConsoleWrapWidth = 74;
constexpr uint32_t kBoxWrapWidth = 80;
const char kSeparator[] = " : ";

// Appends " : " and the system's text for `code` to buf (holding len
// characters), taking at most `room` characters for both together.
uint32_t append_system_text(char* buf, uint32_t len, uint32_t room, uint32_t code) {
    char text[CON_FORMAT_MAX + 1];
    uint32_t tlen = sys_error_text(code, text, sizeof text);
    if (tlen == 0) return len;  // a code without text adds nothing
    uint32_t n = len;
    // The separator counts against room as well: with room for 5 characters, " : " takes 3 and 2
    // are left for the system's text. buf needs one more place for the NUL.
    for (uint32_t i = 0; i < 3 && room; ++i, --room) buf[n++] = kSeparator[i];
    for (uint32_t i = 0; i < tlen && room; ++i, --room) buf[n++] = text[i];
    buf[n] = 0;
    return n;
}

}  // namespace

void con_write(const char* text, uint32_t length) {
    // Starts at 0 so that last_written is 0, not an old count, when there is no output.
    uint32_t written = 0;
    if (g_con.out) sys_write(g_con.out, text, length, &written);
    g_con.last_written = written;
}

// Returns the formatted length, which says nothing of how much was written; g_con.last_written has
// that.
uint32_t con_print(const char* format, ...) {
    char buf[CON_FORMAT_MAX + 1];
    va_list ap;
    va_start(ap, format);
    uint32_t n = con_vformat(buf, sizeof buf, format, ap);
    va_end(ap);
    con_write(buf, n);
    return n;
}

uint32_t con_print_stderr(const char* format, ...) {
    char buf[CON_FORMAT_MAX + 1];
    va_list ap;
    va_start(ap, format);
    uint32_t n = con_vformat(buf, sizeof buf, format, ap);
    va_end(ap);
    // Saved and put back around the write, so a message here doesn't disturb an error the caller
    // has yet to report.
    uint32_t code = sys_last_error();
    uint32_t written = 0;
    ConHandle h = sys_std_error();
    if (h) sys_write(h, buf, n, &written);
    sys_set_last_error(code);
    return n;
}

void con_write_color(const char* text, uint32_t length, uint16_t attribute) {
    // Leading line ends go out uncoloured, one at a time. last_written then covers only what
    // follows them: a full write of "\r\nHi" leaves 2, not 4.
    while (length && (*text == '\r' || *text == '\n')) {
        con_write(text, 1);
        ++text;
        --length;
    }
    if (!length) return;
    uint32_t written = 0;
    if (g_con.out && sys_write_color(g_con.out, text, length, attribute, &written)) {
        g_con.last_written = written;
        return;
    }
    // Where colour can't be written, the same text goes out plain, so the message isn't lost.
    con_write(text, length);
}

void con_clear() {
    if (g_con.out) sys_clear(g_con.out, g_con.in);
}

uint32_t con_last_error() { return sys_last_error(); }
void con_set_last_error(uint32_t code) { sys_set_last_error(code); }
uint32_t con_error_text(uint32_t code, char* out, uint32_t cap) {
    return sys_error_message(code, out, cap);
}

uint32_t show_error(const char* format, ...) {
    uint32_t code = sys_last_error();
    // Leading line ends are taken off the format itself, before the message is built, so they
    // aren't part of the text that gets wrapped.
    while (*format == '\r' || *format == '\n') {
        con_write(format, 1);
        ++format;
    }
    char msg[CON_FORMAT_MAX + 1];
    va_list ap;
    va_start(ap, format);
    uint32_t len = con_vformat(msg, sizeof msg, format, ap);
    va_end(ap);

    // Holds CON_FORMAT_MAX characters plus the CR, LF and NUL added below.
    char block[CON_FORMAT_MAX + 3];
    uint32_t n;
    uint32_t composed = len;
    if (code != 0 && len < kShowErrorTextLimit)
        composed = append_system_text(msg, len, (CON_FORMAT_MAX - 3) - len, code);
    // A changed length means system text was added, and only then is the message wrapped;
    // otherwise it keeps the line breaks its caller gave it.
    if (composed != len)
        n = sys_reflow(msg, kConsoleWrapWidth, block, CON_FORMAT_MAX + 1);
    else
        n = static_cast<uint32_t>(str_copy(block, msg) - block);
    block[n++] = '\r';
    block[n++] = '\n';
    block[n] = 0;
    con_write_color(block, n, CON_BRIGHT_RED);
    sys_set_last_error(0);
    return code;
}

static uint32_t vformat_system_error(char* buffer, uint32_t size, const char* format, va_list ap)
    CON_PRINTF_LIKE(3, 0);
// Shared by the variadic wrapper below. The pending error is read and cleared first, so even a
// zero size, which writes nothing, returns the code and leaves none pending.
static uint32_t vformat_system_error(char* buffer, uint32_t size, const char* format, va_list ap) {
    uint32_t code = sys_last_error();
    sys_set_last_error(0);
    if (size == 0) return code;
    uint32_t len = con_vformat(buffer, size, format, ap);
    if (code != 0 && len + 4 < size) {
        char composed[2 * CON_FORMAT_MAX + 4];
        mem_copy(len, composed, buffer);
        // Bounded by the caller's buffer first, then by the local one: with size 100 and len 40,
        // room is 57, so the joined text is at most 97 characters.
        uint32_t room = size - len - 3;
        if (room > sizeof composed - len - 1) room = sizeof composed - len - 1;
        append_system_text(composed, len, room, code);
        uint32_t n = sys_reflow(composed, kBoxWrapWidth, buffer, size);
        if (n && buffer[n - 1] == ' ') buffer[--n] = 0;
    }
    return code;
}

uint32_t format_system_error(char* buffer, uint32_t size, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    uint32_t code = vformat_system_error(buffer, size, format, ap);
    va_end(ap);
    return code;
}

uint32_t error_box(const char* format, ...) {
    uint32_t code = sys_last_error();
    char msg[CON_FORMAT_MAX + 1];
    va_list ap;
    va_start(ap, format);
    con_vformat(msg, sizeof msg, format, ap);
    va_end(ap);
    // Put back because format_system_error takes the code from there, not as an argument.
    sys_set_last_error(code);
    char text[CON_FORMAT_MAX];
    // The finished message goes in through "%s", so a percent sign in it, from a file name say,
    // isn't read as a format.
    format_system_error(text, sizeof text, "%s", msg);
    sys_message_box(text, "Error", SYS_MB_ERROR);
    return code;
}

namespace {
// Atomic because one thread may ask while another waits in the box.
std::atomic<bool> g_box_open{false};
}  // namespace

bool con_ask_box(const char* text, const char* caption) {
    g_box_open = true;
    // Only a result of 1 is a yes; whatever else comes back counts as no.
    bool yes = sys_message_box(text, caption, SYS_MB_YESNO_TOPMOST) == 1;
    g_box_open = false;
    return yes;
}

bool con_ask_box_open() { return g_box_open; }

void con_set_title(const char* title) { sys_set_title(title); }

// Without an output handle this returns false and *was_visible is not written, so check the result
// before using it.
bool con_cursor_visible(bool visible, bool* was_visible) {
    return g_con.out && sys_cursor_visible(g_con.out, visible, was_visible);
}

bool con_screen_width(uint32_t* width) { return g_con.out && sys_screen_width(g_con.out, width); }

bool con_mark_cursor(ConMark* mark) {
    // Zeroed so that a failed query still gives the caller's mark defined values, with valid
    // false; con_blank_from_mark then ignores it.
    SysPromptMark m{};
    bool ok = g_con.out && sys_cursor_mark(g_con.out, &m);
    mark->x = m.x;
    mark->y = m.y;
    mark->attribute = m.attribute;
    mark->valid = ok && m.valid;
    return mark->valid;
}

void con_blank_from_mark(const ConMark* mark, uint32_t cells) {
    if (!mark->valid || !g_con.out) return;
    SysPromptMark m{mark->x, mark->y, mark->attribute, true};
    sys_prompt_erase(g_con.out, &m, cells);
}

bool con_get_attribute(uint16_t* attribute) {
    return g_con.out && sys_get_attribute(g_con.out, attribute);
}

void con_paint(int16_t x, int16_t y, uint32_t cells, uint16_t attribute, const char* text) {
    if (g_con.out) sys_paint(g_con.out, x, y, cells, attribute, text);
}

bool con_number_argument(const char* text, const char* name, uint32_t* value) {
    NumberStatus status = parse_number(text, value);
    if (status == NUMBER_OK) return true;
    con_print("Problem understanding %s %s%s.\r\n", name, text, number_problem(status));
    return false;
}

// No formatting takes place, so percent signs print as they are and the text isn't bound by
// con_print's buffer.
void con_write_text(const char* text) { con_write(text, str_length(text)); }
