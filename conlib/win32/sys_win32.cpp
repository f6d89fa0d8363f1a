// Windows backend of conlib. The pending error code is the thread's
// GetLastError value; console and window calls whose failures are never
// reported keep it unchanged, so a failed screen query on redirected output
// doesn't turn up as the "system text" of a later, unrelated report.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <cstring>

#include "conlib/files.h"
#include "conlib/sys.h"
#include "conlib/text.h"

namespace {

// GetVersionExA tells the two records apart by the size stored in their first field, which
// sys_os_version fills from sizeof. A packing option that changed either layout stops the build
// here instead of making that call fail at run time.
static_assert(sizeof(OSVERSIONINFOA) == 148, "basic version record");
static_assert(sizeof(OSVERSIONINFOEXA) == 156, "extended version record");

// Restores the pending error code when it goes out of scope.
class KeepLastError {
public:
    // The code is taken at construction, so an instance has to be declared before the first call
    // that may overwrite it. Results a caller should see must travel by return value or out
    // parameter.
    KeepLastError() : code_(GetLastError()) {}
    ~KeepLastError() { SetLastError(code_); }
    // A copy would restore the same code a second time, at the end of some other scope.
    KeepLastError(const KeepLastError&) = delete;
    KeepLastError& operator=(const KeepLastError&) = delete;

private:
    DWORD code_;
};

inline HANDLE as_handle(ConHandle h) { return static_cast<HANDLE>(h); }

// GetConsoleMode succeeds only on console handles, which makes it the test for redirection. On a
// file or pipe it fails and sets an error code, so callers hold a KeepLastError around this.
bool is_console(HANDLE h) {
    DWORD mode;
    return h && GetConsoleMode(h, &mode) != 0;
}

bool nt_family() { return g_con.is_nt != 0; }

// Our text is code page 1252 (the disc's CD-TEXT, the game titles); a console
// shows bytes in its own output code page, an OEM one unless the user chose
// another, so on NT the text goes out as UTF-16 and shows alike in every one.
BOOL write_console(HANDLE h, const char* text, uint32_t length, DWORD* written) {
    // No translation is needed when the console already shows code page 1252, and the wide call is
    // left to NT systems.
    if (!nt_family() || GetConsoleOutputCP() == 1252)
        return WriteConsoleA(h, text, length, written, nullptr);
    *written = 0;
    WCHAR wide[256];
    for (uint32_t done = 0; done < length;) {
        // Long text goes out in pieces that fit the stack buffer: 600 bytes are written as 256,
        // 256 and 88.
        const uint32_t chunk = length - done < 256 ? length - done : 256;
        const int units =
            MultiByteToWideChar(1252, 0, text + done, static_cast<int>(chunk), wide, 256);
        DWORD n = 0;
        // On failure *written keeps the bytes of the chunks completed before this one. It counts
        // bytes of the caller's text, not UTF-16 units, so callers can compare it with their
        // length.
        if (units <= 0 || !WriteConsoleW(h, wide, static_cast<DWORD>(units), &n, nullptr))
            return FALSE;
        done += chunk;  // one UTF-16 unit per byte of code page 1252
        *written = done;
    }
    return TRUE;
}

// Paints `cells` cells from the linear cell index `start` (row * width + column);
// a start above the buffer's top loses the cells that lie there.
void paint(HANDLE out, WORD attribute, long start, long cells, SHORT width) {
    // With start -30 and 80 cells, the first 30 cells are dropped and 50 are painted from index 0.
    if (start < 0) {
        cells += start;
        start = 0;
    }
    if (cells <= 0 || width <= 0) return;
    COORD at;
    // At width 80, index 165 is column 5 of row 2. The width check above also keeps this division
    // from a zero divisor.
    at.X = static_cast<SHORT>(start % width);
    at.Y = static_cast<SHORT>(start / width);
    DWORD done;
    FillConsoleOutputAttribute(out, attribute, static_cast<DWORD>(cells), at, &done);
}

// Row advances the console makes while writing text from `column`: line
// feeds and wraps at the buffer's right edge.
long rows_advanced(const char* text, uint32_t length, long column, long width) {
    // For "ab\n" from column 79 of an 80-column buffer the result is 2: 'a' fills the last column
    // and wraps, 'b' lands in column 0 of the next row, and the line feed advances once more.
    long rows = 0;
    for (uint32_t i = 0; i < length; ++i) {
        switch (text[i]) {
            case '\n':
                column = 0;
                ++rows;
                break;
            case '\r':
                column = 0;
                break;
            case '\b':
                if (column > 0) --column;
                break;
            case '\a':
                break;
            case '\t':
                // Moves to the next multiple of 8: column 10 goes to 16, while column 75 goes to
                // 80, which at width 80 counts as a wrap.
                column = (column / 8 + 1) * 8;
                if (column >= width) {
                    column = 0;
                    ++rows;
                }
                break;
            default:
                // The wrap is counted as soon as the last column is filled, not when the following
                // character arrives.
                if (++column >= width) {
                    column = 0;
                    ++rows;
                }
                break;
        }
    }
    return rows;
}

void fill_find_entry(const WIN32_FIND_DATAA& fd, FindEntry* e) {
    // The length is bounded by both arrays. A name too long for the entry is cut, and the
    // terminator is written in either case.
    size_t n = strnlen(fd.cFileName, sizeof fd.cFileName);
    if (n >= sizeof e->name) n = sizeof e->name - 1;
    std::memcpy(e->name, fd.cFileName, n);
    e->name[n] = 0;
    e->size_low = fd.nFileSizeLow;
    e->size_high = fd.nFileSizeHigh;
    e->is_dir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The resource types the programs name as text, as the resource compiler
// stores them.
LPCSTR resource_type(const char* type) {
    // Predefined types are stored under an integer, not a string, so a lookup with the text
    // "RCDATA" would search for a custom type of that name. Other names pass through as custom
    // types.
    if (std::strcmp(type, "RCDATA") == 0) return MAKEINTRESOURCEA(10);  // RT_RCDATA
    return type;
}

// The system's message for `code`, cut to fit `out`; 0 when it has none.
uint32_t system_message(uint32_t code, DWORD flags, char* out, uint32_t cap) {
    if (!cap) return 0;
    char* text = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer to its own block through the out argument,
    // hence the cast of &text, and the block must go back through LocalFree. Inserts are ignored
    // because no arguments are supplied for a message's %1.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS | flags,
                             nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                             reinterpret_cast<char*>(&text), 0, nullptr);
    // A failed call leaves text null, and the caller then gets an empty string.
    if (!text) n = 0;
    // One byte is kept for the terminator: a 25-character message with cap 10 gives 9 characters
    // and a zero.
    if (n >= cap) n = cap - 1;
    if (n) std::memcpy(out, text, n);
    out[n] = 0;
    if (text) LocalFree(text);
    return n;
}

// Atomic because sys_set_ctrl_handler may change it while the system's own thread is reading it in
// ctrl_routine.
std::atomic<ConCtrlHandler> g_ctrl_handler{nullptr};

BOOL WINAPI ctrl_routine(DWORD event) {
    // Loaded once, so a change between the null test and the call can't turn the pointer null in
    // between.
    ConCtrlHandler handler = g_ctrl_handler.load();
    // FALSE means the event isn't handled, and the system passes it on to the next handler, in the
    // end its default one, which ends the process.
    return handler && handler(event) ? TRUE : FALSE;
}

}  // namespace

// --- pending error code and its text --------------------------------------

uint32_t sys_last_error() { return GetLastError(); }
void sys_set_last_error(uint32_t code) { SetLastError(code); }
void sys_set_out_of_memory() { SetLastError(ERROR_NOT_ENOUGH_MEMORY); }

uint32_t sys_error_text(uint32_t code, char* out, uint32_t cap) {
    KeepLastError keep;
    // The width mask makes FormatMessageA ignore the soft line breaks in the message text; the
    // loops below deal with what remains, so the result fits on one line.
    uint32_t n = system_message(code, FORMAT_MESSAGE_MAX_WIDTH_MASK, out, cap);
    // The width mask leaves hard line breaks and the text's final blank.
    for (uint32_t i = 0; i < n; ++i) {
        if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
    }
    while (n && out[n - 1] == ' ') --n;
    // The trimming above shortened n, so the terminator has to be written again. With cap 0
    // nothing may be written to out.
    if (cap) out[n] = 0;
    return n;
}

// Unlike sys_error_text, this leaves the message's own line breaks and trailing blanks in place.
uint32_t sys_error_message(uint32_t code, char* out, uint32_t cap) {
    KeepLastError keep;
    return system_message(code, 0, out, cap);
}

uint32_t sys_reflow(const char* text, uint32_t width, char* out, uint32_t cap) {
    if (!cap) return 0;
    KeepLastError keep;
    // '%' starts an escape even with inserts ignored ("%0" ends the text), and
    // the width field holds at most 254: such texts take our own wrapper.
    if (width == 0 || width > 254 || std::strchr(text, '%'))
        return wrap_text(text, width, out, cap);
    // The wrap width travels in the low byte of the flags. The value 255 there is the "no
    // wrapping" mask, which is why 254 is the highest width that gets this far.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS | width,
                             text, 0, 0, out, cap, nullptr);
    // Zero also comes back when the result doesn't fit, so wrap_text takes over in that case. The
    // n >= cap half protects the terminator written next.
    if (n == 0 || n >= cap) return wrap_text(text, width, out, cap);  // too long for out
    out[n] = 0;
    return n;
}

// --- console output ---------------------------------------------------------

ConHandle sys_std_output() {
    // GetStdHandle has two ways to say there is no handle: INVALID_HANDLE_VALUE for a failure and
    // null when none is attached. Both become null here, so the other functions need only one
    // test.
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

ConHandle sys_std_input() {
    HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

ConHandle sys_std_error() {
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

bool sys_write(ConHandle h, const void* data, uint32_t length, uint32_t* written) {
    *written = 0;
    if (!h) return false;
    // The pending code is restored even when the write fails; the return value and *written are
    // all a caller learns.
    KeepLastError keep;
    DWORD n = 0;
    // Only a console gets the code page treatment of write_console. Files and pipes receive the
    // bytes unchanged, which also makes this usable for binary data.
    BOOL ok = is_console(as_handle(h))
                  ? write_console(as_handle(h), static_cast<const char*>(data), length, &n)
                  : WriteFile(as_handle(h), data, length, &n, nullptr);
    *written = n;
    // A partial write counts as failure, with *written telling how far it got.
    return ok && n == length;
}

bool sys_write_color(ConHandle h, const char* text, uint32_t length, uint16_t attribute,
                     uint32_t* written) {
    *written = 0;
    KeepLastError keep;
    HANDLE out = as_handle(h);
    CONSOLE_SCREEN_BUFFER_INFO info;
    // False means that the handle is no console screen and nothing was written, so a caller can
    // still send the text another way.
    if (!out || !GetConsoleScreenBufferInfo(out, &info)) return false;

    // Counts the rows to be coloured in full: "a\nb\n" has two feeds, giving 3, less one for the
    // closing feed, so 2 rows or 160 cells at width 80. Text without a feed counts as one row.
    uint32_t feeds = 0;
    for (uint32_t i = 0; i < length; ++i) feeds += text[i] == '\n';
    long rows = static_cast<long>(feeds) + 1;
    if (length && text[length - 1] == '\n') --rows;
    const SHORT width = info.dwSize.X;
    const long cells = rows * width;
    const WORD old_attribute = info.wAttributes;
    const COORD at = info.dwCursorPosition;
    // The screen is treated as one run of cells, so that a block over several rows can be painted
    // with a single start and count.
    long start = static_cast<long>(at.Y) * width + at.X;
    const bool nt = nt_family();

    // On NT the colour becomes the console's current attribute, which written characters take on;
    // it has to be put back at the end. Elsewhere the cells are painted ahead of the text instead.
    if (nt)
        SetConsoleTextAttribute(out, attribute);
    else
        paint(out, attribute, start, cells, width);

    DWORD n = 0;
    write_console(out, text, length, &n);
    *written = n;

    CONSOLE_SCREEN_BUFFER_INFO after;
    bool have_after = GetConsoleScreenBufferInfo(out, &after) != 0;
    if (nt && have_after) {
        // The buffer scrolled by however many rows the text should have
        // advanced but the cursor didn't; the text moved up with it.
        long expected = at.Y + rows_advanced(text, length, at.X, width);
        // With the cursor in the last row, 299, of a 300-row buffer, "a\nb\n" should reach row 301
        // but the cursor stays at 299. The buffer scrolled by 2 rows, so at width 80 start moves
        // back 160 cells; paint copes if it becomes negative.
        long scrolled = expected - after.dwCursorPosition.Y;
        if (scrolled > 0) start -= scrolled * width;
    }
    // Colours the rest of each row behind the text too, which writing characters alone doesn't do.
    paint(out, attribute, start, cells, width);
    if (have_after) {
        // The block just painted can run past the text, so everything from the final cursor
        // position gets the old colour back. For "hello" at index 240 and width 80, cells 240 to
        // 319 are coloured, then 245 to 324 restored, leaving five in colour.
        long end = static_cast<long>(after.dwCursorPosition.Y) * width + after.dwCursorPosition.X;
        paint(out, old_attribute, end, cells, width);
    }
    if (nt) SetConsoleTextAttribute(out, old_attribute);
    // True says the text went to a console, not that all of it did; *written tells that.
    return true;
}

void sys_clear(ConHandle out, ConHandle in) {
    {
        KeepLastError keep;
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (out && GetConsoleScreenBufferInfo(as_handle(out), &info)) {
            // This is the whole screen buffer, scrolled-off rows included, not just the visible
            // window: 80 by 300 makes 24000 cells.
            DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
            COORD origin = {0, 0};
            DWORD done;
            FillConsoleOutputCharacterA(as_handle(out), ' ', cells, origin, &done);
            FillConsoleOutputAttribute(as_handle(out), info.wAttributes, cells, origin, &done);
            // The fill calls don't move the cursor, so it is sent to the top separately.
            SetConsoleCursorPosition(as_handle(out), origin);
        }
    }
    // Keys typed before the clear are dropped, so that they don't answer the next prompt. This
    // happens even when there is no console to clear.
    sys_flush_input(in);
}

void sys_home_cursor(ConHandle out) {
    KeepLastError keep;
    COORD origin = {0, 0};
    if (out) SetConsoleCursorPosition(as_handle(out), origin);
}

void sys_set_title(const char* title) {
    KeepLastError keep;
    SetConsoleTitleA(title);
}

bool sys_cursor_visible(ConHandle out, bool visible, bool* was_visible) {
    KeepLastError keep;
    CONSOLE_CURSOR_INFO info;
    if (!out || !GetConsoleCursorInfo(as_handle(out), &info)) return false;
    // Read before the change, so a caller can hand the old state back later. It is left untouched
    // when the function returns false.
    if (was_visible) *was_visible = info.bVisible != 0;
    info.bVisible = visible ? TRUE : FALSE;
    SetConsoleCursorInfo(as_handle(out), &info);
    return true;
}

bool sys_screen_width(ConHandle out, uint32_t* width) {
    KeepLastError keep;
    CONSOLE_SCREEN_BUFFER_INFO info;
    // The width is that of the buffer, where lines wrap, and can exceed the window's.
    if (!out || !GetConsoleScreenBufferInfo(as_handle(out), &info)) return false;
    *width = static_cast<uint32_t>(info.dwSize.X);
    return true;
}

void sys_prompt_show(ConHandle out, const char* text, uint32_t length, uint16_t attribute,
                     SysPromptMark* mark, uint32_t* written) {
    // The mark becomes valid only once a console position has been read. On redirected output it
    // stays invalid, which turns sys_prompt_erase into a no-op.
    mark->valid = false;
    *written = 0;
    KeepLastError keep;
    HANDLE h = as_handle(out);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!h || !GetConsoleScreenBufferInfo(h, &info)) {
        DWORD n = 0;
        if (h) WriteFile(h, text, length, &n, nullptr);
        *written = n;
        return;
    }
    // Position and colour must be read before anything is written; sys_prompt_erase returns to
    // exactly these.
    mark->x = info.dwCursorPosition.X;
    mark->y = info.dwCursorPosition.Y;
    mark->attribute = info.wAttributes;
    mark->valid = true;
    const long start = static_cast<long>(mark->y) * info.dwSize.X + mark->x;
    // On NT the prompt's colour stays the current attribute after this function returns, so what
    // is written next, such as an echoed answer, shares it. sys_prompt_erase switches it back.
    if (nt_family())
        SetConsoleTextAttribute(h, attribute);
    else
        paint(h, attribute, start, length, info.dwSize.X);
    DWORD n = 0;
    write_console(h, text, length, &n);
    *written = n;
    paint(h, attribute, start, length, info.dwSize.X);
}

void sys_prompt_erase(ConHandle out, const SysPromptMark* mark, uint32_t cells) {
    if (!out || !mark->valid) return;
    KeepLastError keep;
    HANDLE h = as_handle(out);
    COORD at;
    at.X = mark->x;
    at.Y = mark->y;
    // The cursor goes back to where the prompt began, so later output takes its place. Here cells
    // is the caller's count and has to cover the prompt and whatever was echoed after it.
    SetConsoleCursorPosition(h, at);
    DWORD done;
    FillConsoleOutputCharacterA(h, ' ', cells, at, &done);
    FillConsoleOutputAttribute(h, mark->attribute, cells, at, &done);
    // Ends the colour that sys_prompt_show left set.
    if (nt_family()) SetConsoleTextAttribute(h, mark->attribute);
}

bool sys_cursor_mark(ConHandle out, SysPromptMark* mark) {
    mark->valid = false;
    KeepLastError keep;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!out || !GetConsoleScreenBufferInfo(as_handle(out), &info)) return false;
    // Fills the same record as sys_prompt_show without writing anything, so it can be passed to
    // sys_prompt_erase as well.
    mark->x = info.dwCursorPosition.X;
    mark->y = info.dwCursorPosition.Y;
    mark->attribute = info.wAttributes;
    mark->valid = true;
    return true;
}

bool sys_get_attribute(ConHandle out, uint16_t* attribute) {
    KeepLastError keep;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!out || !GetConsoleScreenBufferInfo(as_handle(out), &info)) return false;
    *attribute = info.wAttributes;
    return true;
}

// A console colours cells in place; the text they show stays as it is.
void sys_paint(ConHandle out, int16_t x, int16_t y, uint32_t cells, uint16_t attribute,
               const char*) {
    if (!out) return;
    KeepLastError keep;
    COORD at;
    at.X = x;
    at.Y = y;
    DWORD done;
    FillConsoleOutputAttribute(as_handle(out), attribute, cells, at, &done);
}

// --- console input ----------------------------------------------------------

void sys_input_begin(ConHandle in, uint32_t mode, SysInputSave* save) {
    // Cleared first, so that sys_input_end can be called unconditionally: for a pipe or a missing
    // handle the save stays invalid and no mode is touched.
    save->valid = false;
    save->mode = 0;
    if (!in) return;
    KeepLastError keep;
    DWORD old;
    if (!GetConsoleMode(as_handle(in), &old)) return;
    save->mode = old;
    save->valid = true;
    SetConsoleMode(as_handle(in), mode);
}

void sys_input_end(ConHandle in, SysInputSave* save) {
    if (!in || !save->valid) return;
    KeepLastError keep;
    SetConsoleMode(as_handle(in), save->mode);
    // A second call for the same save then does nothing, rather than undoing a mode set in the
    // meantime.
    save->valid = false;
}

void sys_flush_input(ConHandle in) {
    // Only a console's queue is discarded; a pipe's bytes are scripted keys.
    if (!in) return;
    KeepLastError keep;
    if (is_console(as_handle(in))) FlushConsoleInputBuffer(as_handle(in));
}

// Set by a close or shutdown event: prompts from then on get no answer. A
// read already blocked stays so; the system ends the process after the event.
static std::atomic<bool> g_input_closed{false};

void sys_end_input() { g_input_closed = true; }

bool sys_read_key(ConHandle in, uint32_t max_chars, char* first) {
    if (!in || g_input_closed) return false;
    KeepLastError keep;
    HANDLE h = as_handle(in);
    if (is_console(h)) {
        char buf[64];
        // Zero asks for one character, and requests are held to the buffer: 0 gives 1, 5 gives 5,
        // 100 gives 64. However many arrive, only the first is returned.
        DWORD want = max_chars == 0 ? 1 : (max_chars < sizeof buf ? max_chars : sizeof buf);
        for (;;) {
            DWORD got = 0;
            if (!ReadConsoleA(h, buf, want, &got, nullptr)) return false;
            if (got == 0) continue;  // an event that produced no character
            *first = buf[0];
            return true;
        }
    }
    // A pipe or file: one byte per key, so a script's bytes are keys in turn.
    char c;
    DWORD got = 0;
    // A successful read of zero bytes is the end of a file, and a failed one may be a closed pipe;
    // both mean there are no more keys.
    if (!ReadFile(h, &c, 1, &got, nullptr) || got != 1) return false;
    if (c == '\n') c = '\r';  // a script's line end is Enter
    if (c == 0x7F) c = '\b';
    *first = c;
    return true;
}

bool sys_read_line(ConHandle in, char* buffer, uint32_t cap, uint32_t* got) {
    *got = 0;
    // At least one byte is needed for the terminator written at the end.
    if (!in || cap == 0 || g_input_closed) return false;
    KeepLastError keep;
    HANDLE h = as_handle(in);
    DWORD mode;
    // The mode found here is put back after the read, so a prompt between sys_input_begin and
    // sys_input_end keeps its own settings.
    if (GetConsoleMode(h, &mode)) {
        // The console's own line editing and echo, whatever a prompt left set.
        SetConsoleMode(h, mode | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
        DWORD n = 0;
        BOOL ok = ReadConsoleA(h, buffer, cap - 1, &n, nullptr);
        SetConsoleMode(h, mode);
        *got = ok ? n : 0;
    } else {
        // Byte by byte, so that what follows the line stays for the next reader.
        while (*got + 1 < cap) {
            char c;
            DWORD n = 0;
            if (!ReadFile(h, &c, 1, &n, nullptr) || n != 1) break;
            buffer[(*got)++] = c;
            // The line feed is stored before the loop ends. An empty line therefore yields one
            // byte and true, while the end of the input yields none and false.
            if (c == '\n') break;
        }
    }
    buffer[*got] = 0;
    return *got > 0;
}

// Returns 1 when a read should be tried, 0 on timeout and -1 when no input can come. A timeout of
// 0 waits without limit.
int sys_wait_input(ConHandle in, uint32_t timeout_ms) {
    if (!in || g_input_closed) return -1;
    KeepLastError keep;
    HANDLE h = as_handle(in);
    if (is_console(h)) {
        switch (WaitForSingleObject(h, timeout_ms ? timeout_ms : INFINITE)) {
            case WAIT_OBJECT_0:
                return 1;
            case WAIT_TIMEOUT:
                return 0;
            default:
                return -1;
        }
    }
    if (GetFileType(h) != FILE_TYPE_PIPE) return 1;  // a file: the read tells data from its end
    // A pipe handle can't be waited on; look at it until a byte or its end arrives.
    const DWORD start = GetTickCount();
    for (;;) {
        DWORD avail = 0;
        // A failed peek, as on a pipe whose writer has gone, also reports ready: the read that
        // follows then finds the end.
        if (!PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr) || avail) return 1;
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 0x20, or 32 ms.
        if (timeout_ms && GetTickCount() - start >= timeout_ms) return 0;
        Sleep(10);
    }
}

// --- process and system -----------------------------------------------------

void sys_set_error_mode(uint32_t mode) { SetErrorMode(mode); }

void sys_raise_priority() {
    KeepLastError keep;
    SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
}

void sys_sleep(uint32_t ms) { Sleep(ms); }
uint32_t sys_tick_count() { return GetTickCount(); }

void sys_beep(uint32_t frequency, uint32_t duration_ms) {
    KeepLastError keep;
    Beep(frequency, duration_ms);
}

// Windows keeps the command line as one unsplit string, so the argument array isn't needed.
const char* sys_command_line(int, char**) { return GetCommandLineA(); }
void* sys_process_heap() { return GetProcessHeap(); }

bool sys_os_version(SysOsVersion* v) {
    KeepLastError keep;
    OSVERSIONINFOA basic;
    std::memset(&basic, 0, sizeof basic);
    basic.dwOSVersionInfoSize = sizeof basic;
    // The basic record is asked for first because early systems reject the extended size.
    if (!GetVersionExA(&basic)) return false;
    v->platform = basic.dwPlatformId;
    v->major = basic.dwMajorVersion;
    v->have_extended = false;
    v->product_type = 0;
    v->sp_major = 0;
    if (basic.dwPlatformId >= VER_PLATFORM_WIN32_NT) {
        OSVERSIONINFOEXA ex;
        std::memset(&ex, 0, sizeof ex);
        ex.dwOSVersionInfoSize = sizeof ex;
        // If this fails, the function still succeeds; have_extended stays false and the product
        // type and service pack stay 0.
        if (GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&ex))) {
            v->have_extended = true;
            v->product_type = ex.wProductType;
            v->sp_major = ex.wServicePackMajor;
        }
    }
    return true;
}

void* sys_foreground_window() { return GetForegroundWindow(); }

void sys_center_window(void* window) {
    KeepLastError keep;
    HWND w = static_cast<HWND>(window);
    RECT r;
    if (!w || !GetWindowRect(w, &r)) return;
    // Centres on the parent, failing that on the owner, and failing that on the desktop.
    HWND ref = GetParent(w);
    if (!ref) ref = GetWindow(w, GW_OWNER);
    if (!ref) ref = GetDesktopWindow();
    RECT rr;
    if (!GetWindowRect(ref, &rr)) return;
    const LONG width = r.right - r.left;
    const LONG height = r.bottom - r.top;
    // For a reference 1920 wide starting at 0 and a window 600 wide, left is 660. The result is
    // negative when the window is the larger of the two.
    const LONG left = rr.left + ((rr.right - rr.left) - width) / 2;
    const LONG top = rr.top + ((rr.bottom - rr.top) - height) / 2;
    MoveWindow(w, left, top, width, height, TRUE);
    Sleep(0);
}

void sys_bring_to_front(void* window) {
    if (!window) return;
    KeepLastError keep;
    HWND w = static_cast<HWND>(window);
    // The zero position and size are ignored because of NOMOVE and NOSIZE. The window stays above
    // all ordinary ones until sys_topmost_off.
    SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0,
                 SWP_SHOWWINDOW | SWP_NOREDRAW | SWP_NOMOVE | SWP_NOSIZE);
    ShowWindow(w, SW_RESTORE);
    SetForegroundWindow(w);
}

void sys_topmost_off(void* window) {
    if (!window) return;
    KeepLastError keep;
    SetWindowPos(static_cast<HWND>(window), HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_SHOWWINDOW | SWP_NOREDRAW | SWP_NOMOVE | SWP_NOSIZE);
}

void sys_peek_desktop_messages() {
    KeepLastError keep;
    MSG msg;
    PeekMessageA(&msg, GetDesktopWindow(), 0, 0, PM_NOREMOVE);
}

// A manual-reset event, initially unset: once set it lets every waiter through until
// sys_event_reset.
void* sys_event_create() { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }
void sys_event_set(void* event) { SetEvent(static_cast<HANDLE>(event)); }
void sys_event_reset(void* event) { ResetEvent(static_cast<HANDLE>(event)); }

bool sys_event_wait(void* event, uint32_t timeout_ms) {
    // Zero polls here and 0xFFFFFFFF waits forever, unlike sys_wait_input, where zero is the
    // endless wait. A failed wait gives false, just as a timeout does.
    return WaitForSingleObject(static_cast<HANDLE>(event), timeout_ms) == WAIT_OBJECT_0;
}

void sys_event_close(void* event) { CloseHandle(static_cast<HANDLE>(event)); }
void* sys_event_native(void* event) { return event; }

bool sys_set_ctrl_handler(ConCtrlHandler handler) {
    // The system calls the routine on a thread of its own for every event.
    bool first = g_ctrl_handler.exchange(handler) == nullptr;
    // ctrl_routine is already registered, and swapping the pointer was enough.
    if (!first) return true;
    if (SetConsoleCtrlHandler(ctrl_routine, TRUE)) return true;
    // Clearing the pointer lets a later call try the registration again.
    g_ctrl_handler = nullptr;
    return false;
}

int sys_message_box(const char* text, const char* caption, int kind) {
    KeepLastError keep;
    HWND owner = GetForegroundWindow();
    // Just this kind asks a question, with 1 for Yes. Every other kind shows an error box and
    // returns 0.
    if (kind == SYS_MB_YESNO_TOPMOST)
        return MessageBoxA(owner, text, caption, MB_YESNO | MB_TOPMOST) == IDYES ? 1 : 0;
    MessageBoxA(owner, text, caption, MB_OK | MB_ICONERROR);
    return 0;
}

// --- files --------------------------------------------------------------------

void* sys_file_open(const char* path, SysOpen how, uint32_t flags) {
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    switch (how) {
        case SYS_OPEN_READ:
            break;
        case SYS_OPEN_RW_EXISTING:
            access |= GENERIC_WRITE;
            break;
        case SYS_OPEN_RW_ALWAYS:
            access |= GENERIC_WRITE;
            disposition = OPEN_ALWAYS;
            break;
        case SYS_CREATE_ALWAYS:
            access |= GENERIC_WRITE;
            disposition = CREATE_ALWAYS;
            break;
    }
    // With neither share flag the file is opened exclusively, and other opens fail until it is
    // closed.
    DWORD share = 0;
    if (flags & SYS_F_SHARE_READ) share |= FILE_SHARE_READ;
    if (flags & SYS_F_SHARE_WRITE) share |= FILE_SHARE_WRITE;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if (flags & SYS_F_WRITE_THROUGH) attributes |= FILE_FLAG_WRITE_THROUGH;
    // Unbuffered access obliges the caller to use offsets and lengths that are multiples of the
    // sector size, with a suitably aligned buffer.
    if (flags & SYS_F_NO_BUFFERING) attributes |= FILE_FLAG_NO_BUFFERING;
    if (flags & SYS_F_SEQUENTIAL) attributes |= FILE_FLAG_SEQUENTIAL_SCAN;
    // No KeepLastError here: the code of a failed open is left for the caller to report.
    HANDLE h = CreateFileA(path, access, share, nullptr, disposition, attributes, nullptr);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

bool sys_file_read(void* file, void* data, uint32_t length, uint32_t* got) {
    DWORD n = 0;
    BOOL ok = ReadFile(static_cast<HANDLE>(file), data, length, &n, nullptr);
    *got = n;
    // At the end of a file this is true with *got 0, so callers have to look at both.
    return ok != 0;
}

bool sys_file_write(void* file, const void* data, uint32_t length, uint32_t* written) {
    DWORD n = 0;
    BOOL ok = WriteFile(static_cast<HANDLE>(file), data, length, &n, nullptr);
    *written = n;
    return ok != 0;
}

bool sys_file_seek(void* file, int32_t offset) {
    // With a 31-bit offset from the start, a valid new position can't equal the failure value, so
    // no error code needs checking. Larger offsets go through sys_file_seek_far.
    return SetFilePointer(static_cast<HANDLE>(file), offset, nullptr, FILE_BEGIN) !=
           INVALID_SET_FILE_POINTER;
}

bool sys_file_seek_far(void* file, uint64_t offset) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(static_cast<HANDLE>(file), to, nullptr, FILE_BEGIN) != 0;
}

bool sys_file_sync(void* file) { return FlushFileBuffers(static_cast<HANDLE>(file)) != 0; }

bool sys_file_size(void* file, uint64_t* size) {
    // 0xFFFFFFFF is a valid low half too; only a set error code tells failure.
    DWORD pending = GetLastError();
    SetLastError(NO_ERROR);
    DWORD high = 0;
    DWORD low = GetFileSize(static_cast<HANDLE>(file), &high);
    // A file of 0x1FFFFFFFF bytes has this low half without any error. On a real failure the new
    // code stays set for the caller; only success brings back the pending one.
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
    SetLastError(pending);
    *size = (static_cast<uint64_t>(high) << 32) | low;
    return true;
}

bool sys_file_regular(void* file) {
    KeepLastError keep;
    return GetFileType(static_cast<HANDLE>(file)) == FILE_TYPE_DISK;
}

void sys_file_close(void* file) {
    if (file) CloseHandle(static_cast<HANDLE>(file));
}

void* sys_map_create(void* file, bool read_only, uint64_t size) {
    // A size of 0 maps the file at its current length, and a writable mapping larger than the file
    // extends it. The size is passed in halves: 0x123456789 goes as 1 and 0x23456789.
    return CreateFileMappingA(static_cast<HANDLE>(file), nullptr,
                              read_only ? PAGE_READONLY : PAGE_READWRITE,
                              static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), nullptr);
}

void* sys_map_view(void* mapping, bool read_only, uint64_t size) {
    return MapViewOfFile(static_cast<HANDLE>(mapping), read_only ? FILE_MAP_READ : FILE_MAP_WRITE,
                         0, 0, static_cast<SIZE_T>(size));
}

void sys_map_unview(void* view, uint64_t) {
    if (view) UnmapViewOfFile(view);
}

void sys_map_close(void* mapping) {
    if (mapping) CloseHandle(static_cast<HANDLE>(mapping));
}

void* sys_find_first(const char* pattern, FindEntry* entry) {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(pattern, &fd);
    // The error code is left set, so sys_find_matched_none can tell an empty match from a real
    // failure. A search that was returned must be ended with sys_find_close.
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    fill_find_entry(fd, entry);
    return h;
}

bool sys_find_next(void* search, FindEntry* entry) {
    WIN32_FIND_DATAA fd;
    if (!FindNextFileA(static_cast<HANDLE>(search), &fd)) return false;
    fill_find_entry(fd, entry);
    return true;
}

void sys_find_close(void* search) {
    if (search) FindClose(static_cast<HANDLE>(search));
}

int sys_file_kind(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    // Results are 0 for nothing found, 1 for a file, 2 for a folder and 3 for a device or pipe. In
    // the 0 case the error code remains set.
    if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return 2;
    // Devices and pipes are told by their handle; no access is asked for,
    // so nothing is read and no sharing is in the way.
    KeepLastError keep;
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;  // the real open will tell why
    DWORD type = GetFileType(h);
    CloseHandle(h);
    return type == FILE_TYPE_DISK ? 1 : 3;
}

bool sys_find_matched_none(const char*, uint32_t code) {
    // A missing folder is ERROR_PATH_NOT_FOUND.
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES;
}

bool sys_file_same(const char* a, const char* b) {
    // Same volume and file index: one file, whatever the two names.
    BY_HANDLE_FILE_INFORMATION info[2];
    const char* paths[2] = {a, b};
    for (int i = 0; i < 2; ++i) {
        HANDLE h = CreateFileA(paths[i], 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        // A path that can't be opened counts as a different file, so false alone doesn't prove
        // that both exist.
        if (h == INVALID_HANDLE_VALUE) return false;
        BOOL ok = GetFileInformationByHandle(h, &info[i]);
        CloseHandle(h);
        if (!ok) return false;
    }
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
           info[0].nFileIndexLow == info[1].nFileIndexLow;
}

bool sys_file_delete(const char* path) { return DeleteFileA(path) != 0; }
bool sys_file_copy(const char* from, const char* to) { return CopyFileA(from, to, FALSE) != 0; }
bool sys_dir_create(const char* path) { return CreateDirectoryA(path, nullptr) != 0; }
bool sys_dir_enter(const char* path) { return SetCurrentDirectoryA(path) != 0; }

bool sys_dir_current(char* buffer, uint32_t size) {
    DWORD n = GetCurrentDirectoryA(size, buffer);
    if (n == 0) return false;
    // When the buffer is too small the call returns the size it needs and sets no error, so one is
    // set by hand. With size 10, a 9-character path returns 9 and fits; a 10-character one returns
    // 11.
    if (n >= size) {
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return false;
    }
    return true;
}

bool sys_file_replace(const char* path, const void* data, uint32_t length) {
    char temp[MAX_PATH + 8];
    // Five bytes for ".new" and the terminator. The data goes to that neighbouring file first, so
    // a failed write leaves the existing file as it was.
    if (std::strlen(path) + 5 > sizeof temp) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    std::strcpy(temp, path);
    std::strcat(temp, ".new");
    HANDLE h =
        CreateFileA(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(h, data, length, &written, nullptr) && written == length;
    // The handle must be closed before the move, since it was opened without sharing. A failure on
    // close counts as a failed write.
    if (!CloseHandle(h)) ok = false;
    if (ok) ok = MoveFileExA(temp, path, MOVEFILE_REPLACE_EXISTING) != 0;
    if (!ok) {
        // Deleting the leftover may change the code, and the caller needs that of the step that
        // failed.
        DWORD code = GetLastError();
        DeleteFileA(temp);
        SetLastError(code);
    }
    return ok;
}

bool sys_file_create_beside(const char* path, char* temp, uint32_t cap) {
    static uint32_t s_count = 0;
    const size_t length = std::strlen(path);
    // Ten bytes are for the dot, eight hex digits and the terminator.
    if (length + 10 > cap) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    uint32_t seed = GetCurrentProcessId() * 2654435761u ^ GetTickCount();
    for (uint32_t attempt = 0; attempt < 100; ++attempt) {
        // The counter outlives the call, so successive calls and attempts don't repeat a value for
        // the same seed.
        uint32_t v = seed + ++s_count * 0x9E3779B9u;
        std::memcpy(temp, path, length);
        temp[length] = '.';
        // Digits are taken from the highest four bits down: 0x1a2b3c4d becomes ".1a2b3c4d".
        for (int i = 0; i < 8; ++i)
            temp[length + 1 + i] = "0123456789abcdef"[(v >> (28 - 4 * i)) & 15];
        temp[length + 9] = 0;
        // CREATE_NEW fails if the name is taken, so checking and claiming it are one step. The
        // empty file then stays behind to hold the name for the caller.
        HANDLE h = CreateFileA(temp, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return true;
        }
        DWORD code = GetLastError();
        // Only a taken name is worth another attempt; a missing folder or denied access would fail
        // all 100 times.
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}

bool sys_file_move_over(const char* from, const char* to) {
    // Without the copy flag this works only within one volume, which a file from
    // sys_file_create_beside satisfies, being in the target's own folder.
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

bool sys_lib_folder(char* out, uint32_t cap) {
    // The current folder, as a full path: a library there is loaded by that
    // path, so the system's search order can't put another file in its place.
    DWORD n = GetCurrentDirectoryA(cap, out);
    if (n == 0) return false;
    // Room is needed for a backslash and the terminator. The same test catches a buffer that was
    // too small, as n is then the required size.
    if (n + 2 > cap) {
        if (cap) out[0] = 0;
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    // A drive's root, such as "C:\", already ends in a separator.
    if (out[n - 1] != '\\' && out[n - 1] != '/') {
        out[n] = '\\';
        out[n + 1] = 0;
    }
    return true;
}

void* sys_lib_load(const char* name) { return LoadLibraryA(name); }

void* sys_lib_symbol(void* lib, const char* symbol) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), symbol));
}

void sys_lib_free(void* lib) {
    if (lib) FreeLibrary(static_cast<HMODULE>(lib));
}

// --- resources ----------------------------------------------------------------

bool sys_module(const char* name, void** module) {
    // This doesn't raise the module's reference count, so the result must not go to sys_lib_free.
    // A null name gives the program itself.
    HMODULE m = GetModuleHandleA(name);
    *module = m;
    return m != nullptr;
}

int sys_resource(void* module, const char* name, const char* type, const void** data,
                 uint32_t* size) {
    HMODULE m = static_cast<HMODULE>(module);
    HRSRC info = FindResourceA(m, name, resource_type(type));
    if (!info) return SYS_RES_NOT_FOUND;
    HGLOBAL loaded = LoadResource(m, info);
    if (!loaded) return SYS_RES_NOT_LOADED;
    *size = SizeofResource(m, info);
    *data = LockResource(loaded);
    if (!*data) return SYS_RES_NOT_LOADED;
    // The data lies inside the loaded module: there is nothing to free, and the pointer is good
    // only while the module stays loaded.
    return SYS_RES_OK;
}
