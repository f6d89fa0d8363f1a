/*
 * Takes a program from process entry to its main function. con_run_program drives the order: error
 * mode, pauses, console, command line, OS version, then main_fn. What start-up learns stays in
 * g_con, while the split arguments live in g_argv as pointers into g_cmdline. The remaining
 * functions hand their work to the sys_ layer, some after a null check.
 */
#include "conlib/startup.h"

#include <cstdlib>

#include "conlib/console.h"
#include "conlib/sys.h"
#include "conlib/text.h"

ConEnv g_con;
// The extra slot holds the null pointer that ends the list when all CON_MAX_ARGS arguments are
// used.
char* g_argv[CON_MAX_ARGS + 1];
char g_cmdline[CON_CMDLINE_SIZE];

namespace {

constexpr uint32_t kErrorMode = 0x8005;
ConInitPauses g_pauses{0, 0, 0};
bool g_plain_start = false;
const char* g_raw_cmdline = "";

// Zero is left out, so a scan over separators stops at the terminator.
inline bool is_separator(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 1 && u <= 32;
}

void pause_ms(uint32_t ms) {
    if (ms) sys_sleep(ms);
}

}  // namespace

uint32_t split_command_line(const char* command_line) {
    uint32_t len = 0;
    while (len < CON_CMDLINE_SIZE - 1 && command_line[len]) ++len;
    // Clearing the whole buffer also supplies the terminator, as at most CON_CMDLINE_SIZE - 1
    // bytes are copied in; a longer command line is cut there.
    mem_zero(CON_CMDLINE_SIZE, g_cmdline);
    mem_copy(len, g_cmdline, command_line);
    uint32_t count = 0;
    g_argv[0] = nullptr;
    char* p = g_cmdline;
    for (;;) {
        while (is_separator(*p)) ++p;
        if (!*p) return count;
        char* start;
        char* end;
        // A quote counts only as the first character of an argument, and the closing one ends it
        // even with no separator after it: `"a b"c` gives `a b` and `c`. Without a closing quote
        // the argument runs to the end.
        if (*p == '"') {
            start = p + 1;
            end = start;
            while (*end && *end != '"') ++end;
        } else {
            start = p;
            end = p;
            while (*end && !is_separator(*end)) ++end;
        }
        g_argv[count++] = start;
        g_argv[count] = nullptr;
        // At the terminator there is nothing to step over; moving on to end + 1 would leave the
        // text.
        if (!*end) return count;
        *end = 0;
        p = end + 1;
        // Further arguments are dropped; g_argv[CON_MAX_ARGS] is already null here.
        if (count == CON_MAX_ARGS) return count;
    }
}

int con_init() {
    g_con.out = sys_std_output();
    if (!g_con.out) {
        error_box("Allocating a Windows CMD Console failed");
        std::exit(0);
    }
    // The blank-and-return preamble only makes sense on a screen; written to a
    // file or pipe it would lead every captured output.
    uint32_t width;
    if (!g_plain_start && sys_screen_width(g_con.out, &width)) {
        uint32_t written = 0;
        sys_write(g_con.out, " \b \r", 4, &written);
        g_con.last_written = written;
    }
    pause_ms(g_pauses.after_write_ms);
    if (!g_plain_start) sys_home_cursor(g_con.out);
    pause_ms(g_pauses.after_home_ms);
    g_con.console_window = sys_foreground_window();
    if (g_con.console_window) center_window(g_con.console_window);
    // detect_os makes the same check, so either function may run first.
    if (!g_con.heap) g_con.heap = sys_process_heap();
    g_con.in = sys_std_input();
    pause_ms(g_pauses.before_peek_ms);
    sys_peek_desktop_messages();
    return 0;
}

int detect_os() {
    if (!g_con.heap) g_con.heap = sys_process_heap();
    sys_set_error_mode(kErrorMode);
    SysOsVersion v{};
    // On failure the version fields of g_con keep their earlier values, and the caller still gets
    // 0.
    if (!sys_os_version(&v)) return 0;
    g_con.os_major = static_cast<uint8_t>(v.major);
    if (v.platform >= 2) {
        // Holds the platform number itself, so the NT family is stored as 2, not 1.
        g_con.is_nt = static_cast<uint8_t>(v.platform);
        if (v.have_extended) {
            g_con.is_server = v.product_type == 3;
            g_con.sp_major = static_cast<uint8_t>(v.sp_major);
        }
    } else if (!(v.platform == 1 && v.major == 4)) {
        error_box("Error: Windows OS GetVersionEx() detection failure");
    }
    return 0;
}

void center_window(void* window) {
    if (window) sys_center_window(window);
}

void con_bring_to_front(void* window) {
    if (window) sys_bring_to_front(window);
}

const char* con_raw_command_line() { return g_raw_cmdline; }

void con_set_init_pauses(const ConInitPauses& pauses) { g_pauses = pauses; }

void con_set_plain_start() { g_plain_start = true; }

int con_run_program(int argc, char** argv, ConMainFn main_fn, const ConInitPauses& pauses) {
    sys_set_error_mode(kErrorMode);
    // Must come before con_init, which reads the pauses as it runs.
    con_set_init_pauses(pauses);
    con_init();
    g_raw_cmdline = sys_command_line(argc, argv);
    int count = static_cast<int>(split_command_line(g_raw_cmdline));
    detect_os();
    return main_fn(count, g_argv);
}

void con_raise_priority() { sys_raise_priority(); }
void con_sleep(uint32_t ms) { sys_sleep(ms); }
uint32_t con_tick_count() { return sys_tick_count(); }
void con_beep(uint32_t frequency, uint32_t duration_ms) { sys_beep(frequency, duration_ms); }

void* con_event_create() { return sys_event_create(); }
void con_event_set(void* event) { sys_event_set(event); }
void con_event_reset(void* event) { sys_event_reset(event); }
bool con_event_wait(void* event, uint32_t timeout_ms) { return sys_event_wait(event, timeout_ms); }
void con_event_close(void* event) {
    if (event) sys_event_close(event);
}
void* con_event_native(void* event) { return sys_event_native(event); }
bool con_set_ctrl_handler(ConCtrlHandler handler) { return sys_set_ctrl_handler(handler); }
