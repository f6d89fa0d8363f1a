/*
 * Checks how command-line options become a Settings value and what the user is told on the way. A
 * helper builds an argv-style table, scripts the console input and returns the parser's flag, the
 * settings and the captured output together. The wanted value is built from the defaults and
 * compared field by field, so an option that touches an extra field fails as well. Refusals are
 * checked by their exact text, with a newline fed for the pause that follows. The last tests cover
 * lines typed at the parameter prompt and how they are split into words.
 */
#include "ripper/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/unit/support/capture.h"

namespace {

struct ParseRun {
    bool goes_on;
    Settings settings;
    std::string out;
};

// Settings another parse left: each parse starts over from the defaults.
Settings left_over() {
    // The speed, title and audio extension differ from the defaults (8, none and .wav), so if the
    // parser forgets to reset one of them the comparison fails.
    Settings s = DefaultSettings();
    s.driveId = 5;
    s.readSpeed = 3;
    s.secureAudio = s.tocOnly = true;
    s.baseTitle = "left over";
    s.audioExtension = ".mp3";
    return s;
}

// Parses `args` (the program path first) with `keys` as the console input.
ParseRun parse(std::vector<std::string>& args, const std::string& keys = "") {
    // The table points into the caller's strings, which outlive the returned result; a text
    // setting that points into an argument is still valid when it is compared.
    std::vector<char*> table;
    for (auto& a : args) table.push_back(&a[0]);
    // Closes the table as argv is closed in main; the count passed below leaves this entry out.
    table.push_back(nullptr);
    StdoutCapture cap;
    StdinScript in(keys);
    ParseRun r{false, left_over(), ""};
    r.goes_on = ParseOptions(static_cast<int>(args.size()), table.data(), &r.settings);
    r.out = cap.text();
    return r;
}

// Compares text by content and the rest by value. A field added to Settings has to be added here
// too, or the tests will not notice an option that changes it by mistake.
bool same(const Settings& a, const Settings& b) {
    // A null pointer gets its own text, so having no title differs from the empty title that
    // /name= gives.
    auto str = [](const char* s) { return s ? std::string(s) : std::string("<none>"); };
    return a.autoScan == b.autoScan && a.driveId == b.driveId &&
           a.listDevicesOnly == b.listDevicesOnly && a.readSpeed == b.readSpeed &&
           a.readRetryCount == b.readRetryCount && a.tocOnly == b.tocOnly &&
           a.rawData == b.rawData && a.mp3Only == b.mp3Only && a.apeOutput == b.apeOutput &&
           a.redump == b.redump && a.pspImage == b.pspImage && a.xboxImage == b.xboxImage &&
           a.trackNumber == b.trackNumber && a.useAspi == b.useAspi && a.forceRip == b.forceRip &&
           a.normalize == b.normalize && str(a.baseTitle) == str(b.baseTitle) &&
           a.mp3Output == b.mp3Output && a.mp3ResampleRate == b.mp3ResampleRate &&
           a.mp3Bitrate == b.mp3Bitrate && a.mp3MaxBitrate == b.mp3MaxBitrate &&
           a.mp3Vbr == b.mp3Vbr && a.mp3VbrQuality == b.mp3VbrQuality && a.mp3Mono == b.mp3Mono &&
           a.apeLevel == b.apeLevel && str(a.dataExtension) == str(b.dataExtension) &&
           str(a.audioExtension) == str(b.audioExtension) && a.readOffset == b.readOffset &&
           a.findGaps == b.findGaps && a.secureAudio == b.secureAudio &&
           a.verifyRip == b.verifyRip && a.ripLog == b.ripLog && a.chdOutput == b.chdOutput &&
           a.chdOnly == b.chdOnly && a.oneFile == b.oneFile;
}

// Follows the error text in the refusals; the tests feed a newline as the Enter it waits for.
const char kPause[] = "\r\n--- Press enter to continue --- ";

}  // namespace

// What the usage text promises when no option says otherwise.
TEST(DefaultSettings, Defaults) {
    const Settings d = DefaultSettings();
    EXPECT_EQ(d.readSpeed, 8);
    // If the two were equal, the /SPEED=MAX cases would pass even when the option did nothing.
    EXPECT_NE(d.readSpeed, READ_SPEED_MAX);
    EXPECT_EQ(d.apeLevel, 2000);
    EXPECT_STREQ(d.dataExtension, ".iso");
    EXPECT_STREQ(d.audioExtension, ".wav");
    EXPECT_EQ(d.baseTitle, nullptr);
    EXPECT_EQ(d.readOffset, 0);
}

// Argument lists that must let the run go on. Matching is uneven: /SECUREX and /DEVICESX are
// ignored, while /TURBOCHARGED still selects the maximum speed. /NAME= takes the rest of its
// argument, so the /REDUMP inside "AC/DC /REDUMP" is title text and switches nothing on. A speed
// of 32768 is kept as -32768 and 65534 as -2, the same 16 bits read as signed.
TEST(ParseOptions, AcceptedOptions) {
    struct Case {
        std::vector<std::string> args;
        // Applies to a default Settings just what the arguments should change; an empty body means
        // that nothing may change.
        std::function<void(Settings&)> expect;
        std::string out = "";
    } cases[] = {
        {{"quillon", "/3"}, [](Settings& s) { s.driveId = 3; }},
        // The program's path is no option, whatever its folders are called.
        {{"/redump-tools/quillon", "/3"}, [](Settings& s) { s.driveId = 3; }},
        {{"/names/quillon"}, [](Settings&) {}},
        {{"/2"}, [](Settings&) {}},
        {{"quillon", "/NAME=AC/DC /REDUMP"}, [](Settings& s) { s.baseTitle = "AC/DC /REDUMP"; }},
        {{"quillon", "/0"}, [](Settings&) {}},
        {{"quillon", "/SPEED=MAX"}, [](Settings& s) { s.readSpeed = READ_SPEED_MAX; }},
        {{"quillon", "/Speed=max"}, [](Settings& s) { s.readSpeed = READ_SPEED_MAX; }},
        {{"quillon", "/speed=0"}, [](Settings&) {}},
        {{"quillon", "/speed=4", "/speed=0"}, [](Settings&) {}},  // 0 is the default, not "keep"
        {{"quillon", "/SPEED=1"}, [](Settings& s) { s.readSpeed = 1; }},
        // Past int16_t the field keeps SET CD SPEED's 16 bits; none of them is max.
        {{"quillon", "/SPEED=32768"},
         [](Settings& s) { s.readSpeed = static_cast<int16_t>(uint16_t{32768}); }},
        {{"quillon", "/SPEED=65534"},
         [](Settings& s) { s.readSpeed = static_cast<int16_t>(uint16_t{65534}); }},
        {{"quillon", "/TURBOCHARGED"}, [](Settings& s) { s.readSpeed = READ_SPEED_MAX; }},
        {{"quillon", "/DEVICESX", "/USEASPIX", "/bogus", "word"}, [](Settings&) {}},
        {{"quillon", "/Devices", "/UseAspi"},
         [](Settings& s) { s.listDevicesOnly = s.useAspi = true; }},
        {{"quillon", "/TRACK=1"}, [](Settings& s) { s.trackNumber = 1; }},
        {{"quillon", "/track=99"}, [](Settings& s) { s.trackNumber = 99; }},
        {{"quillon", "/TRACK=007"}, [](Settings& s) { s.trackNumber = 7; }},
        {{"quillon", "/READRETRY=5"}, [](Settings& s) { s.readRetryCount = 5; }},
        {{"quillon", "/READRETRY=255"}, [](Settings& s) { s.readRetryCount = 255; }},
        {{"quillon", "/MBR=32", "/MMBR=320", "/MVBR=0", "/MRS=8000"},
         [](Settings& s) {
             // Edge values of each option. Variable bit rate comes from /MMBR or /MVBR, since the
             // cases that have /MBR or /MRS without either of them leave it off.
             s.mp3Bitrate = 32;
             s.mp3MaxBitrate = 320;
             s.mp3VbrQuality = 0;
             s.mp3ResampleRate = 8000;
             s.mp3Vbr = s.mp3Output = true;
         }},
        {{"quillon", "/MBR=320", "/MMBR=32", "/MVBR=9", "/MRS=48000"},
         [](Settings& s) {
             // The maximum of 32 lies below the bitrate of 320 and is still accepted: the two
             // values are not checked against each other.
             s.mp3Bitrate = 320;
             s.mp3MaxBitrate = 32;
             s.mp3VbrQuality = 9;
             s.mp3ResampleRate = 48000;
             s.mp3Vbr = s.mp3Output = true;
         }},
        {{"quillon", "/APELEVEL=NORMAL"}, [](Settings& s) { s.apeOutput = true; }},
        {{"quillon", "/apelevel:insane"},
         [](Settings& s) {
             // A colon serves as well as an equals sign, and case does not matter. NORMAL, or no
             // level at all, ends at the default 2000.
             s.apeOutput = true;
             s.apeLevel = 5000;
         }},
        {{"quillon", "/APELEVEL=ExtraHigh"},
         [](Settings& s) {
             s.apeOutput = true;
             s.apeLevel = 4000;
         }},
        {{"quillon", "/apelevel"}, [](Settings& s) { s.apeOutput = true; }},
        {{"quillon", "/PSP", "/MBR=64"},
         [](Settings& s) {
             // /PSP brings mono and MP3 output with it, and the typed bitrate of 64 stays in
             // force.
             s.pspImage = s.mp3Mono = s.mp3Output = true;
             s.mp3Bitrate = 64;
         }},
        {{"quillon", "/MMBR=320", "/MVBR=2", "/MRS=22050"},
         [](Settings& s) {
             s.mp3MaxBitrate = 320;
             s.mp3VbrQuality = 2;
             s.mp3ResampleRate = 22050;
             s.mp3Vbr = s.mp3Output = true;
         }},
        // Commas between digits group them, as they always could.
        {{"quillon", "/MRS=44,100", "/TRACK=1,2"},
         [](Settings& s) {
             // A comma between digits is skipped, so 44,100 is 44100, and 1,2 is track 12 and not
             // a list of two tracks.
             s.mp3ResampleRate = 44100;
             s.mp3Output = true;
             s.trackNumber = 12;
         }},
        {{"quillon", "/REDUMP"},
         [](Settings& s) {
             s.redump = s.rawData = true;
             s.dataExtension = s.audioExtension = ".bin";
         }},
        {{"quillon", "/auto", "/toc", "/raw", "/normalize", "/forcerip"},
         [](Settings& s) { s.autoScan = s.tocOnly = s.rawData = s.normalize = s.forceRip = true; }},
        {{"quillon", "/NAME=Dracula X (J)"}, [](Settings& s) { s.baseTitle = "Dracula X (J)"; }},
        {{"quillon", "/name="}, [](Settings& s) { s.baseTitle = ""; }},
        {{"quillon", "/NAME"}, [](Settings&) {}, "Error: Problem with /name parameter usage\r\n"},
        {{"quillon", "/mp3"}, [](Settings& s) { s.mp3Only = s.mp3Output = true; }},
        {{"quillon", "/xbox"}, [](Settings& s) { s.xboxImage = s.mp3Output = true; }},
        {{"quillon", "/OFFSET=+667"}, [](Settings& s) { s.readOffset = 667; }},
        {{"quillon", "/offset=-5880"}, [](Settings& s) { s.readOffset = -5880; }},
        {{"quillon", "/OFFSET=5880"}, [](Settings& s) { s.readOffset = 5880; }},
        {{"quillon", "/OFFSET=0"}, [](Settings&) {}},
        {{"quillon", "/gaps", "/Secure", "/VERIFY", "/log"},
         [](Settings& s) { s.findGaps = s.secureAudio = s.verifyRip = s.ripLog = true; }},
        {{"quillon", "/SECUREX", "/GAPSX", "/LOGS"}, [](Settings&) {}},
        {{"quillon", "/CHD"},
         [](Settings& s) {
             // /CHD brings in everything /REDUMP sets, so the two expectations differ by chdOutput
             // alone.
             s.chdOutput = s.redump = s.rawData = true;
             s.dataExtension = s.audioExtension = ".bin";
         }},
        {{"quillon", "/CHDONLY", "/ONEFILE"},
         [](Settings& s) {
             s.chdOutput = s.chdOnly = s.oneFile = s.redump = s.rawData = true;
             s.dataExtension = s.audioExtension = ".bin";
         }},
    };
    for (auto& c : cases) {
        // The wanted value starts from the defaults while the parse starts from left-over values,
        // so equality also proves the reset.
        Settings want = DefaultSettings();
        c.expect(want);
        ParseRun r = parse(c.args);
        std::string joined;
        for (auto& a : c.args) joined += a + " ";
        EXPECT_TRUE(r.goes_on) << joined;
        EXPECT_TRUE(same(r.settings, want)) << joined;
        // Ignored words and a lone program path print nothing, so a stray notice fails here.
        EXPECT_EQ(r.out, c.out) << joined;
    }
}

// Each list must stop the run. A clash can come from a value option: /MBR=128 turns on MP3 output,
// which cannot go with /APE or /ONEFILE. An offset needs at least one digit after its optional
// sign and nothing behind the number, and -99999999999 has to be refused, not cut to a smaller
// number that fits.
TEST(ParseOptions, RejectedValuesAndCombinations) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"q", "/MVBR=10"}, "Error: MP3 variable bit rate ranges from 0-9"},
        {{"q", "/PSP", "/XBOX"},
         "Error: Too many mutually exclusive parameters - remove one or more\r\n"},
        {{"q", "/MP3", "/PSP"},
         "Error: Too many mutually exclusive parameters - remove one or more\r\n"},
        {{"q", "/MP3", "/XBOX"},
         "Error: Too many mutually exclusive parameters - remove one or more\r\n"},
        {{"q", "/APE", "/MBR=128"},
         "Error: Too many mutually exclusive parameters - remove one or more\r\n"},
        {{"q", "/APELEVEL=high", "/PSP"},
         "Error: Too many mutually exclusive parameters - remove one or more\r\n"},
        {{"q", "/OFFSET=5881"}, "Error: The read offset ranges from -5880 to +5880 samples"},
        {{"q", "/OFFSET=-99999999999"},
         "Error: The read offset ranges from -5880 to +5880 samples"},
        {{"q", "/OFFSET="}, "Error: The read offset ranges from -5880 to +5880 samples"},
        {{"q", "/OFFSET=+"}, "Error: The read offset ranges from -5880 to +5880 samples"},
        {{"q", "/OFFSET=6x"}, "Error: The read offset ranges from -5880 to +5880 samples"},
        {{"q", "/CHD", "/MP3"},
         "Error: Too many mutually exclusive parameters - remove one or more\r\n"},
        {{"q", "/CHDONLY", "/PSP"},
         "Error: Too many mutually exclusive parameters - remove one or more\r\n"},
        {{"q", "/XBOX", "/CHD"},
         "Error: Too many mutually exclusive parameters - remove one or more\r\n"},
        {{"q", "/CHD", "/APE"},
         "Error: Too many mutually exclusive parameters - remove one or more\r\n"},
        {{"q", "/ONEFILE", "/MBR=128"},
         "Error: Too many mutually exclusive parameters - remove one or more\r\n"},
    };
    for (auto& c : cases) {
        ParseRun r = parse(c.args, "\n");
        EXPECT_FALSE(r.goes_on) << c.args[1];
        // The whole output is compared, so a second message would fail too.
        EXPECT_EQ(r.out, c.out + kPause) << c.args[1];
    }
}

// Each numeric option's value is a whole unsigned decimal in its range (and,
// for the MP3 rates, one the usage lists), checked before it is narrowed to
// its field: no value wraps into range, and the run stops with the range.
TEST(ParseOptions, NumbersOutOfRangeOrNotWholeAreRefused) {
    const std::string track = "Error: CD tracks only range from 1-99";
    const std::string retry = "Error: Read retries only range from 5-255";
    // /SPEED=0 is not among the cases below: it is accepted and gives the default speed.
    const std::string speed = "Error: Read speeds only range from 1-65534 or max";
    const std::string mbr =
        "Error: MP3 bitrate can only be one of\r\n"
        "       32,48,64,80,96,112,128,160,192,224,256,320 kbps";
    const std::string mmbr =
        "Error: Max MP3 bitrate can only be one of\r\n"
        "       32,48,64,80,96,112,128,160,192,224,256,320 kbps";
    const std::string mrs =
        "Error: MP3 resampling rate can only be one of\r\n"
        "       8000,11025,12000,16000,22050,24000,32000,44100,48000 Hz";
    const std::string mvbr = "Error: MP3 variable bit rate ranges from 0-9";
    // Some large values sit just past a power of two: 258 is 256 + 2, 65544 is 65536 + 8 and
    // 4294975296 is 2^32 + 8000. Cut to 8, 16 or 32 bits they would look like valid input, so the
    // range has to be checked on the full number.
    const struct {
        const char* arg;
        const std::string& out;
    } cases[] = {
        // One past each edge.
        {"/TRACK=0", track},
        {"/TRACK=100", track},
        {"/READRETRY=4", retry},
        {"/READRETRY=0", retry},
        {"/READRETRY=256", retry},
        {"/SPEED=65535", speed},
        {"/MBR=31", mbr},
        {"/MBR=321", mbr},
        {"/MMBR=31", mmbr},
        {"/MMBR=321", mmbr},
        {"/MRS=7999", mrs},
        {"/MRS=48001", mrs},
        {"/MVBR=10", mvbr},
        // Inside the bounds but not listed.
        {"/MBR=8", mbr},
        {"/MBR=129", mbr},
        {"/MMBR=16", mmbr},
        {"/MRS=9000", mrs},
        // Values that used to wrap into range.
        {"/TRACK=256", track},
        {"/TRACK=258", track},
        {"/READRETRY=261", retry},
        {"/SPEED=-1", speed},
        {"/SPEED=65536", speed},
        {"/SPEED=65544", speed},
        {"/MBR=4294967304", mbr},
        {"/MRS=4294975296", mrs},
        {"/MVBR=4294967296", mvbr},
        {"/TRACK=99999999999999999999999", track},
        // Signs, trailing text, separators, nothing.
        {"/TRACK=-2", track},
        {"/TRACK=+2", track},
        {"/TRACK=2x", track},
        {"/TRACK=2 ", track},
        {"/TRACK= 2", track},
        {"/TRACK=", track},
        {"/READRETRY=", retry},
        {"/readretr", retry},
        {"/READRETRY=0x10", retry},
        {"/SPEED=24x", speed},
        {"/SPEED=", speed},
        {"/SPEED=maxx", speed},
        {"/SPEED=4.5", speed},
        {"/MBR=128k", mbr},
        {"/MBR=-128", mbr},
        {"/MRS=44,", mrs},
        {"/MRS=,44100", mrs},
        {"/MVBR=", mvbr},
        {"/MVBR=-0", mvbr},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"q", c.arg};
        ParseRun r = parse(args, "\n");
        EXPECT_FALSE(r.goes_on) << c.arg;
        EXPECT_EQ(r.out, c.out + kPause) << c.arg;
    }
}

TEST(ParseOptions, UsageThenPromptReplacesEverything) {
    // Options before /? are forgotten; the typed line is parsed instead.
    std::vector<std::string> args{"q", "/TOC", "/?", "/3"};
    // The first newline is used up before the parameter prompt, which would otherwise take it as
    // an empty answer; the second line is the one parsed.
    ParseRun r = parse(args, "\n/SPEED=4 /2\n");
    EXPECT_TRUE(r.goes_on);
    Settings want = DefaultSettings();
    want.readSpeed = 4;
    // Drive 2 comes from the typed line; the /3 after /? has no effect.
    want.driveId = 2;
    EXPECT_TRUE(same(r.settings, want));
    EXPECT_EQ(r.out.find("Usage: QUILLON [/1|/2.../9] [\"/NAME=xxx\"] [/SPEED=n|max]\r\n"), 0u);
    EXPECT_NE(
        r.out.find(
            "/ONEFILE     - Rip the raw BIN/CUE image as one BIN file with one CUE sheet\r\n\r\n"
            "Exit codes: 0 complete, 1 other failure, 2 bad parameters, 3 no drive or a\r\n"
            "            drive error, 4 TOC error, 5 write error, 6 aborted (Ctrl+C, SIGTERM),\r\n"
            "            7 complete with errors (sectors zeroed, uncertain or not matching)\r\n"
            "\r\n\n"
            "No parameters were specified at the prompt\r\n"
            "Enter them now (use /?, /h or /help for a list), or press enter to skip\r\n"
            "Parameters:> "),
        std::string::npos);
    // The typed line held options, so the notice about defaults must not appear.
    EXPECT_EQ(r.out.find("Notice: Default settings"), std::string::npos);
}

TEST(ParseOptions, EmptyAnswerAfterUsageRunsWithDefaults) {
    for (const char* ask : {"/?", "/h", "/help", "/HELP"}) {
        std::vector<std::string> args{"q", "/TOC", ask};
        // One newline is used up before the prompt, the other is the empty answer. Asking for help
        // does not end the run, but the /TOC before it is forgotten.
        ParseRun r = parse(args, "\n\n");
        EXPECT_TRUE(r.goes_on);
        EXPECT_TRUE(same(r.settings, DefaultSettings())) << ask;
        const std::string tail = "Parameters:> Notice: Default settings will be used...\r\n";
        // Stops here when the output is shorter than the tail, as the unsigned subtraction below
        // would wrap and substr would throw.
        ASSERT_GE(r.out.size(), tail.size());
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << ask;
    }
}

TEST(ParseOptions, NoTableAtAllGivesTheNotice) {
    StdoutCapture cap;
    Settings parsed = left_over();
    // With a count of zero there is not even a program path to skip, and the null table must not
    // be read. This prints the notice, unlike a table that holds just the path.
    EXPECT_TRUE(ParseOptions(0, nullptr, &parsed));
    EXPECT_TRUE(same(parsed, DefaultSettings()));
    EXPECT_EQ(cap.text(), "Notice: Default settings will be used...\r\n");
}

// A line typed at the prompt has no program path: its first entry counts.
TEST(ParseTypedOptions, EveryEntryIsAParameter) {
    std::string speed = "/SPEED=4", drive = "/2";
    // No null entry closes this table, so the count of 2 is all that marks its end.
    char* table[] = {&speed[0], &drive[0]};
    StdoutCapture cap;
    Settings parsed = left_over();
    // The first entry has to take effect: ParseOptions would skip /SPEED=4 and leave the speed at
    // 8.
    EXPECT_TRUE(ParseTypedOptions(2, table, &parsed));
    Settings want = DefaultSettings();
    want.readSpeed = 4;
    want.driveId = 2;
    EXPECT_TRUE(same(parsed, want));
    EXPECT_EQ(cap.text(), "");
}

// Double quotes hold a parameter with spaces together and do not appear in the result.
TEST(PromptForParameters, SplitsTheTypedLine) {
    struct Case {
        std::string keys;
        std::vector<std::string> args;
    } cases[] = {
        {"/1 \"/NAME=Gate of Thunder\"\n", {"/1", "/NAME=Gate of Thunder"}},
        {"\n/1\n", {}},  // an empty line skips
        {"", {}},        // so does the end of input
        {"   \n", {}},   // a line of separators has no word
    };
    for (const auto& c : cases) {
        StdoutCapture cap;
        StdinScript in(c.keys);
        // Has no value before the call, so the function must set it on every path, also when it
        // returns no words.
        char** table;
        int n = PromptForParameters(&table);
        std::vector<std::string> got;
        for (int i = 0; i < n; ++i) got.push_back(table[i]);
        EXPECT_EQ(got, c.args) << c.keys;
        // The table is null exactly when there are no words, the same pair of zero and null that
        // ParseOptions accepts.
        EXPECT_EQ(table == nullptr, c.args.empty());
    }
}
