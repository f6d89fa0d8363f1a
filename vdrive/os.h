// The few operating-system services the virtual drive needs; one backend
// file per platform (os_posix.cpp, os_win32.cpp).
#pragma once

#include <cstdint>

namespace vd {

struct OsFile;

// Read only; null on failure. A path that is there but no regular file (a
// folder, a pipe, a device) is refused at once, never waited on, and sets
// *not_a_file when given.
OsFile* os_file_open(const char* path, bool* not_a_file = nullptr);
// Reads up to `length` bytes at `offset`; *got is short only at the end.
bool os_file_read_at(OsFile* file, uint64_t offset, void* data, uint32_t length, uint32_t* got);
bool os_file_size(OsFile* file, uint64_t* size);
void os_file_close(OsFile* file);

// Completes an SRB_EVENT_NOTIFY request: SetEvent on Windows, the
// AspiEvent's signal elsewhere.
void os_signal_event(void* event);

// Runs job(arg) on a thread of its own. The library's code stays loaded
// until the job has returned, even when its client unloads it meanwhile.
bool os_run_later(void (*job)(void*), void* arg);

}  // namespace vd
