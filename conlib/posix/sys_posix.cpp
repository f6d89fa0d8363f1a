// POSIX backend of conlib: VT sequences on a terminal, plain bytes otherwise;
// termios for the prompt modes; the pending error code is errno captured at
// each failing call.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "conlib/files.h"
#include "conlib/resources_posix.h"
#include "conlib/sys.h"
#include "conlib/text.h"

namespace {

// Each thread sees only its own failures. A call that succeeds leaves the old code in place, so it
// means something only right after a call that reported failure.
thread_local uint32_t t_last_error = 0;

// Handles are file descriptors + 1 so that descriptor 0 is not null. They
// are opaque values that are never dereferenced.
inline ConHandle fd_handle(int fd) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a number in a pointer-sized handle
    return reinterpret_cast<ConHandle>(static_cast<intptr_t>(fd) + 1);
}
// Undoes fd_handle: descriptor 0 travels as 1 and comes back as 0. A null handle becomes -1, which
// system calls refuse with EBADF.
inline int handle_fd(const void* h) { return static_cast<int>(reinterpret_cast<intptr_t>(h) - 1); }

// Returns false in every case, so that callers can end with `return fail()`. Call it before
// anything else that may change errno, such as a close().
bool fail() {
    t_last_error = static_cast<uint32_t>(errno);
    return false;
}

bool is_tty(ConHandle h) { return h && isatty(handle_fd(h)) == 1; }

// One write() may take only part of the data, so the loop goes on from where it stopped: of 10
// bytes with 6 taken, the next call offers the 4 at p + 6. `written` holds the true count on
// failure too.
bool write_all(int fd, const void* data, uint32_t length, uint32_t* written) {
    const char* p = static_cast<const char*>(data);
    uint32_t done = 0;
    while (done < length) {
        ssize_t n = ::write(fd, p + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            *written = done;
            return fail();
        }
        // Zero progress ends the loop instead of spinning; the result is then false with no new
        // error code.
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    *written = done;
    return done == length;
}

// For prompts and control sequences, where a failed write is not reported to the caller.
void write_str(int fd, const char* s) {
    uint32_t w;
    write_all(fd, s, static_cast<uint32_t>(std::strlen(s)), &w);
}

// Console attribute (Windows palette order: blue=1, green=2, red=4) to an
// SGR sequence.
void sgr_for(uint16_t attr, char* out, size_t cap) {
    // Swaps the red and blue bits. Attribute 0x1F gives a bright white text of 90 + 7 = 97 on a
    // blue background of 40 + kAnsi[1] = 44, so the sequence is ESC[0;97;44m.
    static const int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    int fg = (attr & 0x08 ? 90 : 30) + kAnsi[attr & 7];
    // A black background is left to the terminal's own background.
    int bgbits = (attr >> 4) & 0x0F;
    int bg = bgbits == 0 ? 49 : (bgbits & 0x08 ? 100 : 40) + kAnsi[bgbits & 7];
    std::snprintf(out, cap, "\x1b[0;%d;%dm", fg, bg);
}

bool term_size(int fd, uint32_t* cols, uint32_t* rows) {
    struct winsize ws;
    // A terminal can answer the call and still report 0 columns when its size was never set; a
    // caller that wraps text can't use that, so it counts as failure.
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return fail();
    *cols = ws.ws_col;
    if (rows) *rows = ws.ws_row;
    return true;
}

struct SavedTermios {
    struct termios t;
};
// sys_input_begin writes a SavedTermios straight into SysInputSave::raw, so a larger termios would
// overrun the caller's struct.
static_assert(sizeof(SavedTermios) <= sizeof(SysInputSave::raw), "termios fits the save area");

std::string g_cmdline_storage;
// -2 means not tried yet, -1 that the open failed. A failure is remembered and not retried; a
// descriptor that opened is kept for the rest of the run.
int g_tty_fd = -2;

int tty_fd() {
    if (g_tty_fd == -2) g_tty_fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    return g_tty_fd;
}

// Ending the input (a stop asked for by a signal) must wake a prompt blocked
// in a read: every wait on input also watches this pipe, which the signal
// thread writes to once.
int g_wake_pipe[2] = {-1, -1};
// Set by sys_end_input and not cleared again, so each later wait for input gives up at once.
volatile sig_atomic_t g_input_closed = 0;

// A second call keeps the pipe that exists. If none can be made, both ends are -1 and the waits
// poll the input alone.
void make_wake_pipe() {
    if (g_wake_pipe[0] < 0 && ::pipe2(g_wake_pipe, O_CLOEXEC) != 0)
        g_wake_pipe[0] = g_wake_pipe[1] = -1;
}

// Blocks until `fd` has input (true) or the input was ended (false).
bool wait_for(int fd) {
    if (g_input_closed) return false;
    struct pollfd p[2];
    p[0].fd = fd;
    p[0].events = POLLIN;
    p[1].fd = g_wake_pipe[0];
    p[1].events = POLLIN;
    for (;;) {
        // When only one entry is polled, poll() leaves the second untouched, and the test below
        // would read garbage from p[1] without this.
        p[0].revents = p[1].revents = 0;
        int r = poll(p, g_wake_pipe[0] >= 0 ? 2 : 1, -1);
        if (r < 0 && errno == EINTR) continue;
        // Data, end of input or an error: the read reports it.
        return !g_input_closed && !p[1].revents;
    }
}

// Colour and cursor sequences: only for a terminal that understands them
// and a user who did not opt out (NO_COLOR set and not empty).
bool vt_wanted() {
    // Decided at the first call and kept, so later changes of the environment have no effect. An
    // unset TERM counts as able; only "dumb" rules the sequences out.
    static int wanted = -1;
    if (wanted < 0) {
        const char* term = std::getenv("TERM");
        const char* no_color = std::getenv("NO_COLOR");
        wanted = !(term && std::strcmp(term, "dumb") == 0) && !(no_color && *no_color);
    }
    return wanted == 1;
}

bool is_vt(ConHandle h) { return is_tty(h) && vt_wanted(); }

// Borrows the file's descriptor without duplicating it: the file must stay open until sys_map_view
// has made the view.
struct Mapping {
    int fd;
};

// `folder` is empty or ends in a slash, so that folder + name is a usable path. The struct owns
// `dir` until sys_find_close.
struct Search {
    DIR* dir;
    std::string folder;
    std::string pattern;
};

// Reads on until an entry fits the pattern and can be described, and fills `e` with it. False with
// ENOENT is the normal end of the folder; another code is a read error.
bool fill_entry(Search* s, FindEntry* e) {
    for (;;) {
        // readdir() returns null both at the end and on an error, and only a changed errno tells
        // them apart.
        errno = 0;
        struct dirent* d = readdir(s->dir);
        if (!d) {
            t_last_error = errno ? static_cast<uint32_t>(errno) : ENOENT;
            return false;
        }
        if (!std::strcmp(d->d_name, ".") || !std::strcmp(d->d_name, "..")) continue;
        // FNM_PERIOD makes a leading dot match only a written dot: "*" passes over ".cache", ".*"
        // finds it.
        if (fnmatch(s->pattern.c_str(), d->d_name, FNM_PERIOD) != 0) continue;
        size_t len = std::strlen(d->d_name);
        if (len >= sizeof e->name) continue;  // can't be reported whole
        std::string full = s->folder + d->d_name;
        struct stat st;
        // stat() follows links, so a link whose target is gone is left out, as is a file deleted
        // since readdir() saw it.
        if (stat(full.c_str(), &st) != 0) continue;
        std::memcpy(e->name, d->d_name, len + 1);
        // The size is split into two halves: 5 GiB is 0x140000000, giving size_high 1 and size_low
        // 0x40000000. Folders report 0.
        uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
        e->size_low = static_cast<uint32_t>(size);
        e->size_high = static_cast<uint32_t>(size >> 32);
        e->is_dir = S_ISDIR(st.st_mode);
        return true;
    }
}

}  // namespace

// Weak: a program without resources links no table, and its address is null.
// Only this declaration is weak; in the header the table's own definition
// would take the attribute too.
// NOLINTNEXTLINE(readability-redundant-declaration): it adds the attribute.
extern const ConResource kLinkedResources[] __attribute__((weak));

// --- errors -------------------------------------------------------------

uint32_t sys_last_error() { return t_last_error; }
void sys_set_last_error(uint32_t code) { t_last_error = code; }
void sys_set_out_of_memory() { t_last_error = ENOMEM; }

// Gives the system's text as one line: line breaks become spaces and trailing spaces go. `cap`
// counts the closing null, so a cap of 10 holds 9 characters; longer text is cut. Returns the
// length without the null.
uint32_t sys_error_text(uint32_t code, char* out, uint32_t cap) {
    if (!cap) return 0;
    const char* text = std::strerror(static_cast<int>(code));
    uint32_t n = 0;
    for (const char* p = text; *p && n + 1 < cap; ++p)
        out[n++] = (*p == '\n' || *p == '\r') ? ' ' : *p;
    while (n && out[n - 1] == ' ') --n;
    out[n] = 0;
    return n;
}

// As sys_error_text, but the text is copied as it is, line breaks and trailing spaces included.
uint32_t sys_error_message(uint32_t code, char* out, uint32_t cap) {
    if (!cap) return 0;
    const char* text = std::strerror(static_cast<int>(code));
    uint32_t n = 0;
    while (text[n] && n + 1 < cap) {
        out[n] = text[n];
        ++n;
    }
    out[n] = 0;
    return n;
}

uint32_t sys_reflow(const char* text, uint32_t width, char* out, uint32_t cap) {
    return wrap_text(text, width, out, cap);
}

// --- console output -------------------------------------------------------

ConHandle sys_std_output() {
    // Fails when the program was started with descriptor 1 closed. Without the check, a file
    // opened later could take number 1 and receive the console text.
    if (fcntl(1, F_GETFD) < 0) {
        fail();
        return nullptr;
    }
    return fd_handle(1);
}

// Not checked here: a closed input shows itself at the first wait or read.
ConHandle sys_std_input() { return fd_handle(0); }

ConHandle sys_std_error() { return fcntl(2, F_GETFD) < 0 ? nullptr : fd_handle(2); }

bool sys_write(ConHandle h, const void* data, uint32_t length, uint32_t* written) {
    *written = 0;
    if (!h) return false;
    return write_all(handle_fd(h), data, length, written);
}

bool sys_write_color(ConHandle h, const char* text, uint32_t length, uint16_t attribute,
                     uint32_t* written) {
    // False only says that this output takes no colour: nothing was written and `written` was not
    // touched.
    if (!is_vt(h)) return false;
    int fd = handle_fd(h);
    char sgr[32];
    sgr_for(attribute, sgr, sizeof sgr);
    write_str(fd, sgr);
    write_all(fd, text, length, written);
    write_str(fd, "\x1b[0m");
    return true;  // a console write that fails is not reported
}

void sys_clear(ConHandle out, ConHandle in) {
    // The colours are reset first because many terminals erase with the current background.
    // Erasing doesn't move the cursor, hence the separate jump to the top left.
    if (is_vt(out)) write_str(handle_fd(out), "\x1b[0m\x1b[2J\x1b[H");
    sys_flush_input(in);
}

void sys_home_cursor(ConHandle out) {
    if (is_vt(out)) write_str(handle_fd(out), "\x1b[H");
}

// A terminal's title belongs to the shell that set it: a title left behind
// by a program that ended (or was killed) would stay wrong, so none is set.
void sys_set_title(const char*) {}

bool sys_cursor_visible(ConHandle out, bool visible, bool* was_visible) {
    if (!is_vt(out)) return false;
    // A terminal can't be asked; the cursor is taken to be shown at start.
    static bool shown = true;
    // Hands out the state from before this call, so that a caller can hide the cursor and later
    // put back what it found.
    if (was_visible) *was_visible = shown;
    write_str(handle_fd(out), visible ? "\x1b[?25h" : "\x1b[?25l");
    shown = visible;
    return true;
}

bool sys_screen_width(ConHandle out, uint32_t* width) {
    // Asks is_tty and not is_vt: NO_COLOR turns the sequences off, but the lines still have a
    // width.
    if (!is_tty(out)) return false;
    return term_size(handle_fd(out), width, nullptr);
}

void sys_prompt_show(ConHandle out, const char* text, uint32_t length, uint16_t attribute,
                     SysPromptMark* mark, uint32_t* written) {
    // Stays false for plain output, which makes a later sys_prompt_erase with this mark do
    // nothing.
    mark->valid = false;
    if (!is_vt(out)) {
        sys_write(out, text, length, written);
        return;
    }
    int fd = handle_fd(out);
    // The literal is split because a hex escape takes every hex digit that follows: "\x1b7" would
    // be read as one character. The sequence saves the colours with the position, so it must come
    // before the prompt's own colour.
    write_str(fd,
              "\x1b"
              "7");  // remember the cursor
    mark->valid = true;
    char sgr[32];
    sgr_for(attribute, sgr, sizeof sgr);
    write_str(fd, sgr);
    write_all(fd, text, length, written);
    write_str(fd, "\x1b[0m");
}

void sys_prompt_erase(ConHandle out, const SysPromptMark* mark, uint32_t cells) {
    if (!mark->valid || !is_vt(out)) return;
    int fd = handle_fd(out);
    // Returns to the saved place, overwrites `cells` columns with blanks and returns again;
    // restoring doesn't use the saved place up. `cells` has to cover the whole prompt or its tail
    // stays visible.
    write_str(fd,
              "\x1b"
              "8");
    std::string blank(cells, ' ');
    uint32_t w;
    write_all(fd, blank.data(), cells, &w);
    write_str(fd,
              "\x1b"
              "8");
}

// A terminal keeps one saved place: a later mark, pause prompt or paint
// replaces it.
bool sys_cursor_mark(ConHandle out, SysPromptMark* mark) {
    mark->valid = false;
    if (!is_vt(out)) return false;
    write_str(handle_fd(out),
              "\x1b"
              "7");
    mark->x = mark->y = 0;  // the terminal keeps the place itself
    // The same default that sys_get_attribute reports and that sys_paint shows without forced
    // colours.
    mark->attribute = 0x07;
    mark->valid = true;
    return true;
}

bool sys_get_attribute(ConHandle out, uint16_t* attribute) {
    if (!is_vt(out)) return false;
    *attribute = 0x07;  // the terminal's default colours
    return true;
}

void sys_paint(ConHandle out, int16_t x, int16_t y, uint32_t cells, uint16_t attribute,
               const char* text) {
    if (!is_vt(out) || !text) return;
    int fd = handle_fd(out);
    char seq[64];
    // x and y count from 0, the terminal from 1 and with the row first: x = 0, y = 4 becomes
    // ESC[5;1H.
    std::snprintf(seq, sizeof seq,
                  "\x1b"
                  "7\x1b[%d;%dH",
                  y + 1, x + 1);
    write_str(fd, seq);
    // 0x07 is the terminal's own default: plain text, not forced colours.
    if (attribute == 0x07)
        write_str(fd, "\x1b[0m");
    else {
        sgr_for(attribute, seq, sizeof seq);
        write_str(fd, seq);
    }
    // Brings the text to exactly `cells` characters so that nothing of an earlier paint shows
    // through: with 5 cells, "ab" gets three blanks and "abcdefg" is cut to "abcde".
    std::string cellsText(text, std::min<size_t>(std::strlen(text), cells));
    cellsText.resize(cells, ' ');
    uint32_t w;
    write_all(fd, cellsText.data(), static_cast<uint32_t>(cellsText.size()), &w);
    write_str(fd,
              "\x1b[0m\x1b"
              "8");
}

// --- console input --------------------------------------------------------

void sys_input_begin(ConHandle in, uint32_t mode, SysInputSave* save) {
    // Stays false when `in` is null or no terminal; nothing is changed then, and sys_input_end has
    // nothing to restore. `mode` is only recorded: the settings below are the same for each value.
    save->valid = false;
    save->mode = mode;
    int fd = handle_fd(in);
    struct termios t;
    if (!in || tcgetattr(fd, &t) != 0) return;
    SavedTermios* s = reinterpret_cast<SavedTermios*>(save->raw);
    s->t = t;
    save->valid = true;
    // Ctrl+C stays a signal in both modes, the pause's raw one too: the
    // handler asks whether to finish a track, even at the last pause.
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
    t.c_lflag |= ISIG;
    // With ICRNL off Enter arrives as a carriage return, and with IXON off Ctrl+S and Ctrl+Q
    // arrive as keys instead of halting the output.
    t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
    // A read blocks until at least one byte is there and doesn't wait for more.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
}

void sys_input_end(ConHandle in, SysInputSave* save) {
    if (!save->valid || !in) return;
    SavedTermios* s = reinterpret_cast<SavedTermios*>(save->raw);
    tcsetattr(handle_fd(in), TCSANOW, &s->t);
    // Makes a second call with the same save do nothing, so it can't undo settings made in
    // between.
    save->valid = false;
}

void sys_flush_input(ConHandle in) {
    // Only a terminal's queue is discarded: a pipe's bytes are scripted keys.
    if (in && isatty(handle_fd(in)) == 1) tcflush(handle_fd(in), TCIFLUSH);
}

bool sys_read_key(ConHandle in, uint32_t max_chars, char* first) {
    if (!in) return false;
    int fd = handle_fd(in);
    bool tty = isatty(fd) == 1;
    char buf[16];
    // An arrow key arrives as several bytes, such as ESC [ A. On a terminal one read takes up to
    // max_chars of them, at most 16, and only the first is returned. From a pipe one byte is
    // taken, since the next one is the next key.
    uint32_t want = tty ? (max_chars < sizeof buf ? max_chars : sizeof buf) : 1;
    // A read of length 0 returns 0, which would look like the end of the input.
    if (want == 0) want = 1;
    for (;;) {
        if (!wait_for(fd)) return false;
        ssize_t n = ::read(fd, buf, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) fail();
            return false;
        }
        break;
    }
    char c = buf[0];
    if (c == 0x7F) c = '\b';  // the terminal's Backspace
    if (c == '\n') c = '\r';  // Enter, also from a script
    *first = c;
    return true;
}

// Keeps the newline in the buffer, so its absence marks a cut line or the end of the input. With a
// cap of 5, "abcdef" and a newline come as "abcd" and then "ef" with the newline. True whenever at
// least one byte was read.
bool sys_read_line(ConHandle in, char* buffer, uint32_t cap, uint32_t* got) {
    *got = 0;
    if (!in || cap == 0) return false;
    int fd = handle_fd(in);
    // Byte by byte, so that what follows the line stays for the next reader.
    while (*got + 1 < cap) {
        char c;
        if (!wait_for(fd)) break;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) fail();
            break;
        }
        buffer[(*got)++] = c;
        if (c == '\n') break;
    }
    buffer[*got] = 0;
    return *got > 0;
}

// Returns 1 when a read won't block, 0 on timeout and -1 when the input is closed, ended or can't
// be polled. A timeout of 0 waits without limit.
int sys_wait_input(ConHandle in, uint32_t timeout_ms) {
    if (!in) return -1;
    if (g_input_closed) return -1;
    struct pollfd p[2];
    p[0].fd = handle_fd(in);
    p[0].events = POLLIN;
    p[1].fd = g_wake_pipe[0];
    p[1].events = POLLIN;
    for (;;) {
        p[0].revents = p[1].revents = 0;
        int r =
            poll(p, g_wake_pipe[0] >= 0 ? 2 : 1, timeout_ms ? static_cast<int>(timeout_ms) : -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            fail();
            return -1;
        }
        // Tested before the other results: once the input was ended, data still waiting is not
        // offered any more.
        if (g_input_closed || p[1].revents) return -1;
        if (r == 0) return 0;
        // poll() answers at once for a descriptor that isn't open; taken for data, it would send
        // the caller into a failing read.
        if (p[0].revents & POLLNVAL) return -1;
        return 1;  // data, or end of input that the read will report
    }
}

// --- process and system ---------------------------------------------------

void sys_set_error_mode(uint32_t) {}

void sys_raise_priority() {
    // Best effort: only privileged users may raise it.
    if (setpriority(PRIO_PROCESS, 0, -10) != 0) errno = 0;
}

void sys_sleep(uint32_t ms) {
    // Zero gives up the rest of the time slice without a pause.
    if (ms == 0) {
        sched_yield();
        return;
    }
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // nanosleep() writes the time still left into its second argument, so passing the same struct
    // resumes an interrupted sleep. 2500 ms starts as 2 s and 500000000 ns.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Unaffected by changes of the system's date. The count wraps to 0 after 2^32 ms, about 49.7 days,
// so compare two ticks by unsigned subtraction and not by size.
uint32_t sys_tick_count() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

void sys_beep(uint32_t, uint32_t) {
    // The bell goes to the terminal itself, so redirected output doesn't get a stray byte. Without
    // a terminal nothing happens.
    int fd = tty_fd();
    if (fd >= 0) write_str(fd, "\a");
}

// Joins the arguments into one line and quotes those that are empty or hold a blank or control
// character: prog, "a b" and an empty argument give prog "a b" "". The text lives in
// g_cmdline_storage and is overwritten by the next call.
const char* sys_command_line(int argc, char** argv) {
    g_cmdline_storage.clear();
    for (int i = 0; i < argc; ++i) {
        if (i) g_cmdline_storage += ' ';
        const char* a = argv[i];
        bool quote = !*a;
        for (const char* p = a; *p; ++p) {
            unsigned char u = static_cast<unsigned char>(*p);
            if (u >= 1 && u <= 32) quote = true;
        }
        if (quote) g_cmdline_storage += '"';
        g_cmdline_storage += a;
        if (quote) g_cmdline_storage += '"';
    }
    return g_cmdline_storage.c_str();
}

void* sys_process_heap() {
    // Only its address matters: a non-null value that is the same at each call. It is neither a
    // heap nor to be freed.
    static int heap_token;
    return &heap_token;
}

bool sys_os_version(SysOsVersion* v) {
    // Linux reports itself as the NT family with a current major version.
    v->platform = 2;
    v->major = 10;
    v->have_extended = true;
    v->product_type = 1;
    v->sp_major = 0;
    return true;
}

namespace {

// An event that stays set until sys_event_reset, so each waiter passes while it is set. `mutex`
// guards `signalled`.
struct PosixEvent {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool signalled;
};

// Non-null also means that ctrl_thread is running, which sys_set_ctrl_handler relies on to start
// it once.
ConCtrlHandler g_ctrl_handler = nullptr;

// Takes the blocked signals one at a time with sigwait(). The handler therefore runs as ordinary
// code on this thread and may lock or allocate, which a real signal handler may not.
void* ctrl_thread(void*) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        // Event numbers as the console reports them: Ctrl+C 0, close 2,
        // shutdown 6.
        uint32_t event = sig == SIGINT ? 0 : sig == SIGHUP ? 2 : 6;
        // True means handled, and the loop waits for the next signal. False lets the signal take
        // its default course, so the process ends by it and its parent can see which one it was.
        if (!g_ctrl_handler(event)) {
            signal(sig, SIG_DFL);
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, sig);
            // raise() aims at this thread, where the signal is still blocked; without this it
            // would only stay pending.
            pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
            raise(sig);
        }
    }
    return nullptr;
}

}  // namespace

void* sys_event_create() {
    PosixEvent* e = new PosixEvent;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Must be the clock that sys_event_wait builds its deadline from. The default is the wall
    // clock, and the two can't be compared.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_mutex_init(&e->mutex, nullptr);
    pthread_cond_init(&e->cond, &attr);
    pthread_condattr_destroy(&attr);
    e->signalled = false;
    return e;
}

void sys_event_set(void* event) {
    PosixEvent* e = static_cast<PosixEvent*>(event);
    pthread_mutex_lock(&e->mutex);
    e->signalled = true;
    // Wakes all waiters, not one, because the event stays set. Changing the flag under the mutex
    // means a waiter can't miss it between its test and its sleep.
    pthread_cond_broadcast(&e->cond);
    pthread_mutex_unlock(&e->mutex);
}

void sys_event_reset(void* event) {
    PosixEvent* e = static_cast<PosixEvent*>(event);
    pthread_mutex_lock(&e->mutex);
    e->signalled = false;
    pthread_mutex_unlock(&e->mutex);
}

bool sys_event_wait(void* event, uint32_t timeout_ms) {
    PosixEvent* e = static_cast<PosixEvent*>(event);
    struct timespec until;
    // The deadline is a fixed moment, so waking early and waiting again doesn't lengthen the wait.
    // No value means "for ever": 0xFFFFFFFF is about 49.7 days.
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += timeout_ms / 1000;
    until.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    // Both parts are below one second, so one carry is enough: 0.8 s past the second plus 300 ms
    // gives 1100000000 ns, which becomes 1 s and 100000000 ns.
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&e->mutex);
    while (!e->signalled) {
        if (pthread_cond_timedwait(&e->cond, &e->mutex, &until) == ETIMEDOUT) break;
    }
    // Reads the flag and not the wait's result, so an event set right at the deadline still
    // counts.
    bool got = e->signalled;
    pthread_mutex_unlock(&e->mutex);
    return got;
}

// No thread may still be waiting on the event or about to use it.
void sys_event_close(void* event) {
    PosixEvent* e = static_cast<PosixEvent*>(event);
    pthread_cond_destroy(&e->cond);
    pthread_mutex_destroy(&e->mutex);
    delete e;
}

void* sys_event_native(void* event) { return event; }

bool sys_set_ctrl_handler(ConCtrlHandler handler) {
    // The thread is already running and reads the pointer at each signal, so a later call only
    // swaps the handler.
    if (g_ctrl_handler) {
        g_ctrl_handler = handler;
        return true;
    }
    g_ctrl_handler = handler;
    // Made before the thread exists, so that a handler calling sys_end_input finds the pipe ready.
    make_wake_pipe();
    // Block the signals in this thread (and every thread started later) so
    // only the waiting thread receives them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, ctrl_thread, nullptr) != 0) {
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        g_ctrl_handler = nullptr;
        // pthread_create() returns its error and doesn't set errno, so fail() can't be used. The
        // steps above are undone, and a later call may try again.
        t_last_error = EAGAIN;
        return false;
    }
    pthread_detach(thread);
    return true;
}

void sys_end_input() {
    // Set before the pipe is written, so that whoever the byte wakes sees the flag.
    g_input_closed = 1;
    if (g_wake_pipe[1] >= 0) {
        ssize_t n;
        do {
            // Sends the literal's closing null as the one byte. Nobody reads it, so the pipe stays
            // readable and wakes each waiter, not just the first.
            n = ::write(g_wake_pipe[1], "", 1);
        } while (n < 0 && errno == EINTR);
    }
}

void* sys_foreground_window() { return nullptr; }
void sys_center_window(void*) {}
void sys_bring_to_front(void*) {}
void sys_topmost_off(void*) {}
void sys_peek_desktop_messages() {}

// An error is printed and gets no answer. Other kinds ask on the terminal itself, even when the
// standard streams are redirected, and return 1 for Yes and 0 for No.
int sys_message_box(const char* text, const char* caption, int kind) {
    if (kind == SYS_MB_ERROR) {
        std::fprintf(stderr, "%s: %s\n", caption, text);
        return 0;
    }
    int fd = tty_fd();
    if (fd < 0) return 0;  // nobody to ask: No
    write_str(fd, "\r\n");
    write_str(fd, caption);
    write_str(fd, "\r\n");
    write_str(fd, text);
    write_str(fd, " [Y,N] ");
    struct termios t, raw;
    bool have = tcgetattr(fd, &t) == 0;
    if (have) {
        raw = t;
        // One key answers without Enter, and it isn't echoed. ISIG is left alone, so Ctrl+C keeps
        // its meaning.
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &raw);
    }
    // No is the answer unless Y is pressed: a lost terminal or an ended input leaves it at 0.
    // Other keys are ignored.
    int answer = 0;
    for (;;) {
        char c;
        if (!wait_for(fd)) break;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (c == 'y' || c == 'Y') {
            answer = 1;
            break;
        }
        if (c == 'n' || c == 'N') break;
    }
    if (have) tcsetattr(fd, TCSANOW, &t);
    write_str(fd, answer ? "Y\r\n" : "N\r\n");
    return answer;
}

// --- files ------------------------------------------------------------------

void* sys_file_open(const char* path, SysOpen how, uint32_t flags) {
    int oflags = O_CLOEXEC;
    switch (how) {
        case SYS_OPEN_READ:
            oflags |= O_RDONLY;
            break;
        case SYS_OPEN_RW_EXISTING:
            oflags |= O_RDWR;
            break;
        case SYS_OPEN_RW_ALWAYS:
            oflags |= O_RDWR | O_CREAT;
            break;
        case SYS_CREATE_ALWAYS:
            oflags |= O_RDWR | O_CREAT | O_TRUNC;
            break;
    }
    // Each write then returns only after its data has been handed to the storage device.
    if (flags & SYS_F_WRITE_THROUGH) oflags |= O_DSYNC;
    // Opening a pipe for reading waits for a writer; non-blocking it doesn't.
    if (flags & SYS_F_NO_WAIT) oflags |= O_NONBLOCK;
    int fd = ::open(path, oflags, 0666);
    if (fd < 0) {
        fail();
        return nullptr;
    }
    struct stat st;
    // open() accepts a folder for reading, and only the later reads would fail; it is refused here
    // with a clear code.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        t_last_error = EISDIR;
        return nullptr;
    }
    // Only the open was not to wait. The flag is taken off again, or reads from an empty pipe
    // would fail with EAGAIN instead of blocking.
    if (flags & SYS_F_NO_WAIT) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (flags & SYS_F_SEQUENTIAL) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd_handle(fd);
}

// Collects short reads, as a pipe gives them, until `length` is reached. True with fewer bytes
// means the end of the file, and true with 0 that nothing was left.
bool sys_file_read(void* file, void* data, uint32_t length, uint32_t* got) {
    char* p = static_cast<char*>(data);
    uint32_t done = 0;
    while (done < length) {
        ssize_t n = ::read(handle_fd(file), p + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *got = done;
            return fail();
        }
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    *got = done;
    return true;
}

bool sys_file_write(void* file, const void* data, uint32_t length, uint32_t* written) {
    return write_all(handle_fd(file), data, length, written);
}

bool sys_file_seek(void* file, int32_t offset) {
    // Counts from the start of the file. The 32-bit offset reaches 2147483647; sys_file_seek_far
    // goes beyond.
    if (lseek(handle_fd(file), static_cast<off_t>(offset), SEEK_SET) < 0) return fail();
    return true;
}

bool sys_file_seek_far(void* file, uint64_t offset) {
    if (lseek(handle_fd(file), static_cast<off_t>(offset), SEEK_SET) < 0) return fail();
    return true;
}

bool sys_file_sync(void* file) {
    // Flushes the data and what is needed to read it back, such as a new size, but not the file's
    // times.
    if (fdatasync(handle_fd(file)) != 0) return fail();
    return true;
}

bool sys_file_size(void* file, uint64_t* size) {
    struct stat st;
    if (fstat(handle_fd(file), &st) != 0) return fail();
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool sys_file_regular(void* file) {
    struct stat st;
    return fstat(handle_fd(file), &st) == 0 && S_ISREG(st.st_mode);
}

void sys_file_close(void* file) {
    if (file) ::close(handle_fd(file));
}

// Nothing is mapped yet: this only remembers the descriptor for sys_map_view. A size of 0 is
// refused early, as mmap() would refuse it.
void* sys_map_create(void* file, bool, uint64_t size) {
    if (size == 0) {
        t_last_error = EINVAL;  // nothing to map
        return nullptr;
    }
    Mapping* m = new Mapping{handle_fd(file)};
    return m;
}

// Maps from the start of the file, and writes to the view reach the file. The file must be at
// least `size` long, since touching pages past its end raises SIGBUS; a writable view needs a file
// opened for reading and writing.
void* sys_map_view(void* mapping, bool read_only, uint64_t size) {
    Mapping* m = static_cast<Mapping*>(mapping);
    void* v = mmap(nullptr, static_cast<size_t>(size),
                   read_only ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED, m->fd, 0);
    if (v == MAP_FAILED) {
        fail();
        return nullptr;
    }
    return v;
}

// `size` must be the one given to sys_map_view, or part of the view stays mapped.
void sys_map_unview(void* view, uint64_t size) {
    if (view) munmap(view, static_cast<size_t>(size));
}

// Frees only the small record: views already made stay valid and the file stays open.
void sys_map_close(void* mapping) { delete static_cast<Mapping*>(mapping); }

void* sys_find_first(const char* pattern, FindEntry* entry) {
    std::string pat(pattern);
    std::string folder;
    size_t slash = pat.find_last_of('/');
    if (slash != std::string::npos) {
        folder = pat.substr(0, slash + 1);
        pat = pat.substr(slash + 1);
    }
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) {
        fail();
        return nullptr;
    }
    Search* s = new Search{dir, folder, pat};
    // A folder with no match gives null as well, with ENOENT as the code; sys_find_matched_none
    // tells that from a missing folder.
    if (!fill_entry(s, entry)) {
        uint32_t code = t_last_error;
        closedir(dir);
        delete s;
        t_last_error = code;
        return nullptr;
    }
    return s;
}

bool sys_find_next(void* search, FindEntry* entry) {
    return fill_entry(static_cast<Search*>(search), entry);
}

void sys_find_close(void* search) {
    Search* s = static_cast<Search*>(search);
    closedir(s->dir);
    delete s;
}

// Compares device and inode, so two spellings, a link and its target, or two hard links count as
// the same file. False if either can't be examined.
bool sys_file_same(const char* a, const char* b) {
    struct stat sa, sb;
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Returns 1 for a regular file, 2 for a folder and 3 for anything else, links followed. On failure
// fail()'s false becomes 0.
int sys_file_kind(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return fail();
    if (S_ISREG(st.st_mode)) return 1;
    return S_ISDIR(st.st_mode) ? 2 : 3;
}

bool sys_find_matched_none(const char* pattern, uint32_t code) {
    // A folder that isn't there fails opendir with ENOENT too: told apart
    // by the folder itself.
    if (code != ENOENT) return false;
    std::string folder(pattern);
    size_t slash = folder.find_last_of('/');
    folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash + 1);
    struct stat st;
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool sys_dir_current(char* buffer, uint32_t size) {
    return ::getcwd(buffer, size) != nullptr || fail();
}

// fail() runs only when the call failed; its false is then the result.
bool sys_file_delete(const char* path) { return ::unlink(path) == 0 || fail(); }

bool sys_file_copy(const char* from, const char* to) {
    int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail();
    int out = ::open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        // Must come before the close(), which may overwrite errno.
        fail();
        ::close(in);
        return false;
    }
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = fail();
            break;
        }
        if (n == 0) break;
        uint32_t w;
        if (!write_all(out, buf, static_cast<uint32_t>(n), &w)) {
            ok = false;
            break;
        }
    }
    ::close(in);
    // Some file systems report a failed write only at close(). An earlier error keeps its code.
    if (::close(out) != 0 && ok) ok = fail();
    return ok;
}

bool sys_dir_create(const char* path) { return ::mkdir(path, 0777) == 0 || fail(); }
bool sys_dir_enter(const char* path) { return ::chdir(path) == 0 || fail(); }

// Writes a temporary file and renames it over `path`, so others find either the old content or the
// new, not a half-written file.
bool sys_file_replace(const char* path, const void* data, uint32_t length) {
    // Lies in the same folder because rename() can't cross file systems. mkostemp() replaces the
    // X's in this string, which the later rename and unlink use.
    std::string temp = std::string(path) + ".XXXXXX";
    int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) return fail();
    uint32_t written = 0;
    bool ok = write_all(fd, data, length, &written) && written == length;
    if (!ok && t_last_error == 0) t_last_error = ENOSPC;
    if (::close(fd) != 0 && ok) ok = fail();
    if (ok && ::rename(temp.c_str(), path) != 0) ok = fail();
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

// Creates an empty file named `path`, a dot and 8 hex digits, and leaves it closed; `temp`
// receives the name. The caller owns the file and has to remove or move it.
bool sys_file_create_beside(const char* path, char* temp, uint32_t cap) {
    static uint32_t s_count = 0;
    const size_t length = std::strlen(path);
    // The ten are the dot, 8 digits and the closing null.
    if (length + 10 > cap) {
        t_last_error = ENAMETOOLONG;
        return false;
    }
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    uint32_t seed = static_cast<uint32_t>(getpid()) * 2654435761u ^
                    static_cast<uint32_t>(now.tv_nsec) ^ static_cast<uint32_t>(now.tv_sec);
    for (uint32_t attempt = 0; attempt < 100; ++attempt) {
        // The counter moves on at each attempt and across calls, so a name that is taken is
        // followed by a different one.
        uint32_t v = seed + ++s_count * 0x9E3779B9u;
        std::memcpy(temp, path, length);
        temp[length] = '.';
        // Writes the digits from the top down: the shift runs from 28 to 0, and 0x12AB34CD becomes
        // "12ab34cd".
        for (int i = 0; i < 8; ++i)
            temp[length + 1 + i] = "0123456789abcdef"[(v >> (28 - 4 * i)) & 15];
        temp[length + 9] = 0;
        // O_EXCL: a name taken (a link planted there included) is never opened.
        int fd = ::open(temp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        // Only a taken name is worth another try; a missing folder or lacking rights would fail
        // the same way 100 times.
        if (errno != EEXIST) break;
    }
    return fail();
}

// Replaces an existing `to` in one step. Both must be on the same file system, or rename() fails
// with EXDEV.
bool sys_file_move_over(const char* from, const char* to) {
    return ::rename(from, to) == 0 || fail();
}

bool sys_lib_folder(char* out, uint32_t cap) {
    // A relative XDG_CACHE_HOME is to be ignored, as is a relative HOME:
    // either would make the folder depend on where the user stands.
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    std::string base;
    bool known = true;
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else if (home && home[0] == '/') {
        base = std::string(home) + "/.cache";
    } else {
        // Text for a message only: it is copied to `out` as written, and the call then fails with
        // ENOENT before any folder is made.
        base = "$HOME/.cache";
        known = false;
    }
    // `out` is filled before the checks below, so it names the folder even when the result is
    // false.
    std::string dir = base + "/quillon/";
    if (cap) {
        size_t n = std::min<size_t>(dir.size(), cap - 1);
        std::memcpy(out, dir.data(), n);
        out[n] = 0;
        if (n < dir.size()) {
            t_last_error = ENAMETOOLONG;
            return false;
        }
    }
    if (!known) {
        t_last_error = ENOENT;
        return false;
    }
    // No slash at the end: with one, lstat() would follow a link of that name and describe its
    // target.
    std::string folder = base + "/quillon";
    // The cache folder may not exist yet; it is made private, as the folder
    // of our own is.
    if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return fail();
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail();
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0) return fail();
    // lstat() reports a link as a link, so one standing in for the folder is refused here.
    if (!S_ISDIR(st.st_mode)) {
        t_last_error = ENOTDIR;
        return false;
    }
    // A folder of someone else's could be changed under us by them.
    if (st.st_uid != geteuid()) {
        t_last_error = EPERM;
        return false;
    }
    // mkdir() doesn't change a folder that was there already. One with 0755 gives 0755 & 077 =
    // 055, so the rights of others are taken away.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return fail();
    return true;
}

namespace {

bool is_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void* sys_lib_load(const char* name) {
    void* h = nullptr;
    if (std::strchr(name, '/')) {
        h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        // dlopen() reports through dlerror() and not errno, so each failure gets this one code.
        if (!h) t_last_error = ENOENT;
        return h;
    }
    // A bare name: LD_LIBRARY_PATH's folders, then the system's, as the
    // loader searches, but never the current folder. The loader would take
    // an empty or relative entry (a stray ':' is enough) as one: those are
    // skipped here, and a file they would reach stops the search rather
    // than be loaded by the loader's own search below.
    const char* search = std::getenv("LD_LIBRARY_PATH");
    std::string list = search ? search : "";
    bool relativeHit = false;
    size_t at = 0;
    // `<=` lets the empty entry after a trailing ':' be seen: for "/a:" the second round starts at
    // 3, the list's size, and yields an empty folder.
    while (search && at <= list.size()) {
        size_t end = list.find_first_of(":;", at);
        if (end == std::string::npos) end = list.size();
        std::string folder = list.substr(at, end - at);
        at = end + 1;
        std::string path = (folder.empty() ? std::string(".") : folder) + "/" + name;
        if (!is_file(path)) continue;
        // An empty string's [0] is a null character, so an empty entry counts as relative too. The
        // loop goes on, since an absolute folder later in the list may still supply the library.
        if (folder[0] != '/') {
            relativeHit = true;
            continue;
        }
        // The first absolute folder that holds the file decides: if it can't be loaded, no other
        // is tried.
        h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) t_last_error = ENOENT;
        return h;
    }
    // Reached when no absolute entry had the file. After a relative hit the loader isn't asked,
    // and the result is null.
    if (!relativeHit) h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!h) t_last_error = ENOENT;
    return h;
}

void* sys_lib_symbol(void* lib, const char* symbol) {
    void* p = dlsym(lib, symbol);
    if (!p) t_last_error = ENOENT;
    return p;
}

void sys_lib_free(void* lib) { dlclose(lib); }

// --- resources ------------------------------------------------------------

bool sys_module(const char* name, void** module) {
    // Only the program's own resources are linked in.
    if (name) {
        t_last_error = ENOENT;
        return false;
    }
    // The table needs no handle.
    *module = nullptr;
    return true;
}

int sys_resource(void*, const char* name, const char* type, const void** data, uint32_t* size) {
    // An entry with a null name ends the table. Without a linked table `r` is null from the start
    // and the search finds nothing. The data handed out is part of the program and is not to be
    // freed.
    for (const ConResource* r = kLinkedResources; r && r->name; ++r) {
        if (std::strcmp(r->name, name) == 0 && std::strcmp(r->type, type) == 0) {
            *data = r->begin;
            *size = static_cast<uint32_t>(r->end - r->begin);
            return SYS_RES_OK;
        }
    }
    t_last_error = ENOENT;
    return SYS_RES_NOT_FOUND;
}
