/*
 * Holds the run's exit code in one atomic: a note is stored only while the value is still -1,
 * meaning undecided.
 */
#include "ripper/exit_status.h"

#include <atomic>

namespace {
constexpr int kUndecided = -1;
std::atomic<int> g_outcome{kUndecided};
}  // namespace

void NoteOutcome(int code) {
    int expected = kUndecided;
    g_outcome.compare_exchange_strong(expected, code);
}

int RunOutcome() {
    int code = g_outcome.load();
    return code == kUndecided ? kExitFailed : code;
}

void ResetOutcome() { g_outcome.store(kUndecided); }
