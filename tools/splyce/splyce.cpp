// Splyce: copies a run of bytes of one file into another file at an offset.
#include "conlib/console.h"
#include "conlib/files.h"
#include "conlib/startup.h"
#include "conlib/text.h"
#include "conlib/version.h"
#include "tools/tool_exit.h"

namespace {

const char kTitle[] = "Splyce " SPLYCE_VERSION_LINE " - a Quillon suite tool";

// One banner line per line, the version's too.
// clang-format off
const char kBanner[] =
    "--- SPLYCE Utility ---\r\n"
    "Copy bytes from one file into another file from specified offsets.\r\n"
    "Web: (none)\r\n"
    "Author: the Quillon suite developers\r\n"
    "Thanks: to the writers of the hexadecimal-to-decimal code\r\n"
    SPLYCE_VERSION_LINE "\r\n"
    "\r\n";
// clang-format on

const char kUsage[] =
    "Insert source file into target file starting at an TargetOffset.\r\n"
    "Enter 0 for count to insert entire file, non-zero for partial file contents.\r\n"
    "Invalid number of parameters : %d\r\n"
    "Usage:\r\n"
    "%s <TargetFile> <SourceFile> <TargetOffset> <SourceOffset> <ByteCount>\r\n"
    "\nNote: Offsets can also be specifed in hex by prefixing with 0x\r\n"
    "Exit codes: 0 done, 1 bad arguments, 2 the source can't be read,\r\n"
    "3 the target can't be written\r\n";

const char kResult[] =
    "Source File: %s\r\n"
    "Target File: %s\r\n"
    "Source Offset: 0x%.8X\r\n"
    "Target Offset: 0x%.8X\r\n"
    "Result: Copied %u bytes from source file offset into target file offset!\r\n\n";

int SplyceMain(int argc, char** argv) {
    con_set_title(kTitle);
    con_raise_priority();
    con_clear();
    con_write(kBanner, sizeof(kBanner) - 1);

    if (argc < 6) {
        con_print(kUsage, argc, argv[0] ? argv[0] : "");
        return TOOL_BAD_ARGUMENTS;
    }
    const char* target = argv[1];
    const char* source = argv[2];
    uint32_t target_offset, source_offset, count;
    if (!con_number_argument(argv[3], "TargetOffset", &target_offset) ||
        !con_number_argument(argv[4], "SourceOffset", &source_offset) ||
        !con_number_argument(argv[5], "ByteCount", &count)) {
        return TOOL_BAD_ARGUMENTS;
    }

    if (refuse_pipe_or_device(source)) {
        con_wait_key(0);
        return TOOL_SOURCE_UNREADABLE;
    }
    SourceFile src;
    FileError err;
    if (!open_source(source, &src, &err)) {
        show_file_error(err);
        con_wait_key(0);
        return file_error_exit(err);
    }
    // The range must lie inside the source: nothing lies past its size, and
    // a count of 0 ("the rest") from the end or beyond leaves nothing to copy.
    uint64_t end = (uint64_t)source_offset + count;
    if (source_offset >= src.size || end > src.size) {
        con_set_last_error(0);
        if (count == 0) {
            show_error("Error: SourceOffset 0x%.8X is not inside \"%s\" (%u bytes)", source_offset,
                       source, src.size);
        } else {
            show_error(
                "Error: SourceOffset 0x%.8X + ByteCount %u reaches past the end of \"%s\" "
                "(%u bytes)",
                source_offset, count, source, src.size);
        }
        close_source(&src);
        con_wait_key(0);
        return TOOL_BAD_ARGUMENTS;
    }
    if (count == 0) count = src.size - source_offset;
    // Within one file the write would read bytes it has already overwritten.
    uint64_t source_end = (uint64_t)source_offset + count;
    uint64_t target_end = (uint64_t)target_offset + count;
    if (target_offset < source_end && source_offset < target_end && file_same(target, source)) {
        con_set_last_error(0);
        show_error("Error: Source and target are the same file and the ranges overlap");
        close_source(&src);
        con_wait_key(0);
        return TOOL_BAD_ARGUMENTS;
    }

    int ok = copy_into_file_at(target, target_offset, &src, source_offset, count, &err);
    if (!ok) show_file_error(err);
    close_source(&src);
    if (!ok) {
        con_wait_key(0);
        return file_error_exit(err);
    }
    con_print(kResult, source, target, source_offset, target_offset, count);
    return TOOL_DONE;
}

}  // namespace

int main(int argc, char** argv) {
    return con_run_program(argc, argv, SplyceMain, ConInitPauses{5, 5, 50});
}
