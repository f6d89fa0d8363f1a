#include "ripper/abort.h"

#include "conlib/console.h"
#include "conlib/startup.h"
#include "device/abort_flags.h"
#include "ripper/startup.h"

namespace {
const char kFinishQuestion[] = "Do you wanna finish ripping the current track before exiting?";
const char kAfterTrack[] = "\r\nAbort requested. Shutting down upon completion of track extraction...\r\n";
const char kSoon[] = "\r\nAbort requested. Shutting down as soon as possible...\r\n";
}  // namespace

bool OnConsoleControl(uint32_t) {
    uint8_t state = RipState.load();
    if (state == RIP_RIPPING || state == RIP_STOP_AFTER_TRACK) {
        if (con_ask_box(kFinishQuestion, kTitleLine)) {
            con_write_color(kAfterTrack, sizeof kAfterTrack - 1, CON_BRIGHT_RED);
            RipState.store(RIP_STOP_AFTER_TRACK);
            return true;
        }
    }
    con_beep(750, 300);
    AbortRequested.store(1);
    con_write_color(kSoon, sizeof kSoon - 1, CON_BRIGHT_RED);
    if (RipState.load() == RIP_IDLE) return false;
    con_sleep(1000);
    return true;
}
