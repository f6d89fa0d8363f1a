// The tools' exit codes, and how a failed file helper or source maps to
// them.
#pragma once

#include "conlib/console.h"
#include "conlib/files.h"

// The tools' exit codes, which a batch file tests with ERRORLEVEL.
enum ToolExit : int {
    TOOL_DONE = 0,
    TOOL_BAD_ARGUMENTS = 1,
    TOOL_SOURCE_UNREADABLE = 2,  // Mensor: the folder can't be searched
    TOOL_TARGET_UNWRITABLE = 3,
};

// The exit code of a failed file helper: the source's steps, or the target's.
inline int file_error_exit(const FileError& e) {
    switch (e.step) {
        case FileStep::Open:
        case FileStep::TooLarge:
        case FileStep::MapCreate:
        case FileStep::MapView:
        case FileStep::Read:
            return TOOL_SOURCE_UNREADABLE;
        default:
            return TOOL_TARGET_UNWRITABLE;
    }
}

// A pipe or a device as the source is refused before it is opened: its
// reads would wait for a writer or never end. True when refused (reported).
inline bool refuse_pipe_or_device(const char* path) {
    if (file_kind(path) != FileKind::Other) return false;
    con_set_last_error(0);
    show_error("Error: \"%s\" is a pipe or a device, not a file, and can't be read", path);
    return true;
}
