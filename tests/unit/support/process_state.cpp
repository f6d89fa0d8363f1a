#include "tests/unit/support/process_state.h"

#include "conlib/console.h"
#include "conlib/startup.h"
#include "device/abort_flags.h"

namespace {

// The console record as the process started with it (the first call comes
// before any test has changed it).
const ConEnv& StartConsole() {
    static const ConEnv start = g_con;
    return start;
}

}  // namespace

void ResetProcessState() {
    g_con = StartConsole();
    con_set_last_error(0);

    AbortRequested = 0;
    RipState = RIP_IDLE;
}
