#include "ripper/abort.h"

#include <mutex>

#include "conlib/console.h"
#include "conlib/startup.h"
#include "device/abort_flags.h"
#include "ripper/banner.h"
#include "ripper/exit_status.h"

namespace {
const char kFinishQuestion[] = "Do you wanna finish ripping the current track before exiting?";
const char kAfterTrack[] =
    "\r\nAbort requested. Shutting down upon completion of track extraction...\r\n";
const char kSoon[] = "\r\nAbort requested. Shutting down as soon as possible...\r\n";

// Event numbers as the console reports them (POSIX: SIGHUP is a close,
// SIGTERM a shutdown).
constexpr uint32_t kCloseEvent = 2;
constexpr uint32_t kLogoffEvent = 5;
constexpr uint32_t kShutdownEvent = 6;

// How long the handler waits for the main thread's shutdown before the
// system's default action ends the process. Windows itself ends it 5 s
// after a close event.
#ifdef _WIN32
constexpr uint32_t kShutdownWaitMs = 4500;
#else
constexpr uint32_t kShutdownWaitMs = 60000;
#endif
constexpr uint32_t kWaitStepMs = 100;

// Held for one progress write, and while the question goes up: no progress
// line lands between the check and the question's first line.
std::mutex g_screen;
bool g_asking = false;

bool ask_finish_track() {
    {
        std::lock_guard<std::mutex> hold(g_screen);
        g_asking = true;
    }
    bool finish = con_ask_box(kFinishQuestion, kTitleLine);
    std::lock_guard<std::mutex> hold(g_screen);
    g_asking = false;
    return finish;
}

// A stop nobody can be asked about (the terminal went away, the system
// shuts down): like answering No. The main thread finishes the chunk and
// shuts down; its exit ends the process, this thread included.
bool stop_without_asking() {
    NoteOutcome(kExitAborted);
    AbortRequested.store(1);
    // Said before the input ends: a prompt woken by it writes after this.
    con_write_color(kSoon, sizeof kSoon - 1, CON_BRIGHT_RED);
    con_end_input();
    for (uint32_t waited = 0; waited < kShutdownWaitMs; waited += kWaitStepMs)
        con_sleep(kWaitStepMs);
    return false;
}

}  // namespace

bool OnConsoleControl(uint32_t event) {
    if (event == kCloseEvent || event == kLogoffEvent || event == kShutdownEvent) {
        return stop_without_asking();
    }
    uint8_t state = RipState.load();
    if (state == RIP_RIPPING || state == RIP_STOP_AFTER_TRACK) {
        if (ask_finish_track()) {
            NoteOutcome(kExitAborted);
            con_write_color(kAfterTrack, sizeof kAfterTrack - 1, CON_BRIGHT_RED);
            RipState.store(RIP_STOP_AFTER_TRACK);
            return true;
        }
    }
    NoteOutcome(kExitAborted);
    con_beep(750, 300);
    AbortRequested.store(1);
    con_write_color(kSoon, sizeof kSoon - 1, CON_BRIGHT_RED);
    if (RipState.load() == RIP_IDLE) return false;
    con_sleep(1000);
    return true;
}

void WriteProgressLine(const char* line, uint32_t length) {
    std::lock_guard<std::mutex> hold(g_screen);
    if (!g_asking) con_write(line, length);
}
