// Carvex: copies a run of bytes of a file into a new file.
#include "conlib/console.h"
#include "conlib/files.h"
#include "conlib/startup.h"
#include "conlib/text.h"
#include "conlib/version.h"
#include "tools/tool_exit.h"

namespace {

const char kTitle[] = "Carvex " CARVEX_VERSION_LINE " - a Quillon suite tool";

// One banner line per line, the version's too.
// clang-format off
const char kBanner[] =
    "--- CARVEX 32-bit Utility ---\r\n"
    "Extract partial file contents into a new file.\r\n"
    "Web: (none)\r\n"
    "Author: the Quillon suite developers\r\n"
    "Thanks: to the writers of the hexadecimal-to-decimal code\r\n"
    CARVEX_VERSION_LINE "\r\n"
    "\r\n";
// clang-format on

const char kUsage[] =
    "Extract partial file contents into a new file.\r\n"
    "Enter 0 for ByteCount to extract remainder of file relative to StartOffset\r\n"
    "or non-zero (1 to 0xFFFFFFFF) for general partial file contents.\r\n"
    "Invalid number of parameters : %d\r\n"
    "Usage:\r\n"
    "%s <SourceFile> <StartOffset> <ByteCount> [Optional New Filename]\r\n"
    "\r\n"
    "Note: Offsets can also be specifed in hex by prefixing with 0x\r\n"
    "Exit codes: 0 done, 1 bad arguments, 2 the source can't be read,\r\n"
    "3 the new file can't be written\r\n";

const char kResult[] = "Wrote %u bytes into new file '%s' from '%s'\r\n";

constexpr uint32_t kMaxName = 259;

int CarvexMain(int argc, char** argv) {
    con_set_title(kTitle);
    con_raise_priority();
    con_clear();
    con_write(kBanner, sizeof(kBanner) - 1);

    if (argc < 4) {
        con_print(kUsage, argc, argv[0] ? argv[0] : "");
        return TOOL_BAD_ARGUMENTS;
    }
    const char* source = argv[1];
    uint32_t start, count;
    if (!con_number_argument(argv[2], "StartOffset", &start) ||
        !con_number_argument(argv[3], "ByteCount", &count)) {
        return TOOL_BAD_ARGUMENTS;
    }

    // Names that do not fit are refused rather than cut: a cut name would
    // write some other file.
    char name[kMaxName + 1];
    const char* given = argc == 5 ? argv[4] : source;
    uint32_t length = str_length(given) + (argc == 5 ? 0 : 4);
    if (length > kMaxName) {
        con_set_last_error(0);
        show_error("Error: The new file name has %u characters, more than the %u allowed", length,
                   kMaxName);
        return TOOL_BAD_ARGUMENTS;
    }
    char* tail = str_copy(name, given);
    if (argc != 5) str_copy(tail, ".out");

    // Replacing the source with its own part would empty it before the copy.
    if (file_same(name, source)) {
        con_set_last_error(0);
        show_error("Error: The new file '%s' is the source file itself", name);
        return TOOL_BAD_ARGUMENTS;
    }

    if (refuse_pipe_or_device(source)) return TOOL_SOURCE_UNREADABLE;
    SourceFile src;
    FileError err;
    if (!open_source(source, &src, &err)) {
        show_file_error(err);
        return file_error_exit(err);
    }
    // The range must lie inside the source: nothing lies past its size, and
    // a count of 0 ("the rest") from the end or beyond leaves nothing to copy.
    uint64_t end = (uint64_t)start + count;
    if (start >= src.size || end > src.size) {
        con_set_last_error(0);
        if (count == 0) {
            show_error("Error: StartOffset 0x%.8X is not inside \"%s\" (%u bytes)", start, source,
                       src.size);
        } else {
            show_error(
                "Error: StartOffset 0x%.8X + ByteCount %u reaches past the end of \"%s\" "
                "(%u bytes)",
                start, count, source, src.size);
        }
        close_source(&src);
        return TOOL_BAD_ARGUMENTS;
    }
    if (count == 0) count = src.size - start;

    int result = TOOL_DONE;
    if (copy_to_new_file(name, &src, start, count, &err)) {
        con_print(kResult, g_con.last_written, name, source);
    } else {
        show_file_error(err);
        result = file_error_exit(err);
    }
    close_source(&src);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    return con_run_program(argc, argv, CarvexMain, ConInitPauses{0, 3, 0});
}
