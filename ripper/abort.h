// The console control handler (Ctrl+C, Ctrl+Break, closing the console).
#pragma once

#include <cstdint>

// Returns true when the event was handled; false lets the system end the
// process at once (nothing is being ripped).
bool OnConsoleControl(uint32_t event);
