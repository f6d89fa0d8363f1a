// Process start-up: the environment record, command-line splitting, OS
// detection, the console window, and the program entry every deliverable uses.
#pragma once

#include <cstdint>

typedef void* ConHandle;

struct ConEnv {
    ConHandle out;
    ConHandle in;
    void* heap;
    void* console_window;
    uint32_t last_written;
    uint8_t is_nt;
    uint8_t os_major;
    uint8_t is_server;
    uint8_t sp_major;
};

extern ConEnv g_con;

constexpr uint32_t CON_MAX_ARGS = 64;
constexpr uint32_t CON_CMDLINE_SIZE = 768;

extern char* g_argv[CON_MAX_ARGS + 1];
extern char g_cmdline[CON_CMDLINE_SIZE];

uint32_t split_command_line(const char* command_line);
int con_init();
int detect_os();
void center_window(void* window);
void con_bring_to_front(void* window);

// The process command line as the system gives it. On POSIX systems it is
// rebuilt from argv: arguments joined by single spaces, those holding a
// separator (or empty) wrapped in double quotes so the splitter returns them
// whole.
const char* con_raw_command_line();

// Pauses inside con_init, per deliverable.
struct ConInitPauses {
    uint32_t after_write_ms;
    uint32_t after_home_ms;
    uint32_t before_peek_ms;
};
void con_set_init_pauses(const ConInitPauses& pauses);
// Leaves the screen as it is at start-up (no blank-and-return preamble, no
// cursor homing): for a run that only prints a few lines where the shell
// left the cursor. Called before con_run_program.
void con_set_plain_start();

typedef int (*ConMainFn)(int argc, char** argv);
// The common start-up sequence; returns the exit code of main_fn.
int con_run_program(int argc, char** argv, ConMainFn main_fn, const ConInitPauses& pauses);

// Manual-reset events (the ASPI completion wait).
void* con_event_create();  // null on failure, error pending
void con_event_set(void* event);
void con_event_reset(void* event);
bool con_event_wait(void* event, uint32_t timeout_ms);  // true when signalled
void con_event_close(void* event);
void* con_event_native(void* event);  // the system's own object (a Win32 event handle)

// Console control events (Ctrl+C, Ctrl+Break, closing the console). The
// handler runs on a thread of its own; returning false lets the system's
// default action end the process.
typedef bool (*ConCtrlHandler)(uint32_t event);
bool con_set_ctrl_handler(ConCtrlHandler handler);

// Process services.
void con_raise_priority();
void con_sleep(uint32_t ms);
uint32_t con_tick_count();
void con_beep(uint32_t frequency, uint32_t duration_ms);
