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

typedef int (*ConMainFn)(int argc, char** argv);
// The common start-up sequence; returns the exit code of main_fn.
int con_run_program(int argc, char** argv, ConMainFn main_fn, const ConInitPauses& pauses);

// Process services.
void con_raise_priority();
void con_sleep(uint32_t ms);
uint32_t con_tick_count();
void con_beep(uint32_t frequency, uint32_t duration_ms);
