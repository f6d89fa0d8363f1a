/*
 * Turns slash parameters, given on the command line or typed at a prompt, into the global
 * g_settings. Both ways in run through parse_table, which resets the settings, hands the entries
 * one by one to parse_entry, then refuses combinations that exclude one another and adds what the
 * CHD and single-file modes imply. parse_entry folds the case of its entry in place and keeps a
 * pointer into it for the title, so a caller that wants the original spelling must copy the
 * entries first, and their storage must outlive the settings. Dash forms are answered separately,
 * without touching g_settings.
 */
#include "ripper/options.h"

#include "conlib/console.h"
#include "conlib/format.h"
#include "conlib/startup.h"
#include "conlib/text.h"
#include "conlib/version.h"
#include "ripper/exit_status.h"

Settings g_settings;

namespace {

constexpr uint32_t kPromptLineMax = 511;

const char kUsagePartOne[] =
    "Usage: QUILLON [/1|/2.../9] [\"/NAME=xxx\"] [/SPEED=n|max]\r\n"
    "Example: QUILLON /1 \"/name=Dracula X (J)\" /speed=max\r\n"
    "\r\n"
    "Parameters:\r\n"
    "\r\n"
    "/AUTO        - Autoscan all CD drives with TOC database, rip 1st game detected\r\n"
    "/1-9         - Manually select ID of CD-ROM drive to rip from\r\n"
    "/NAME=xxxx   - Alternative base filename for unknown CDs (Use quotes if spaced)\r\n"
    "/SPEED=n|max - Audio/raw sector reading speed (default is 8x)\r\n"
    "/TURBO       - Shorthand for /speed=max, sets max speed for audio/raw sectors\r\n"
    "/TRACK=n     - Only rip a specified data/audio track (1-99)\r\n"
    "/TOC         - Only save the TOC file\r\n"
    "/RAW         - Enable reading of raw (2352 byte) data sectors (default is 2048)\r\n"
    "/REDUMP      - Rip a BIN/BIN/CUE image conforming to the disc-preservation standard\r\n"
    "/DEVICES     - Only display a list of installed CD-ROM devices\r\n"
    "/NORMALIZE   - Apply basic normalize/amplifying algorithm to wave files\r\n"
    "/MP3         - Only rip audio tracks to MP3 (intended for music discs)\r\n"
    "/APE         - Rip an ISO/APE/CUE image for lossless 1:1 backup purposes\r\n"
    "/APELEVEL=xx - Adjust the APE compression level (default is normal)\r\n"
    "               Allowed: fast, normal, high, extrahigh, insane\r\n";

// The closing \r\n\n is three characters long and HandleDashOptions leaves exactly those off, so a
// change to the ending needs a change to its count.
const char kUsagePartTwo[] =
    "/PSP         - Rip an ISO/MP3/TOC image for use with PCEP emulator on Sony PSP\r\n"
    "/XBOX        - Rip an ISO/MP3/CUE image for use with HUGO-X emulator on X-BOX\r\n"
    "/MRS=n       - Adjust the MP3 resampling rate (default is 44100 Hz)\r\n"
    "               Allowed: 8000,11025,12000,16000,22050,24000,32000,44100,48000\r\n"
    "/MBR=n       - Adjust the MP3 [minimum with VBR] bitrate (default is 128 kbps)\r\n"
    "               Allowed: 32,48,64,80,96,112,128,160,192,224,256,320\r\n"
    "/MMBR=n      - Adjust the maximum MP3 bitrate (default is encoder's choice)\r\n"
    "               Note: This will enable MP3 VBR mode with default quality rate\r\n"
    "               Allowed: 32,48,64,80,96,112,128,160,192,224,256,320\r\n"
    "/MVBR=n      - This will enable MP3 VBR mode and set its quality rate (0-9)\r\n"
    "/READRETRY=n - # of times a drive will try its read-recovery algorithm (5-255)\r\n"
    "/USEASPI     - Try your system ASPI (WNASPI32.DLL) if available. ASPI is NOT\r\n"
    "               needed on NT/2K/XP/Vista/7/8+ but the option exists just in case\r\n"
    "/FORCERIP    - Allow ripping despite lacking a drive that is capable of reading\r\n"
    "               CD-DA accurately. Using this option indicates your drive is very\r\n"
    "               old and ought to be replaced to ensure a higher quality rip\r\n"
    "/OFFSET=n    - Correct the drive's audio read offset of n samples (-5880-5880)\r\n"
    "/GAPS        - Find true pregaps, indexes, ISRCs and the catalog number (Q data)\r\n"
    "/SECURE      - Read audio securely: C2 pointers or double reads, then re-reads\r\n"
    "/VERIFY      - Test & copy: read every track again and compare it with its file\r\n"
    "/LOG         - Write a rip log with checksums (.log) and a dat file (.dat)\r\n"
    "/CHD         - Also pack the raw BIN/CUE image into a CHD file (needs chdman)\r\n"
    "/CHDONLY     - Like /CHD, then delete the BIN/CUE files once the CHD verifies\r\n"
    "/ONEFILE     - Rip the raw BIN/CUE image as one BIN file with one CUE sheet\r\n"
    "\r\n"
    "Exit codes: 0 complete, 1 other failure, 2 bad parameters, 3 no drive or a\r\n"
    "            drive error, 4 TOC error, 5 write error, 6 aborted (Ctrl+C, SIGTERM)\r\n"
    "\r\n\n";

const char kPrompt[] =
    "No parameters were specified at the prompt\r\n"
    "Enter them now (use /?, /h or /help for a list), or press enter to skip\r\n"
    "Parameters:> ";

char g_prompt_line[kPromptLineMax + 1];

// A text shorter than the prefix fails at its terminator, before anything beyond it is read: "tur"
// against "turbo" stops at the fourth character.
bool starts_with(const char* text, const char* prefix) {
    while (*prefix) {
        if (*text++ != *prefix++) return false;
    }
    return true;
}

bool equals(const char* a, const char* b) {
    // Stops at the first difference or at the end of a; the two are equal when both stand on their
    // terminators there.
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Value errors: red message, then the pause; the caller stops.
void reject(const char* message) {
    con_write_color(message, str_length(message), CON_BRIGHT_RED);
    con_wait_key(0);
}

// The text at index `at` of a body of `len` characters, or its terminator
// when the body is shorter (the value is then empty).
const char* value_at(const char* body, uint32_t len, uint32_t at) {
    // A bare "apelevel" has 8 characters and its value would start at 9, beyond the terminator;
    // the smaller length gives an empty string instead.
    return body + (len >= at ? at : len);
}

// "+N", "-N" or "N", all digits, |N| <= kMaxReadOffset.
constexpr int32_t kMaxReadOffset = 5880;  // ten sectors of samples
// Writes *out on success alone, so a refused value leaves the setting as it was. A sign without
// digits, an empty text or a trailing character such as the x in "30x" is refused.
bool parse_offset(const char* text, int32_t* out) {
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    if (*text < '0' || *text > '9') return false;
    int32_t value = 0;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9') return false;
        value = value * 10 + (*text - '0');
        // Tested after each digit, so value is at most 5880 before the next multiplication and
        // can't overflow: "58809" is refused at its last digit.
        if (value > kMaxReadOffset) return false;
    }
    *out = negative ? -value : value;
    return true;
}

// Next goes on to the following entry, Usage shows the help and asks for a new line, Stop ends the
// parse after its message was shown.
enum class Outcome { Next, Usage, Stop };

// Text without a leading slash and unknown parameters are passed over silently. Bodies of one to
// four characters are settled in the first chain, longer ones in the second, partly by prefix, so
// "/turbox" counts as /TURBO.
Outcome parse_entry(char* entry) {
    if (entry[0] != '/') return Outcome::Next;
    char* body = entry + 1;
    // The name test works on a lowered copy of the first four characters, because the title behind
    // "name=" has to keep its case; the body itself is folded after this branch has returned.
    char head[5] = {0};
    for (int i = 0; i < 4 && body[i]; ++i) head[i] = body[i];
    str_lower_n(4, head);
    if (equals(head, "name")) {
        if (body[4] == '=') {
            // Points into the entry, not a copy. "/name=" gives an empty string, which differs
            // from the null of no /NAME at all.
            g_settings.baseTitle = body + 5;
        } else {
            static const char kNameError[] = "Error: Problem with /name parameter usage\r\n";
            con_write_color(kNameError, sizeof kNameError - 1, CON_BRIGHT_RED);
        }
        return Outcome::Next;
    }
    uint32_t len = static_cast<uint32_t>(str_lower(body) - body);
    Settings& s = g_settings;
    if (len >= 1 && len <= 4) {
        if (len == 1 && body[0] >= '0' && body[0] <= '9') {
            s.driveId = static_cast<int8_t>(body[0] - '0');
        } else if (body[0] == '?' || body[0] == 'h') {
            // The first character decides here, so /h, /help and /? all lead to the help.
            return Outcome::Usage;
        } else if (equals(body, "auto")) {
            s.autoScan = true;
        } else if (equals(body, "toc")) {
            s.tocOnly = true;
        } else if (equals(body, "raw")) {
            s.rawData = true;
        } else if (equals(body, "mp3")) {
            s.mp3Only = s.mp3Output = true;
        } else if (equals(body, "ape")) {
            s.apeOutput = true;
        } else if (equals(body, "psp")) {
            s.pspImage = s.mp3Mono = s.mp3Output = true;
        } else if (equals(body, "xbox")) {
            s.xboxImage = s.mp3Output = true;
        } else if (equals(body, "gaps")) {
            s.findGaps = true;
        } else if (equals(body, "log")) {
            s.ripLog = true;
        } else if (equals(body, "chd")) {
            s.chdOutput = true;
        }
        return Outcome::Next;
    }
    // A lone "/" is what gets here: lengths 1 to 4 have returned above.
    if (len < 5) return Outcome::Next;
    if (starts_with(body, "turbo")) {
        s.readSpeed = READ_SPEED_MAX;
    } else if (starts_with(body, "speed=")) {
        const char* v = body + 6;
        // No number (or 0) leaves the default.
        const int16_t x = static_cast<int16_t>(parse_decimal(v));
        // The default is assigned, not merely kept: "/turbo /speed=0" ends at 8, not at the
        // maximum. "/speed=MAX" matches since the case is already folded.
        s.readSpeed = equals(v, "max") ? READ_SPEED_MAX : x != 0 ? x : READ_SPEED_DEFAULT;
    } else if (starts_with(body, "redump")) {
        s.redump = s.rawData = true;
        s.dataExtension = s.audioExtension = ".bin";
    } else if (equals(body, "devices")) {
        s.listDevicesOnly = true;
    } else if (starts_with(body, "forcerip")) {
        s.forceRip = true;
    } else if (equals(body, "useaspi")) {
        s.useAspi = true;
    } else if (starts_with(body, "track=")) {
        s.trackNumber = static_cast<uint8_t>(parse_decimal(body + 6));
        if (s.trackNumber > 99) {
            reject("Error: CD tracks only range from 1-99");
            return Outcome::Stop;
        }
    } else if (starts_with(body, "mbr=")) {
        s.mp3Bitrate = static_cast<uint32_t>(parse_decimal(body + 4));
        s.mp3Output = true;
        if (s.mp3Bitrate < 8) {
            reject("Error: MP3 bitrate cannot be less than 8 kbps");
            return Outcome::Stop;
        }
    } else if (starts_with(body, "mmbr=")) {
        s.mp3MaxBitrate = static_cast<uint32_t>(parse_decimal(body + 5));
        s.mp3Vbr = s.mp3Output = true;
        if (s.mp3MaxBitrate < 16) {
            reject("Error: Max MP3 bitrate shouldn't be less than 16 kbps");
            return Outcome::Stop;
        }
    } else if (starts_with(body, "mrs=")) {
        s.mp3ResampleRate = static_cast<uint32_t>(parse_decimal(body + 4));
        s.mp3Output = true;
        if (s.mp3ResampleRate < 8000) {
            reject("Error: MP3 resampling rate cannot be less than 8000 Hz");
            return Outcome::Stop;
        }
    } else if (starts_with(body, "mvbr=")) {
        s.mp3VbrQuality = static_cast<uint32_t>(parse_decimal(body + 5));
        // Quality 0 is a valid choice and also the reset value, so mp3Vbr is what tells that VBR
        // was asked for.
        s.mp3Vbr = s.mp3Output = true;
        if (s.mp3VbrQuality > 9) {
            reject("Error: MP3 variable bit rate ranges from 0-9");
            return Outcome::Stop;
        }
    } else if (starts_with(body, "apelevel")) {
        s.apeOutput = true;
        // The value starts at 9, after "apelevel=". There is no branch for "normal": it and
        // unknown words keep the level set so far, 2000 after a reset.
        const char* level = value_at(body, len, 9);
        if (starts_with(level, "high"))
            s.apeLevel = 3000;
        else if (starts_with(level, "fast"))
            s.apeLevel = 1000;
        else if (starts_with(level, "extrahig"))
            s.apeLevel = 4000;
        else if (starts_with(level, "insane"))
            s.apeLevel = 5000;
    } else if (starts_with(body, "readretr")) {
        s.readRetryCount = static_cast<uint8_t>(parse_decimal(value_at(body, len, 10)));
    } else if (starts_with(body, "normaliz")) {
        s.normalize = true;
    } else if (starts_with(body, "offset=")) {
        if (!parse_offset(body + 7, &s.readOffset)) {
            reject("Error: The read offset ranges from -5880 to +5880 samples");
            return Outcome::Stop;
        }
    } else if (equals(body, "secure")) {
        s.secureAudio = true;
    } else if (equals(body, "verify")) {
        s.verifyRip = true;
    } else if (equals(body, "chdonly")) {
        s.chdOutput = s.chdOnly = true;
    } else if (equals(body, "onefile")) {
        s.oneFile = true;
    }
    return Outcome::Next;
}

}  // namespace

// Settings{} zeroes the flags and numbers and makes baseTitle null; what follows is the defaults
// that differ from that. 2000 is the APE level the help calls normal.
void ResetSettings() {
    g_settings = Settings{};
    g_settings.readSpeed = READ_SPEED_DEFAULT;
    g_settings.apeLevel = 2000;
    g_settings.dataExtension = ".iso";
    g_settings.audioExtension = ".wav";
}

void PrintUsage() {
    con_clear();
    con_write(kUsagePartOne, sizeof kUsagePartOne - 1);
    con_wait_key(0);
    con_write(kUsagePartTwo, sizeof kUsagePartTwo - 1);
}

int PromptForParameters(char*** table) {
    *table = nullptr;
    con_write(kPrompt, sizeof kPrompt - 1);
    con_flush_input();
    con_read_line(g_prompt_line, sizeof g_prompt_line);
    // An empty line starts with its terminator, which is below a space, so pressing enter alone
    // returns 0 with *table null. The cast keeps characters from 0x80 up from comparing as
    // negative.
    if (static_cast<unsigned char>(g_prompt_line[0]) < ' ') return 0;
    con_flush_input();
    uint32_t count = split_command_line(g_prompt_line);
    if (count == 0) return 0;
    *table = g_argv;
    return static_cast<int>(count);
}

namespace {

// Entries from `first` on; the typed line after /? replaces the table.
bool parse_table(int argc, char** argv, int first) {
    ResetSettings();
    // argv is null when the prompt was left empty, hence the test before the count.
    for (int i = first; argv && i < argc; ++i) {
        Outcome o = parse_entry(argv[i]);
        if (o == Outcome::Stop) return false;
        if (o == Outcome::Usage) {
            PrintUsage();
            // Drops what the entries before /? had set: the typed line stands alone.
            ResetSettings();
            argc = PromptForParameters(&argv);
            // The loop's ++i brings this to 0, not to first: a typed table has no program path at
            // its front.
            i = -1;  // restart at the new table's first entry, if any
        }
    }
    // Checked after the last entry, so the order of parameters doesn't matter. Since /PSP, /XBOX
    // and the MP3 tuning parameters set mp3Output, "/ape /mbr=192" is refused just as "/ape /mp3"
    // is.
    const Settings& s = g_settings;
    if ((s.xboxImage && s.pspImage) || (s.mp3Only && (s.xboxImage || s.pspImage)) ||
        (s.apeOutput && s.mp3Output) ||
        ((s.chdOutput || s.oneFile) && (s.mp3Output || s.apeOutput))) {
        static const char kTooMany[] =
            "Error: Too many mutually exclusive parameters - remove one or more\r\n";
        con_write(kTooMany, sizeof kTooMany - 1);
        con_wait_key(0);
        return false;
    }
    // CHD and single-file images are made from the raw (redump-form) rip.
    if (s.chdOutput || s.oneFile) {
        g_settings.redump = g_settings.rawData = true;
        g_settings.dataExtension = g_settings.audioExtension = ".bin";
    }
    // Null when a prompt, the first or the one after /?, was left empty; the run then goes on with
    // the defaults.
    if (!argv) {
        static const char kDefaults[] = "Notice: Default settings will be used...\r\n";
        con_write(kDefaults, sizeof kDefaults - 1);
    }
    return true;
}

}  // namespace

bool ParseOptions(int argc, char** argv) { return parse_table(argc, argv, 1); }

bool ParseTypedOptions(int count, char** table) { return parse_table(count, table, 0); }

bool HasDashOption(int argc, char** argv) {
    for (int i = 1; argv && i < argc; ++i) {
        if (argv[i][0] == '-') return true;
    }
    return false;
}

// The first dash argument settles the result, later ones aren't looked at, and slash parameters
// before it are stepped over. A known form must match exactly, case included. -1 can't be mistaken
// for an exit code, as those start at 0.
int HandleDashOptions(int argc, char** argv) {
    for (int i = 1; argv && i < argc; ++i) {
        const char* a = argv[i];
        if (a[0] != '-') continue;
        if (equals(a, "-h") || equals(a, "--help")) {
            con_write(kUsagePartOne, sizeof kUsagePartOne - 1);
            // Without the blank lines that lead to the prompt.
            con_write(kUsagePartTwo, sizeof kUsagePartTwo - 1 - 3);
            return kExitComplete;
        }
        if (equals(a, "--version")) {
            static const char kVersion[] = QUILLON_VERSION_LINE "\r\n";
            con_write(kVersion, sizeof kVersion - 1);
            return kExitComplete;
        }
        // At most 63 characters of the argument are shown; with the 29 fixed ones the message
        // needs 92 of its 128 bytes.
        char shown[64];
        printable_text(a, shown, sizeof shown);
        char message[128];
        uint32_t n =
            con_format(message, sizeof message, "Error: Unknown parameter \"%s\"\r\n", shown);
        con_write_color(message, n, CON_BRIGHT_RED);
        static const char kHint[] = "Use /? or --help for a list of parameters\r\n";
        con_write(kHint, sizeof kHint - 1);
        return kExitBadOptions;
    }
    return -1;
}
