// The pending error code (con_last_error) back as it was when the guard
// goes: a test whose system calls fail on purpose, or a fake that plays a
// system failing them, holds one, so no later test finds its code pending
// (and words its own messages with it).
#pragma once

#include <cstdint>

#include "conlib/console.h"

class PendingErrorGuard {
public:
    PendingErrorGuard() : saved_(con_last_error()) {}
    ~PendingErrorGuard() { con_set_last_error(saved_); }
    PendingErrorGuard(const PendingErrorGuard&) = delete;
    PendingErrorGuard& operator=(const PendingErrorGuard&) = delete;

private:
    uint32_t saved_;
};
