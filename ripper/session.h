// One run of the ripper after the options are known.
#pragma once

// Returns the exit code (ripper/exit_status.h).
int RunSession();
