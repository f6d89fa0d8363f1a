// How the tools word a failed file helper: the message, then the system's
// text for the code the helper took.
#pragma once

#include "conlib/console.h"
#include "conlib/files.h"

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
