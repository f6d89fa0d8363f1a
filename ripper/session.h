// One run of the ripper after the options are known.
#pragma once

struct KeptOptions;
struct Settings;

// Returns the exit code (ripper/exit_status.h).
int RunSession(const Settings& settings, const KeptOptions& options);
