// Helper programs: found by name, started directly (never through a shell),
// their standard output and error read through one pipe while they run.
#pragma once

#include <cstdint>

// Gets each piece of the program's output as it arrives (not split at
// lines; not terminated).
typedef void (*ProcOutputFn)(void* context, const char* data, uint32_t length);
// Asked a few times a second while the program runs; true stops it.
typedef bool (*ProcStopFn)();

enum : int32_t {
    PROC_NOT_STARTED = -1,  // could not be started (error pending)
    PROC_STOPPED = -2,      // ended because the stop function asked
    PROC_KILLED = -3,       // ended by a signal of someone else's
};

// The full path of `name` (on Windows ".exe" is added): Windows looks in the
// program's own folder first, then both systems in the folders of PATH (never
// the current folder through an empty entry). False when it is nowhere.
bool proc_find(const char* name, char* out, uint32_t cap);

// Runs `path` with args[0..count) (args[0] is the program's name as it sees
// it). Returns its exit code, or one of the PROC_ codes. `stop` may be null.
int32_t proc_run(const char* path, const char* const* args, uint32_t count, ProcOutputFn output,
                 void* context, ProcStopFn stop);

// One argument of a Windows command line, quoted as the C runtime's parser
// reads it back: no quotes when it has no space, tab or quote (and isn't
// empty); otherwise in quotes, with backslashes before a quote or the closing
// quote doubled and each quote escaped. Returns the length written, 0 when it
// does not fit `cap` (terminator included).
uint32_t proc_quote_arg(const char* arg, char* out, uint32_t cap);
