// The four prompts. Each restores the input mode and empties the input queue
// on return, so keys typed ahead never leak into the next prompt.
#include "conlib/console.h"
#include "conlib/startup.h"
#include "conlib/sys.h"
#include "conlib/text.h"

namespace {

// Set by the key and line reads and by a failed wait in con_wait_key. Callers use it to tell a
// real answer from an end-of-input default.
bool g_input_ended = false;  // the last read met the end of input

const char kAriPrompt[] = "Press (A)bort, (R)etry, (I)gnore:> ";
const char kPausePrompt[] = "--- Press enter to continue --- ";
constexpr uint32_t kPauseEraseCells = 37;
constexpr uint32_t kPauseQuickMs = 250;
constexpr uint32_t kBoxPollMs = 10;

// Refreshes the flag on each read, so a later successful read clears it again. On false the
// prompts don't look at `c`.
bool read_key(uint32_t max_chars, char* c) {
    g_input_ended = !sys_read_key(g_con.in, max_chars, c);
    return !g_input_ended;
}

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Takes the same `save` that sys_input_begin filled. Each way out of the three key prompts must
// pass here once, or the console stays in the prompt's input mode.
void finish_prompt(SysInputSave* save) {
    sys_input_end(g_con.in, save);
    sys_flush_input(g_con.in);
}

}  // namespace

bool con_input_ended() { return g_input_ended; }

void con_end_input() { sys_end_input(); }

// Echoes only the keys it accepts: '-', '4', '2', Enter gives -42. A typed -1 looks the same as
// the end-of-input result when negatives are allowed, and con_input_ended tells them apart.
int32_t con_read_number(uint8_t max_digits, bool allow_negative) {
    SysInputSave save;
    sys_input_begin(g_con.in, 1, &save);
    sys_flush_input(g_con.in);
    char digits[16];
    uint32_t count = 0;
    bool minus = false;
    for (;;) {
        char c;
        if (!read_key(16, &c)) {
            con_write("\r\n", 2);
            finish_prompt(&save);
            return -1;
        }
        // Digits are taken back first and the minus last. With nothing typed, backspace is
        // ignored, so it can't erase text in front of the number.
        if (c == '\b' && (count || minus)) {
            con_write("\b \b", 3);
            if (count)
                --count;
            else
                minus = false;
        } else if (c == '-' && allow_negative && !count && !minus) {
            con_write("-", 1);
            minus = true;
        } else if (c == '\r' && count) {
            // Enter counts only after a digit, so an empty entry or a lone minus keeps waiting.
            break;
        } else if (c >= '0' && c <= '9') {
            digits[count++] = c;
            con_write(&c, 1);
            // Reaching max_digits ends the entry without Enter. The fixed limit of 10 keeps the
            // digits and their terminator inside the 16-byte array whatever max_digits says; a
            // max_digits of 0 still takes one digit.
            if (count >= max_digits || count >= 10) break;
        } else {
            continue;  // ignored: read again at once
        }
        sys_sleep(0);
    }
    con_write("\r\n", 2);
    finish_prompt(&save);
    digits[count] = 0;
    int32_t value = parse_decimal(digits);
    return minus ? -value : value;
}

char con_ask_abort_retry_ignore() {
    SysInputSave save;
    sys_input_begin(g_con.in, 1, &save);
    con_write(kAriPrompt, sizeof kAriPrompt - 1);
    // Flushed after the prompt is written, so a key typed before the question was visible doesn't
    // choose an answer.
    sys_flush_input(g_con.in);
    for (;;) {
        char c;
        if (!read_key(4, &c)) {
            con_write("\r\n", 2);
            finish_prompt(&save);
            return 'a';
        }
        // Compared in lower case but echoed as typed, so 'R' shows as R and returns 'r'.
        char l = lower_ascii(c);
        if (l == 'a' || l == 'r' || l == 'i') {
            con_write(&c, 1);
            con_write("\r\n", 2);
            finish_prompt(&save);
            return l;
        }
        sys_sleep(0);
    }
}

int con_ask_yes_no(const char* text, uint32_t length) {
    SysInputSave save;
    sys_input_begin(g_con.in, 1, &save);
    sys_flush_input(g_con.in);
    con_write(text, length);
    for (;;) {
        char c;
        if (!read_key(4, &c)) {
            con_write("\r\n", 2);
            finish_prompt(&save);
            return 0;
        }
        char l = lower_ascii(c);
        if (l == 'y' || l == 'n') {
            con_write(&c, 1);
            con_write("\r\n", 2);
            finish_prompt(&save);
            return l == 'y';
        }
        // Wrong keys get a beep and the question stays open; there is no default on Enter.
        sys_beep(750, 300);
        sys_sleep(0);
    }
}

// Shows the pause text, waits for a key or the timeout, then erases the text and restores the
// input mode. Without an output console the text and its erasing are skipped, but the wait still
// takes place.
void con_wait_key(uint32_t timeout_ms) {
    con_bring_to_front(g_con.console_window);
    con_write("\r\n", 2);
    SysPromptMark mark{};
    uint32_t written = 0;
    if (g_con.out) {
        sys_prompt_show(g_con.out, kPausePrompt, sizeof kPausePrompt - 1, CON_BRIGHT_YELLOW, &mark,
                        &written);
    }
    g_con.last_written = written;
    SysInputSave save;
    sys_input_begin(g_con.in, 0, &save);
    sys_flush_input(g_con.in);
    sys_sleep(0);
    uint32_t start = sys_tick_count();
    int r = sys_wait_input(g_con.in, timeout_ms);
    // A key typed while a question box (Ctrl+C's) is open on the same
    // terminal answers the question; the pause waits on for its own key.
    while (r == 1 && con_ask_box_open()) {
        while (con_ask_box_open()) sys_sleep(kBoxPollMs);
        // The pause starts afresh after the question box closes, with the full timeout and a new
        // start time for the quick-key test below.
        start = sys_tick_count();
        r = sys_wait_input(g_con.in, timeout_ms);
    }
    // A key that comes within kPauseQuickMs of the start is read here, so it doesn't stay queued
    // for the next prompt.
    if (r == 1 && sys_tick_count() - start < kPauseQuickMs) {
        char c;
        read_key(1, &c);
    } else if (r < 0) {
        // No read took place on this path, so the flag is set directly.
        g_input_ended = true;
    }
    if (g_con.out) sys_prompt_erase(g_con.out, &mark, kPauseEraseCells);
    sys_input_end(g_con.in, &save);
    sys_topmost_off(g_con.console_window);
}

uint32_t con_read_line(char* buffer, uint32_t cap) {
    if (cap == 0) return 0;
    uint32_t got = 0;
    // Cleared first, so an empty line and the end of input, which both return 0, differ in
    // con_input_ended.
    g_input_ended = false;
    if (!sys_read_line(g_con.in, buffer, cap, &got)) {
        g_input_ended = true;
        buffer[0] = 0;
        return 0;
    }
    // The raw count, line end included: for \"abc\\r\\n\" last_written is 5 while the function
    // returns 3.
    g_con.last_written = got;
    while (got && (buffer[got - 1] == '\n' || buffer[got - 1] == '\r')) --got;
    buffer[got] = 0;
    return got;
}

void con_flush_input() { sys_flush_input(g_con.in); }
