#include "tests/unit/support/process_state.h"

#include "conlib/console.h"
#include "conlib/startup.h"
#include "device/abort_flags.h"

#ifdef QUILLON_UNIT_RIPPER
#include "ripper/naming.h"
#include "ripper/options.h"
#include "ripper/select.h"
#endif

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

#ifdef QUILLON_UNIT_RIPPER
    ResetSettings();
    g_drives = DriveTable{};
    g_titleBuffer[0] = 0;
#endif
}
