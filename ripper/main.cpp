// Quillon: rips PC Engine, TurboGrafx-16 and PC-FX CD-ROMs to image folders.
#include "conlib/startup.h"
#include "ripper/banner.h"
#include "ripper/exit_status.h"
#include "ripper/fpu.h"
#include "ripper/options.h"
#include "ripper/riplog.h"
#include "ripper/session.h"

namespace {

int RipperMain(int argc, char** argv) {
    int early = HandleDashOptions(argc, argv);
    if (early >= 0) return early;
    ResetFpu();
    con_raise_priority();
    ShowBanner();
    Settings settings;
    KeptOptions kept;
    bool go_on;
    if (argc < 2) {
        char** typed = nullptr;
        int count = PromptForParameters(&typed);
        kept.Keep(count, typed);  // parsing folds their case
        go_on = ParseTypedOptions(count, typed, &settings);
    } else {
        kept.Keep(argc - 1, argv + 1);
        go_on = ParseOptions(argc, argv, &settings);
    }
    if (!go_on) return kExitBadOptions;
    return RunSession(settings, kept);
}

}  // namespace

int main(int argc, char** argv) {
    // --help and the like print where the shell is: the screen is left alone.
    if (HasDashOption(argc, argv)) con_set_plain_start();
    return con_run_program(argc, argv, RipperMain, ConInitPauses{0, 0, 0});
}
