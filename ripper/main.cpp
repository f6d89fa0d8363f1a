// Quillon: rips PC Engine, TurboGrafx-16 and PC-FX CD-ROMs to image folders.
#include "conlib/startup.h"
#include "ripper/riplog.h"
#include "ripper/session.h"
#include "ripper/settings.h"
#include "ripper/startup.h"

namespace {

int RipperMain(int argc, char** argv) {
    ResetFpu();
    con_raise_priority();
    ShowBanner();
    if (argc < 2) argc = PromptForParameters(&argv);
    RipLogKeepOptions(argc, argv);  // parsing folds their case
    if (!ParseOptions(argc, argv)) return 0;
    RunSession();
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return con_run_program(argc, argv, RipperMain, ConInitPauses{0, 0, 0}); }
