// How the ripper words a failed file helper: the message, then the system's
// text for the code the helper took.
#pragma once

#include "conlib/files.h"

void ReportFileError(const FileError& e);
