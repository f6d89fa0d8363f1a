#include "ripper/options.h"

#include "conlib/console.h"
#include "conlib/format.h"
#include "conlib/startup.h"
#include "conlib/text.h"
#include "conlib/version.h"
#include "ripper/exit_status.h"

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
    "            drive error, 4 TOC error, 5 write error, 6 aborted (Ctrl+C, SIGTERM),\r\n"
    "            7 complete with errors (sectors zeroed, uncertain or not matching)\r\n"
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

// The first `count` characters of `text`, in either case, are `lower`'s.
bool starts_folded(const char* text, const char* lower, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != lower[i]) return false;
    }
    return true;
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

// "N", all digits, N <= max: no sign, nothing after it; commas between
// digits group them ("44,100"), as they always could. Read before anything
// narrows it, so a big number can't wrap into range.
bool parse_whole(const char* text, int64_t max, int64_t* out) {
    if (*text < '0' || *text > '9') return false;
    int64_t value = 0;
    for (; *text; ++text) {
        if (*text == ',' && text[1] >= '0' && text[1] <= '9') continue;
        if (*text < '0' || *text > '9') return false;
        value = value * 10 + (*text - '0');
        if (value > max) return false;
    }
    *out = value;
    return true;
}

// "+N", "-N" or "N", all digits, |N| <= max.
bool parse_offset(const char* text, int64_t max, int32_t* out) {
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    if (*text < '0' || *text > '9') return false;
    int32_t value = 0;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9') return false;
        value = value * 10 + (*text - '0');
        if (value > max) return false;
    }
    *out = negative ? -value : value;
    return true;
}

struct ApeLevel {
    const char* start;
    int32_t level;
};
const ApeLevel kApeLevels[] = {
    {"high", 3000}, {"fast", 1000}, {"extrahig", 4000}, {"insane", 5000}};

// Any other word (normal among them) leaves the level as it is.
bool ape_level(const char* text, int32_t* level) {
    for (const ApeLevel& l : kApeLevels) {
        if (starts_with(text, l.start)) {
            *level = l.level;
            return true;
        }
    }
    return false;
}

template <typename T>
struct FieldOf;
template <typename T>
struct FieldOf<T Settings::*> {
    using Type = T;
};

// Stores a number the row's range already took into the member's type.
template <auto Member>
void put(Settings& s, int32_t n) {
    s.*Member = static_cast<typename FieldOf<decltype(Member)>::Type>(n);
}

// 0 is the default. The field keeps 1-65534 as the 16 bits SET CD SPEED is
// sent (SpeedRequest), READ_SPEED_MAX (all ones) for max.
void put_speed(Settings& s, int32_t n) {
    s.readSpeed = n != 0 ? static_cast<int16_t>(static_cast<uint16_t>(n)) : READ_SPEED_DEFAULT;
}

void mp3_on(Settings& s) { s.mp3Output = true; }
void mp3_vbr_on(Settings& s) { s.mp3Vbr = s.mp3Output = true; }

// How a row's word (what follows the slash) is recognised, in either case.
// Words of up to four characters are only taken whole ("/MBR=" alone is
// ignored); longer ones may be taken by their start.
enum class Match : uint8_t {
    Word,   // the whole word
    Start,  // its first `prefix` characters, in a word of five or more
    Lead,   // the first character, in a word of up to four
    Digit,  // a lone digit (0 too)
    Name,   // its first `prefix` characters, in any word; the word keeps its case
};
constexpr uint32_t kLongWord = 5;

// What the text after the row's name is read as.
enum class Value : uint8_t {
    None,    // nothing: the option only turns switches on
    Usage,   // the usage is shown and the parameters asked for anew
    Text,    // '=' after the prefix, then the text as typed; without it, `error` only warns
    Number,  // a whole number in the row's range (and list)
    Speed,   // "max" or a whole number in the row's range
    Level,   // an APE level word (kApeLevels)
    Offset,  // a signed number of samples, refused past range.hi either way as it is read
};

struct Range {
    int64_t lo, hi;
};

// The values the usage lists, ending with 0.
const int32_t kMp3Bitrates[] = {32, 48, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
const int32_t kMp3Rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 0};

struct Option {
    const char* name;  // lower case, as the usage spells it
    Match match;
    uint8_t prefix;  // Start and Name: the characters of `name` compared
    Value value;
    void (*turn_on)(Settings&) = nullptr;  // switches the option sets
    // Number, Speed, Level, Offset: stores the number.
    void (*put)(Settings&, int32_t) = nullptr;
    Range range = {0, 0};
    const char* error = nullptr;            // why the value is refused (Text: only warns)
    const int32_t* allowed = nullptr;       // Number: the only values taken, if any
    const char* Settings::*text = nullptr;  // Text
};

// Tried in this order; a slash word that matches none is ignored.
// clang-format off
const Option kOptions[] = {
    {"name=", Match::Name, 4, Value::Text, nullptr, nullptr, {0, 0},
     "Error: Problem with /name parameter usage\r\n", nullptr, &Settings::baseTitle},
    // One digit, as matched: never out of range.
    {"1-9", Match::Digit, 0, Value::Number, nullptr, put<&Settings::driveId>, {0, 9}},
    {"?", Match::Lead, 1, Value::Usage},
    {"h", Match::Lead, 1, Value::Usage},
    {"auto", Match::Word, 0, Value::None, [](Settings& s) { s.autoScan = true; }},
    {"toc", Match::Word, 0, Value::None, [](Settings& s) { s.tocOnly = true; }},
    {"raw", Match::Word, 0, Value::None, [](Settings& s) { s.rawData = true; }},
    {"mp3", Match::Word, 0, Value::None, [](Settings& s) { s.mp3Only = s.mp3Output = true; }},
    {"ape", Match::Word, 0, Value::None, [](Settings& s) { s.apeOutput = true; }},
    {"psp", Match::Word, 0, Value::None,
     [](Settings& s) { s.pspImage = s.mp3Mono = s.mp3Output = true; }},
    {"xbox", Match::Word, 0, Value::None, [](Settings& s) { s.xboxImage = s.mp3Output = true; }},
    {"gaps", Match::Word, 0, Value::None, [](Settings& s) { s.findGaps = true; }},
    {"log", Match::Word, 0, Value::None, [](Settings& s) { s.ripLog = true; }},
    {"chd", Match::Word, 0, Value::None, [](Settings& s) { s.chdOutput = true; }},
    {"turbo", Match::Start, 5, Value::None, [](Settings& s) { s.readSpeed = READ_SPEED_MAX; }},
    {"speed=", Match::Start, 6, Value::Speed, nullptr, put_speed,
     {0, 65534}, "Error: Read speeds only range from 1-65534 or max"},
    {"redump", Match::Start, 6, Value::None, [](Settings& s) {
         s.redump = s.rawData = true;
         s.dataExtension = s.audioExtension = ".bin";
     }},
    {"devices", Match::Word, 0, Value::None, [](Settings& s) { s.listDevicesOnly = true; }},
    {"forcerip", Match::Start, 8, Value::None, [](Settings& s) { s.forceRip = true; }},
    {"useaspi", Match::Word, 0, Value::None, [](Settings& s) { s.useAspi = true; }},
    {"track=", Match::Start, 6, Value::Number, nullptr, put<&Settings::trackNumber>,
     {1, 99}, "Error: CD tracks only range from 1-99"},
    {"mbr=", Match::Start, 4, Value::Number, mp3_on, put<&Settings::mp3Bitrate>,
     {32, 320}, "Error: MP3 bitrate can only be one of\r\n"
     "       32,48,64,80,96,112,128,160,192,224,256,320 kbps", kMp3Bitrates},
    {"mmbr=", Match::Start, 5, Value::Number, mp3_vbr_on, put<&Settings::mp3MaxBitrate>,
     {32, 320}, "Error: Max MP3 bitrate can only be one of\r\n"
     "       32,48,64,80,96,112,128,160,192,224,256,320 kbps", kMp3Bitrates},
    {"mrs=", Match::Start, 4, Value::Number, mp3_on, put<&Settings::mp3ResampleRate>,
     {8000, 48000}, "Error: MP3 resampling rate can only be one of\r\n"
     "       8000,11025,12000,16000,22050,24000,32000,44100,48000 Hz", kMp3Rates},
    {"mvbr=", Match::Start, 5, Value::Number, mp3_vbr_on, put<&Settings::mp3VbrQuality>,
     {0, 9}, "Error: MP3 variable bit rate ranges from 0-9"},
    {"apelevel=", Match::Start, 8, Value::Level, [](Settings& s) { s.apeOutput = true; },
     put<&Settings::apeLevel>},
    {"readretry=", Match::Start, 8, Value::Number, nullptr, put<&Settings::readRetryCount>,
     {5, 255}, "Error: Read retries only range from 5-255"},
    {"normalize", Match::Start, 8, Value::None, [](Settings& s) { s.normalize = true; }},
    {"offset=", Match::Start, 7, Value::Offset, nullptr, put<&Settings::readOffset>,
     {-5880, 5880}, "Error: The read offset ranges from -5880 to +5880 samples"},
    {"secure", Match::Word, 0, Value::None, [](Settings& s) { s.secureAudio = true; }},
    {"verify", Match::Word, 0, Value::None, [](Settings& s) { s.verifyRip = true; }},
    {"chdonly", Match::Word, 0, Value::None, [](Settings& s) { s.chdOutput = s.chdOnly = true; }},
    {"onefile", Match::Word, 0, Value::None, [](Settings& s) { s.oneFile = true; }},
};
// clang-format on

bool matches(const Option& o, const char* word, uint32_t len) {
    switch (o.match) {
        case Match::Word:
            return len == str_length(o.name) && starts_folded(word, o.name, len);
        case Match::Start:
            return len >= kLongWord && starts_folded(word, o.name, o.prefix);
        case Match::Lead:
            return len >= 1 && len < kLongWord && starts_folded(word, o.name, 1);
        case Match::Digit:
            return len == 1 && word[0] >= '0' && word[0] <= '9';
        case Match::Name:
            return starts_folded(word, o.name, o.prefix);
    }
    return false;
}

const Option* find_option(const char* word, uint32_t len) {
    for (const Option& o : kOptions) {
        if (matches(o, word, len)) return &o;
    }
    return nullptr;
}

bool listed(const int32_t* allowed, int64_t n) {
    for (; *allowed; ++allowed) {
        if (*allowed == n) return true;
    }
    return false;
}

// A whole number in the row's range (and list), or false.
bool read_number(const Option& o, const char* value, int32_t* out) {
    int64_t n = 0;
    if (!parse_whole(value, o.range.hi, &n) || n < o.range.lo) return false;
    if (o.allowed && !listed(o.allowed, n)) return false;
    *out = static_cast<int32_t>(n);
    return true;
}

// Reads the value and stores it; false when it is refused.
bool store(const Option& o, const char* value, Settings& s) {
    int32_t n = 0;
    switch (o.value) {
        case Value::Speed:
            if (equals(value, "max")) {
                s.readSpeed = READ_SPEED_MAX;
                return true;
            }
            if (!read_number(o, value, &n)) return false;
            break;
        case Value::Level:
            if (!ape_level(value, &n)) return true;
            break;
        case Value::Offset:
            if (!parse_offset(value, o.range.hi, &n)) return false;
            break;
        default:
            if (!read_number(o, value, &n)) return false;
            break;
    }
    o.put(s, n);
    return true;
}

// Next goes on to the following entry, Usage shows the help and asks for a new line, Stop ends the
// parse after its message was shown.
enum class Outcome { Next, Usage, Stop };

Outcome take_text(const Option& o, const char* word, Settings& s) {
    if (word[o.prefix] == '=') {
        s.*o.text = word + o.prefix + 1;
    } else {
        con_write_color(o.error, str_length(o.error), CON_BRIGHT_RED);
    }
    return Outcome::Next;
}

Outcome take(const Option& o, const char* word, uint32_t len, Settings& s) {
    if (o.value == Value::Usage) return Outcome::Usage;
    if (o.value == Value::Text) return take_text(o, word, s);
    const char* value = o.match == Match::Digit ? word : value_at(word, len, str_length(o.name));
    const bool taken = o.value == Value::None || store(o, value, s);
    if (o.turn_on) o.turn_on(s);
    if (taken) return Outcome::Next;
    reject(o.error);
    return Outcome::Stop;
}

Outcome parse_entry(char* entry, Settings& s) {
    if (entry[0] != '/') return Outcome::Next;
    char* word = entry + 1;
    const uint32_t len = str_length(word);
    const Option* o = find_option(word, len);
    // Values are read in lower case (the word is left so), all but the name.
    if (!o || o->match != Match::Name) str_lower(word);
    return o ? take(*o, word, len, s) : Outcome::Next;
}

}  // namespace

Settings DefaultSettings() {
    Settings s{};
    s.readSpeed = READ_SPEED_DEFAULT;
    s.apeLevel = 2000;
    s.dataExtension = ".iso";
    s.audioExtension = ".wav";
    return s;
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
bool parse_table(int argc, char** argv, int first, Settings* out) {
    Settings& s = *out;
    s = DefaultSettings();
    for (int i = first; argv && i < argc; ++i) {
        Outcome o = parse_entry(argv[i], s);
        if (o == Outcome::Stop) return false;
        if (o == Outcome::Usage) {
            PrintUsage();
            s = DefaultSettings();
            argc = PromptForParameters(&argv);
            i = -1;  // restart at the new table's first entry, if any
        }
    }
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
        s.redump = s.rawData = true;
        s.dataExtension = s.audioExtension = ".bin";
    }
    if (!argv) {
        static const char kDefaults[] = "Notice: Default settings will be used...\r\n";
        con_write(kDefaults, sizeof kDefaults - 1);
    }
    return true;
}

}  // namespace

const char* OptionName(uint32_t index) {
    return index < sizeof kOptions / sizeof kOptions[0] ? kOptions[index].name : nullptr;
}

bool ParseOptions(int argc, char** argv, Settings* settings) {
    return parse_table(argc, argv, 1, settings);
}

bool ParseTypedOptions(int count, char** table, Settings* settings) {
    return parse_table(count, table, 0, settings);
}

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
