// How the tools word a failed file helper: the message, then the system's
// text for the code the helper took.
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

inline void report_file_error(const FileError& e) {
    con_set_last_error(e.code);
    switch (e.step) {
        case FileStep::Open:
            show_error("Error: Can't open \"%s\" for mapping", e.path);
            break;
        case FileStep::TooLarge:
            show_error("Error: \"%s\" is 4 GB or larger and can't be mapped", e.path);
            break;
        case FileStep::MapCreate:
            show_error("Error: CreateFileMappingA() failed");
            break;
        case FileStep::MapView:
            show_error("Error: MapViewOfFile() failed");
            break;
        case FileStep::Create:
            show_error("Error: Can't create \"%s\" for writing", e.path);
            break;
        case FileStep::OpenUpdate:
            show_error("Error: Can't open \"%s\" for updating", e.path);
            break;
        case FileStep::OffsetTooFar:
            show_error(
                "Error: Can't update \"%s\" at offset 0x%.8X: offsets of 2 GB or more are "
                "not supported",
                e.path, e.offset);
            break;
        case FileStep::Read:
            show_error("Error: Read operation on \"%s\" failed", e.path);
            break;
        case FileStep::Write:
            show_error("Error: Write operation on \"%s\" failed", e.path);
            break;
        case FileStep::NoModule:
            show_error("Error: Can't obtain module handle");
            break;
        case FileStep::NoResource:
            show_error("Error: Can't find resource");
            break;
        case FileStep::ResourceLoad:
            show_error("Error: Can't load resource");
            break;
        case FileStep::ResourceEmpty:
            show_error("Error: Can't return resource size");
            break;
        case FileStep::LibFolderUnfit:
            show_error("Error: Can't use the library folder \"%s\"", e.path);
            break;
        case FileStep::None:
            break;
    }
}
