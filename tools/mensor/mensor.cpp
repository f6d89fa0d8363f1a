// Mensor: prints the name of the first file that matches a wildcard and has a
// given size, bare or as a SET command for a batch file.
#include "conlib/console.h"
#include "conlib/files.h"
#include "conlib/startup.h"
#include "conlib/text.h"

namespace {

const char kBanner[] =
    "--- Mensor ---\r\n"
    "Finds the first file by its size and prints its name.\r\n"
    "Web: (none)\r\n"
    "Author: the Quillon suite developers\r\n"
    "Thanks: to the writers of the hexadecimal-to-decimal code\r\n"
    "Version 1.02 (Oct 16 2025)\r\n"
    "\r\n";

const char kUsage[] =
    "Finds the first file by its size and prints its name..\r\n"
    "Invalid number of parameters : %d\r\n"
    "Usage:\r\n"
    "%s <wildcard> <size> [/s] | [/set=<variable>]\r\n"
    "\r\n"
    "Notes: Size can also be specifed in hex by prefixing with 0x.\r\n"
    "E.g. Mensor *.bin 6000\r\n"
    "Add /s to the end of the command line to hide messages.";

const char kSetLine[] = "SET \"%s=\"%s\"\"\r\n";
constexpr uint32_t kSetFixed = 11;  // SET, blank, four quotes, '=', CR LF
constexpr uint32_t kMaxName = 259;
// The SET line is one formatted text, so the variable gets what is left.
constexpr uint32_t kMaxVariable = CON_FORMAT_MAX - kSetFixed - kMaxName;

struct Switches {
    bool quiet;
    bool set;
    const char* variable;
};

bool IsSeparator(char c) { return (unsigned char)c >= 1 && (unsigned char)c <= 32; }

// Skips one argument the way the command-line splitter reads it.
const char* SkipArgument(const char* p) {
    while (IsSeparator(*p)) ++p;
    if (*p == '"') {
        ++p;
        while (*p && *p != '"') ++p;
        if (*p) ++p;
    } else {
        while (*p && !IsSeparator(*p)) ++p;
    }
    return p;
}

// The switches are looked for in the raw command line, after the program
// path and the wildcard: both are paths, and paths here may hold "/s" (as in
// /srv/*.bin) without meaning a switch.
Switches ScanSwitches(const char* raw) {
    Switches sw{false, false, ""};
    const char* p = SkipArgument(SkipArgument(raw));
    const char* hit = str_find(p, "/s");
    if (!hit) return sw;
    sw.quiet = true;
    if (hit[2] == 'e' && hit[3] == 't') {
        sw.set = true;
        // The character after "/set", normally '=', is skipped.
        sw.variable = hit[4] ? hit + 5 : hit + 4;
    }
    return sw;
}

int MensorMain(int argc, char** argv) {
    con_clear();
    Switches sw = ScanSwitches(con_raw_command_line());
    if (!sw.quiet) con_write(kBanner, sizeof(kBanner) - 1);

    if (argc < 3) {
        con_print(kUsage, argc - 1, argv[0] ? argv[0] : "");
        return 1;
    }
    const char* wildcard = argv[1];
    uint32_t size = parse_number(argv[2]);
    if (size == 0) {
        con_print("Problem understanding size %s.\r\n", argv[2]);
        return 1;
    }
    if (sw.set && str_length(sw.variable) > kMaxVariable) {
        con_print("The variable text is longer than %lu characters.\r\n", kMaxVariable);
        return 1;
    }

    FindEntry entry;
    void* search = find_first(wildcard, &entry);
    if (!search) {
        if (!sw.quiet) show_error("Error: '%s'", wildcard);
        return 0;
    }
    do {
        if (entry.is_dir || entry.size_low != size) continue;
        if (sw.set) {
            char line[kSetFixed + kMaxName + kMaxVariable + 1];
            uint32_t length = con_format(line, sizeof(line), kSetLine, sw.variable, entry.name);
            con_write(line, length);
        } else {
            con_write(entry.name, str_length(entry.name));
        }
        break;
    } while (find_next(search, &entry));
    find_close(search);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return con_run_program(argc, argv, MensorMain, ConInitPauses{0, 3, 0});
}
