// Mensor: prints the name of the first file that matches a wildcard and has a
// given size, bare or as a SET command for a batch file.
#include "conlib/console.h"
#include "conlib/files.h"
#include "conlib/format.h"
#include "conlib/startup.h"
#include "conlib/text.h"
#include "conlib/version.h"
#include "tools/tool_exit.h"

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
    "Add /s to the end of the command line to hide messages.\r\n"
    "Exit codes: 0 found or not found, 1 bad arguments, 2 the folder can't be searched.";

constexpr uint32_t kSetFixed = 11;  // SET, blank, four quotes, '=', CR LF
constexpr uint32_t kMaxName = 259;
// What a SET line of the longest name leaves of one formatted text.
constexpr uint32_t kMaxVariable = CON_FORMAT_MAX - kSetFixed - kMaxName;

struct Switches {
    bool quiet;
    bool set;
    const char* variable;
    uint32_t variable_length;  // blanks at its end left out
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
    Switches sw{false, false, "", 0};
    const char* p = SkipArgument(SkipArgument(raw));
    const char* hit = str_find(p, "/s");
    if (!hit) return sw;
    sw.quiet = true;
    if (hit[2] == 'e' && hit[3] == 't') {
        sw.set = true;
        // The character after "/set", normally '=', is skipped.
        sw.variable = hit[4] ? hit + 5 : hit + 4;
        // cmd leaves the blank before a redirection ("/set=X > f.bat") on
        // the line it passes.
        uint32_t n = str_length(sw.variable);
        while (n && IsSeparator(sw.variable[n - 1])) --n;
        sw.variable_length = n;
    }
    return sw;
}

// The variable's name stands inside the SET line's quotes, where a quote of
// its own would end them and let the rest of the text run as commands, and
// % or ! would expand: only letters, digits and _ . $ # @ -, not first a
// digit (which %1 would take), can stand there as they are.
bool PlainVariable(const char* name, uint32_t length) {
    if (length == 0 || (name[0] >= '0' && name[0] <= '9')) return false;
    for (uint32_t i = 0; i < length; ++i) {
        const char c = name[i];
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '$' || c == '#' ||
                           c == '@' || c == '-';
        if (!plain) return false;
    }
    return true;
}

// In SET "VAR="name"" the quotes around the name close and reopen cmd's
// quoting, so the name itself stands unquoted: & | < > would end the command
// there and ^ would escape. Each of them gets a caret, and % (expanded in a
// batch file before anything else) is doubled; cmd then hands SET the name
// as it is. A quote or a control byte (a line break in a Linux name) can't
// be written so that the line stays one SET command: refused.
bool WriteSetLine(const char* variable, uint32_t variable_length, const char* name) {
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
    con_write(variable, variable_length);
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
        return TOOL_BAD_ARGUMENTS;
    }
    const char* wildcard = argv[1];
    uint32_t size = 0;
    if (!con_number_argument(argv[2], "size", &size)) return TOOL_BAD_ARGUMENTS;
    if (size == 0) {
        con_print("Problem understanding size %s.\r\n", argv[2]);
        return TOOL_BAD_ARGUMENTS;
    }
    if (sw.set && sw.variable_length > kMaxVariable) {
        con_print("The variable text is longer than %u characters.\r\n", kMaxVariable);
        return TOOL_BAD_ARGUMENTS;
    }
    if (sw.set && !PlainVariable(sw.variable, sw.variable_length)) {
        // Not on the output: that is the batch file being written.
        char shown[kMaxVariable + 1];
        char given[kMaxVariable + 1];
        mem_copy(sw.variable_length, given, sw.variable);
        given[sw.variable_length] = 0;
        printable_text(given, shown, sizeof shown);
        con_print_stderr(
            "The variable name \"%s\" after /set= is refused: a name of letters, digits and "
            "_ . $ # @ - (not first a digit) is needed.\r\n",
            shown);
        return TOOL_BAD_ARGUMENTS;
    }

    FindEntry entry;
    void* search = find_first(wildcard, &entry);
    if (!search) {
        const int result = find_matched_none(wildcard) ? TOOL_DONE : TOOL_SOURCE_UNREADABLE;
        if (!sw.quiet) show_error("Error: '%s'", wildcard);
        con_set_last_error(0);
        return result;
    }
    do {
        if (entry.is_dir || entry.size_low != size) continue;
        if (sw.set) {
            if (!WriteSetLine(sw.variable, sw.variable_length, entry.name)) {
                find_close(search);
                return TOOL_BAD_ARGUMENTS;
            }
        } else {
            con_write_text(entry.name);
        }
        break;
    } while (find_next(search, &entry));
    find_close(search);
    return TOOL_DONE;
}

}  // namespace

int main(int argc, char** argv) {
    return con_run_program(argc, argv, MensorMain, ConInitPauses{0, 3, 0});
}
