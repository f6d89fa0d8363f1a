// The console control handler (Ctrl+C, Ctrl+Break, closing the console,
// and on POSIX systems SIGTERM and SIGHUP).
#pragma once

#include <cstdint>

// Returns true when the event was handled; false lets the system end the
// process at once (nothing is being ripped).
bool OnConsoleControl(uint32_t event);

// Writes a progress line (ending in a carriage return), unless the abort
// question is on the screen: the next line would overwrite it.
void WriteProgressLine(const char* line, uint32_t length);
