// The console record (g_con) a test changes, back as it was when the guard
// goes: a test (or a fixture, as a member) that sets the system it runs on
// holds one, so no other test sees the change, in any order.
#pragma once

#include <cstdint>

#include "conlib/startup.h"

class ConsoleAs {
public:
    ConsoleAs() : saved_(g_con) {}
    // The system: `isNt` its platform (0 outside the NT family) and version.
    ConsoleAs(uint8_t isNt, uint8_t osMajor) : saved_(g_con) {
        g_con.is_nt = isNt;
        g_con.os_major = osMajor;
    }
    ~ConsoleAs() { g_con = saved_; }
    ConsoleAs(const ConsoleAs&) = delete;
    ConsoleAs& operator=(const ConsoleAs&) = delete;

private:
    ConEnv saved_;
};
