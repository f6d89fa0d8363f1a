// How a run ended, as the process exit code. The first outcome noted wins:
// a failure's follow-ups (or a stop asked for after the run was complete)
// don't replace it.
#pragma once

constexpr int kExitComplete = 0;
constexpr int kExitFailed = 1;      // any failure without a class of its own
constexpr int kExitBadOptions = 2;  // unknown or invalid parameters
constexpr int kExitNoDrive = 3;     // no drive, or the drive failed
constexpr int kExitTocError = 4;    // the table of contents can't be read
constexpr int kExitWriteError = 5;  // a file could not be written
constexpr int kExitAborted = 6;     // Ctrl+C, a closed terminal, SIGTERM
// The rip went to its end, but sectors were zeroed, uncertain or kept with
// a bad EDC, or /VERIFY read a track back differently.
constexpr int kExitCompleteWithErrors = 7;

// Safe from the console control handler's thread.
void NoteOutcome(int code);
// The first outcome noted; kExitFailed when the run ended without one.
int RunOutcome();
void ResetOutcome();
