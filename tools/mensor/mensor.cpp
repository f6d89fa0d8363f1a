// Mensor: prints the name of the first file that matches a wildcard and has a
// given size, bare or as a SET command for a batch file.
#include "conlib/console.h"
#include "conlib/files.h"
#include "conlib/format.h"
#include "conlib/startup.h"
#include "conlib/text.h"
#include "conlib/version.h"

namespace {

// One banner line per line, the version's too.
// clang-format off
const char kBanner[] =
    "--- Mensor ---\r\n"
    "Finds the first file by its size and prints its name.\r\n"
    "Web: (none)\r\n"
    "Author: the Quillon suite developers\r\n"
    "Thanks: to the writers of the hexadecimal-to-decimal code\r\n"
    MENSOR_VERSION_LINE "\r\n"
    "\r\n";
// clang-format on

const char kUsage[] =
    "Finds the first file by its size and prints its name..\r\n"
    "Invalid number of parameters : %d\r\n"
    "Usage:\r\n"
    "%s <wildcard> <size> [/s] | [/set=<variable>]\r\n"
    "\r\n"
    "Notes: Size can also be specifed in hex by prefixing with 0x.\r\n"
    "E.g. Mensor *.bin 6000\r\n"
    "Add /s to the end of the command line to hide messages.";

constexpr uint32_t kSetFixed = 11;  // SET, blank, four quotes, '=', CR LF
constexpr uint32_t kMaxName = 259;
// What a SET line of the longest name leaves of one formatted text.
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

// In SET "VAR="name"" the quotes around the name close and reopen cmd's
// quoting, so the name itself stands unquoted: & | < > would end the command
// there and ^ would escape. Each of them gets a caret, and % (expanded in a
// batch file before anything else) is doubled; cmd then hands SET the name
// as it is. A quote or a control byte (a line break in a Linux name) can't
// be written so that the line stays one SET command: refused.
bool WriteSetLine(const char* variable, const char* name) {
    for (const char* p = name; *p; ++p) {
        if (*p == '"' || static_cast<unsigned char>(*p) < 0x20) {
            char shown[2 * kMaxName + 1];
            printable_text(name, shown, sizeof shown);
            con_print("The name of the file found, \"%s\", can't stand in a SET line.\r\n", shown);
            return false;
        }
    }
    char escaped[2 * (kMaxName + 1)];
    uint32_t n = 0;
    for (const char* p = name; *p && n + 2 <= sizeof escaped; ++p) {
        switch (*p) {
            case '&':
            case '|':
            case '<':
            case '>':
            case '^':
                escaped[n++] = '^';
                break;
            case '%':
                escaped[n++] = '%';
                break;
            default:
                break;
        }
        escaped[n++] = *p;
    }
    con_write("SET \"", 5);
    con_write_text(variable);
    con_write("=\"", 2);
    con_write(escaped, n);
    con_write("\"\"\r\n", 4);
    return true;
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
    uint32_t size = 0;
    if (!con_number_argument(argv[2], "size", &size)) return 1;
    if (size == 0) {
        con_print("Problem understanding size %s.\r\n", argv[2]);
        return 1;
    }
    if (sw.set && str_length(sw.variable) > kMaxVariable) {
        con_print("The variable text is longer than %u characters.\r\n", kMaxVariable);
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
            if (!WriteSetLine(sw.variable, entry.name)) {
                find_close(search);
                return 1;
            }
        } else {
            con_write_text(entry.name);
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
