// The MP3 binding: the configuration record's bytes, loading the library
// (unpacked from this program's own resources), and streams encoded the way
// the rip feeds them, checked frame by frame.
#include "encoders/mp3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "conlib/files.h"
#include "conlib/startup.h"
#include "encoders/lame_adapter.h"
#include "tests/unit/encoders/support.h"
#include "tests/unit/support/console_as.h"

namespace {

// --- the configuration record ---------------------------------------------------

struct Field {
    // Where the value's first byte goes; record() writes four bytes from here, so 327 is the
    // highest offset that stays inside the 331.
    uint32_t offset;
    uint32_t value;
};

// Builds the expected image from the non-zero fields alone, so a case lists only what its options
// change or what must be set in it. Fields are written in list order, and a later one would
// overwrite an earlier one at the same offset.
std::vector<uint8_t> record(std::initializer_list<Field> fields) {
    std::vector<uint8_t> bytes(331, 0);
    for (const Field& f : fields) {
        // Lowest byte first, whatever the host's own order: 44100 is 0xAC44, so {12, 44100} puts
        // 44 AC 00 00 at offsets 12 to 15.
        for (int i = 0; i < 4; ++i) bytes[f.offset + i] = static_cast<uint8_t>(f.value >> (8 * i));
    }
    return bytes;
}

// Offsets and values as the library reads them; everything else zero.
TEST(Mp3ConfigTest, BytesOfTheRecord) {
    // `options` only labels a failure; nothing parses it here. `in` is the same choice written out
    // by hand, in the order of Mp3Options: the resample rate comes first, the VBR switch fourth
    // and mono last.
    struct Case {
        const char* options;
        Mp3Options in;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"/MP3",
         {0, 0, 0, false, 0, false},
         record({{0, 256}, {4, 1}, {8, 331}, {12, 44100}, {16, 44100}, {24, 128}, {60, 1}})},
        {"/MBR=160 /MMBR=320",
         {0, 160, 320, true, 0, false},
         record({{0, 256},
                 {4, 1},
                 {8, 331},
                 {12, 44100},
                 {16, 44100},
                 {24, 160},
                 {28, 320},
                 {36, 1},
                 {60, 1},
                 {64, 1},
                 {68, 1}})},
        {"/MBR=144 /MMBR=320",
         {0, 144, 320, true, 0, false},
         record({{0, 256},
                 {4, 1},
                 {8, 331},
                 {12, 44100},
                 {16, 44100},
                 {24, 144},
                 {28, 320},
                 {60, 1},
                 {64, 1},
                 {68, 1}})},
        {"/MBR=144",
         {0, 144, 0, false, 0, false},
         record({{0, 256}, {4, 1}, {8, 331}, {12, 44100}, {16, 44100}, {24, 144}, {60, 1}})},
        {"/PSP",
         {0, 0, 0, false, 0, true},
         record(
             {{0, 256}, {4, 1}, {8, 331}, {12, 44100}, {16, 44100}, {20, 3}, {24, 128}, {60, 1}})},
        {"/MVBR=3",
         {0, 0, 0, true, 3, false},
         record({{0, 256},
                 {4, 1},
                 {8, 331},
                 {12, 44100},
                 {16, 44100},
                 {24, 128},
                 {60, 1},
                 {64, 1},
                 {68, 1},
                 {72, 3}})},
        {"/MRS=22050 /MBR=64 /MMBR=128",
         {22050, 64, 128, true, 0, false},
         record({{0, 256},
                 {4, 1},
                 {8, 331},
                 {12, 44100},
                 {16, 22050},
                 {24, 64},
                 {28, 128},
                 {36, 1},
                 {60, 1},
                 {64, 1},
                 {68, 1}})},
        // The MPEG-version rule at its edges: below 32 on either side.
        {"/MBR=31 /MMBR=320",
         {0, 31, 320, true, 0, false},
         record({{0, 256},
                 {4, 1},
                 {8, 331},
                 {12, 44100},
                 {16, 44100},
                 {24, 31},
                 {28, 320},
                 {60, 1},
                 {64, 1},
                 {68, 1}})},
        {"/MBR=32 /MMBR=31",
         {0, 32, 31, true, 0, false},
         record({{0, 256},
                 {4, 1},
                 {8, 331},
                 {12, 44100},
                 {16, 44100},
                 {24, 32},
                 {28, 31},
                 {60, 1},
                 {64, 1},
                 {68, 1}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        Mp3Config config;
        std::memset(&config, 0xA5, sizeof config);  // every byte must be written
        mp3_fill_config(c.in, &config);
        // The whole struct is compared as raw bytes, so its size counts as well: padding that made
        // it other than 331 bytes would fail each case, as would an A5 left over from the memset.
        std::vector<uint8_t> got(reinterpret_cast<uint8_t*>(&config),
                                 reinterpret_cast<uint8_t*>(&config) + sizeof config);
        EXPECT_EQ(got, c.bytes);
    }
}

// --- loading the library ---------------------------------------------------------

const std::string kLib = LAME_LIBRARY_NAME;

// A regular expression, not plain text: the dots and brackets are escaped and only the three
// numbers of the date may vary. It goes into a pattern as it is, while kExtract has to pass
// through escaped() first.
std::string version_line() {
    return "Notice: LAME MP3 Encoder version 1\\.32 \\[Engine 3\\.100\\] \\(\\d+/\\d+/\\d+\\) was "
           "loaded\\.\\.\\.\r\n\n";
}

// Gives each test a new encoder inside a scratch folder. load() and load_library() leave the
// call's result to the caller and its console output in out_, which the next call replaces.
class Mp3LoadTest : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        mp3_ = std::make_unique<Mp3Encoder>();
    }
    // The encoder goes before the folder does: Windows won't delete a DLL that is still loaded,
    // and ScratchDir drops the error from remove_all, so a folder left behind would go unnoticed.
    void TearDown() override {
        mp3_.reset();
        ScratchDir::TearDown();
    }
    int load(const Mp3Options& options = Mp3Options{}) {
        OutputCapture capture;
        int r = mp3_->Load(options);
        // Read while the capture still lives; on Windows its file is deleted as soon as the
        // capture closes it.
        out_ = capture.text();
        return r;
    }
    // Goes straight to LoadAt with a path of the test's choosing. Neither the "Verifying" notice
    // nor the unpacking is part of this way in, so the tests expect the error report to be the
    // entire output.
    int load_library(const fs::path& path) {
        OutputCapture capture;
        int r = mp3_->LoadAt(path.string().c_str(), Mp3Options{});
        out_ = capture.text();
        return r;
    }
    ConsoleAs console_{1, 10};  // the cases that need an older system set it
    std::unique_ptr<Mp3Encoder> mp3_;
    std::string out_;
};

// Plain text, compared directly in some tests and passed through escaped() in others. It has to
// stay below kLib, since globals of one source file are initialised in the order they are written.
const std::string kExtract =
    "Notice: The required LAME MP3 Library is not present\r\n"
    "Extract: " +
    kLib + "\r\n";

// Puts a backslash before each dot, square bracket and parenthesis, so "a.b" becomes "a\.b". Other
// special characters, such as + or *, pass through unchanged and would keep their meaning in a
// pattern.
std::string escaped(const std::string& text) {
    return std::regex_replace(text, std::regex("[.\\[\\]()]"), "\\$&");
}

TEST_F(Mp3LoadTest, UnpackedWhenAbsentThenLoaded) {
    ASSERT_EQ(load(), 1) << out_;
    // regex_match has to cover the output from end to end, so an extra notice or a missing line
    // end fails too.
    EXPECT_TRUE(std::regex_match(
        out_, std::regex("Notice: Verifying LAME MP3 Encoding Support\\.\\.\\.\r\n" +
                         escaped(kExtract) + version_line())))
        << ::testing::PrintToString(out_);
    // The library alone, in its folder: the temporary archive is gone (off
    // Windows none was written), nothing else is in the current folder.
    EXPECT_EQ(lib_files(), std::vector<std::string>{kLib});
    EXPECT_EQ(files(),
              kLibrariesHere ? std::vector<std::string>{kLib} : std::vector<std::string>{});
    const std::string lib = read_file(lib_dir() / kLib);
    // The first bytes of an ELF file or of a Windows executable. The literal is split because a
    // hex escape takes every hex digit that follows, and the E would be read as part of it.
    EXPECT_TRUE(lib.compare(0, 4,
                            "\x7f"
                            "ELF") == 0 ||
                lib.compare(0, 2, "MZ") == 0);
#ifndef _WIN32
    // The system's library may be reached through a link; canonical() resolves it to the real
    // file.
    EXPECT_EQ(lib, read_file(fs::canonical(QUILLON_SYSTEM_LAME)));
    // The private folder is the user's alone.
    EXPECT_EQ(fs::status(lib_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
}

// The second load must print no extraction notice. The unchanged write time also rules out a copy
// that was replaced without a word.
TEST_F(Mp3LoadTest, PresentLibraryIsNotUnpacked) {
    ASSERT_EQ(load(), 1);
    mp3_->Unload();
    const auto written = fs::last_write_time(lib_dir() / kLib);
    ASSERT_EQ(load(), 1) << out_;
    EXPECT_TRUE(std::regex_match(
        out_,
        std::regex("Notice: Verifying LAME MP3 Encoding Support\\.\\.\\.\r\n" + version_line())))
        << ::testing::PrintToString(out_);
    EXPECT_EQ(lib_files(), std::vector<std::string>{kLib});
    EXPECT_EQ(fs::last_write_time(lib_dir() / kLib), written);
}

#ifdef _WIN32
// Windows 9x and NT 4 take the older build's archive. A folder where that
// temporary archive would go shows which one was chosen.
TEST_F(Mp3LoadTest, OlderSystemsTakeTheOlderBuild) {
    fs::create_directory("LAME_W95.zip");
    // A zero `nt` means the older build whatever the major version, hence the 0, 10 case; with
    // `nt` set, the line runs between 4 and 5.
    struct Case {
        uint8_t nt, major;
        bool older;
    } cases[] = {{0, 4, true}, {1, 4, true}, {0, 10, true}, {1, 5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nt) + " " + std::to_string(c.major));
        g_con.is_nt = c.nt;
        g_con.os_major = c.major;
        // With the library gone, load() has to turn to an archive again. On the first pass there
        // is nothing to remove, which is no error.
        fs::remove(kLib);
        if (c.older) {
            ASSERT_EQ(load(), 0);
            const std::string head =
                "Notice: Verifying LAME MP3 Encoding Support...\r\n" + kExtract;
            ASSERT_EQ(out_.compare(0, head.size(), head), 0) << out_;
            EXPECT_TRUE(IsReport(out_.substr(head.size()),
                                 "Error: Can't create \"LAME_W95.zip\" for writing", true));
            EXPECT_FALSE(fs::exists(kLib));
        } else {
            ASSERT_EQ(load(), 1) << out_;
            EXPECT_TRUE(fs::exists(kLib));
        }
        // A new encoder for each case, so that none starts with what the one before it had loaded.
        mp3_ = std::make_unique<Mp3Encoder>();
    }
}

// A copy in the current folder is the user's own: taken as it is.
TEST_F(Mp3LoadTest, LibraryHereThatDoesNotLoad) {
    write_file(kLib, "not a library");
    ASSERT_EQ(load(), 0);
    const std::string head = "Notice: Verifying LAME MP3 Encoding Support...\r\n";
    ASSERT_EQ(out_.compare(0, head.size(), head), 0) << out_;
    EXPECT_TRUE(IsReport(out_.substr(head.size()),
                         "Error: Cannot load LAME MP3 Library (" + kLib + ")", true));
    EXPECT_EQ(read_file(kLib), "not a library");
}
#else
// Whatever stands in the private folder under the library's name is taken
// only when it is the packed library byte for byte; anything else is
// replaced, a link too (never written through), and a file of the name in
// the current folder is never looked at.
TEST_F(Mp3LoadTest, OnlyThePackedLibraryIsTaken) {
    // The reference for what must stand in the private folder after each case, whatever was
    // planted there.
    const std::string packed = read_file(fs::canonical(QUILLON_SYSTEM_LAME));
    // Built from the starting folder because the current one is now the scratch folder, where the
    // fixture isn't.
    const fs::path fake = start_dir() / QUILLON_FAKE_LAME;
    struct Case {
        const char* what;
        // Puts the case's file or link at the given path, which must still be free: copy_file and
        // create_symlink both fail on an existing name.
        std::function<void(const fs::path&)> plant;
    } cases[] = {
        {"not a library", [](const fs::path& p) { write_file(p, "not a library"); }},
        {"empty", [](const fs::path& p) { write_file(p, ""); }},
        {"another library", [&](const fs::path& p) { fs::copy_file(fake, p); }},
        {"one byte more", [&](const fs::path& p) { write_file(p, packed + "x"); }},
        {"one byte less", [&](const fs::path& p) { write_file(p, packed.substr(1)); }},
        {"one byte changed",
         [&](const fs::path& p) {
             std::string b = packed;
             // Flips one bit in the middle and keeps the length, so comparing sizes or the first
             // bytes alone wouldn't notice it.
             b[b.size() / 2] ^= 1;
             write_file(p, b);
         }},
        {"a link to another library", [&](const fs::path& p) { fs::create_symlink(fake, p); }},
    };
    // Taken before the loop, to show afterwards that unpacking over the link left the file it
    // points to alone.
    const std::string fakeBytes = read_file(fake);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears away the library the last case unpacked, so that `plant` finds an empty folder.
        fs::remove_all(lib_dir());
        fs::create_directories(lib_dir());
        // Sets the owner-only mode that the first load test expects of this folder, whatever the
        // umask gave it.
        fs::permissions(lib_dir(), fs::perms::owner_all);
        c.plant(lib_dir() / kLib);
        // The copy from the case before is still here, hence the overwriting. It loads but lacks
        // the encoder's functions, so taking it by mistake would make load() fail.
        fs::copy_file(fake, kLib, fs::copy_options::overwrite_existing);  // in the current folder
        ASSERT_EQ(load(), 1) << out_;
        EXPECT_TRUE(std::regex_match(
            out_, std::regex("Notice: Verifying LAME MP3 Encoding Support\\.\\.\\.\r\n" +
                             escaped(kExtract) + version_line())))
            << ::testing::PrintToString(out_);
        // Checked apart from the contents, because read_file() follows a link and would see the
        // right bytes through one.
        EXPECT_FALSE(fs::is_symlink(lib_dir() / kLib));
        EXPECT_TRUE(read_file(lib_dir() / kLib) == packed);
        EXPECT_EQ(lib_files(), std::vector<std::string>{kLib});
        EXPECT_TRUE(read_file(fake) == fakeBytes);
        mp3_ = std::make_unique<Mp3Encoder>();
    }
}

// A private folder that isn't one: nothing is unpacked or loaded.
TEST_F(Mp3LoadTest, UnusableLibraryFolder) {
    // Only the parent is made, which leaves the folder's own name free for an ordinary file.
    fs::create_directories(lib_dir().parent_path());
    write_file(lib_dir(), "a file");
    ASSERT_EQ(load(), 0);
    const std::string head = "Notice: Verifying LAME MP3 Encoding Support...\r\n";
    ASSERT_EQ(out_.compare(0, head.size(), head), 0) << out_;
    EXPECT_TRUE(IsReport(out_.substr(head.size()),
                         "Error: Can't use the library folder \"" + lib_dir().string() + "/\"",
                         true));
    EXPECT_EQ(read_file(lib_dir()), "a file");
    EXPECT_EQ(files(), std::vector<std::string>{});
}
#endif

TEST_F(Mp3LoadTest, LibraryThatDoesNotLoad) {
    write_file("other", "not a library");
    // An absolute path, so the outcome doesn't hang on where a bare name is looked up. The report
    // still names kLib rather than this file.
    ASSERT_EQ(load_library(fs::absolute("other")), 0);
    EXPECT_TRUE(IsReport(out_, "Error: Cannot load LAME MP3 Library (" + kLib + ")", true));
    EXPECT_EQ(read_file("other"), "not a library");
}

TEST_F(Mp3LoadTest, LibraryWithoutTheEntryPoints) {
    // The fixture is a real library that exports one unrelated function, so loading it works and
    // the lookup of the functions is what fails.
    ASSERT_EQ(load_library(start_dir() / QUILLON_FAKE_LAME), 0);
    EXPECT_TRUE(IsReport(out_, "Error: Unable to obtain required LAME MP3 interfaces", true));
}

// --- streams as the rip drives them -------------------------------------------

constexpr uint32_t kBlock = 27 * 2352;
// Room for a whole block's output, since encode() gathers all calls of a block here. A block is
// 0.36 seconds of CD audio, about 14400 bytes even at 320 kbit/s.
constexpr uint32_t kOutSize = 65536;

// Stereo CD audio: `silent` seconds of silence, then a noisy tone, so that a
// VBR encoder has reasons to vary its frames.
std::string cd_audio(double seconds, double silent) {
    // A frame here is one sample for each of the two channels, four bytes in all; three seconds
    // make 132300 frames.
    const uint32_t frames = static_cast<uint32_t>(seconds * 44100);
    std::string pcm(frames * 4, '\0');
    uint32_t x = 1;
    for (uint32_t i = 0; i < frames; ++i) {
        int16_t l = 0, r = 0;
        if (i >= silent * 44100) {
            // A generator with a fixed seed, so each run encodes the same noise. The
            // multiplication is meant to wrap, which unsigned arithmetic allows.
            x = x * 1664525u + 1013904223u;
            // A sawtooth from -8000 to 7960 plus noise from 0 to 4095, so the sum stays within 16
            // bits. The sum is unsigned and the cast restores the sign: after one second of
            // silence, i = 44100 gives -4000 + 968 = -3032.
            l = static_cast<int16_t>(((i * 37) % 400) * 40 - 8000 + static_cast<int16_t>(x >> 20));
            r = static_cast<int16_t>(l / 2);
        }
        // Left then right, low byte first, as CD audio is laid out in memory: -3032 is 0xF428 and
        // is stored as 28 F4.
        pcm[4 * i] = static_cast<char>(l & 0xFF);
        pcm[4 * i + 1] = static_cast<char>((l >> 8) & 0xFF);
        pcm[4 * i + 2] = static_cast<char>(r & 0xFF);
        pcm[4 * i + 3] = static_cast<char>((r >> 8) & 0xFF);
    }
    return pcm;
}

class Mp3StreamTest : public Mp3LoadTest {
protected:
    // Encodes `pcm` into "t.mp3" as the rip does: 27-sector blocks, each cut
    // into calls of the stream's sample count, collected in one buffer.
    ::testing::AssertionResult encode(const Mp3Options& options, const std::string& pcm) {
        if (load(options) != 1) return ::testing::AssertionFailure() << out_;
        uint32_t perCall = 0;
        // perCall counts 16-bit samples over all channels, not bytes. Zero is refused because the
        // inner loop below would never end with it.
        if (mp3_->InitStream(&perCall) != 0 || perCall == 0) {
            return ::testing::AssertionFailure() << "no stream";
        }
        perCall_ = perCall;
        // The PCM remains stereo even for a mono stream; read as a single channel, its samples
        // would last twice as long.
        if (options.mono) mp3_->SetNumChannels(2);
        std::string mp3;
        std::vector<uint8_t> out(kOutSize);
        for (size_t at = 0; at < pcm.size(); at += kBlock) {
            const size_t bytes = pcm.size() - at < kBlock ? pcm.size() - at : kBlock;
            // `chunk` starts anew for each block and shrinks only at its end: a full block has
            // 31752 samples, which at 2304 a call makes 13 full calls and one of 1800.
            uint32_t left = static_cast<uint32_t>(bytes / 2), chunk = perCall, used = 0;
            const uint8_t* in = reinterpret_cast<const uint8_t*>(pcm.data() + at);
            while (left > 0) {
                if (chunk > left) chunk = left;
                uint32_t produced = 0;
                // Each call appends behind the last one's output and is told only the room that
                // remains.
                if (mp3_->EncodeChunk(chunk, in, out.data() + used, kOutSize - used, &produced) !=
                    0) {
                    mp3_->CloseStream();
                    return ::testing::AssertionFailure() << "encoding failed at " << at;
                }
                in += chunk * 2;
                used += produced;
                left -= chunk;
            }
            mp3.append(reinterpret_cast<char*>(out.data()), used);
        }
        uint32_t produced = 0;
        // Fetches the frames the encoder still holds back. It has to come before CloseStream, and
        // its output is part of the file.
        if (mp3_->DeinitStream(out.data(), kOutSize, &produced) != 0) {
            mp3_->CloseStream();
            return ::testing::AssertionFailure() << "flush failed";
        }
        mp3_->CloseStream();
        mp3.append(reinterpret_cast<char*>(out.data()), produced);
        write_file("t.mp3", mp3);
        // Works on the file by name, so the complete stream has to be on disk first.
        if (options.vbr) mp3_->WriteVbrHeader("t.mp3");
        return ::testing::AssertionSuccess();
    }
    // What InitStream last asked for, kept so that a test can check it after encode() returns.
    uint32_t perCall_ = 0;
};

TEST_F(Mp3StreamTest, FramesAsConfigured) {
    // `mpeg` uses scan_mp3's numbers, where 25 stands for 2.5. The two limits are equal for a
    // constant bitrate; the VBR cases allow the full MPEG-1 range, 32 to 320.
    struct Case {
        const char* options;
        Mp3Options in;
        uint32_t perCall;
        int mpeg;
        uint32_t rate;
        bool mono;
        bool infoTag;
        uint32_t minKbps, maxKbps;
    } cases[] = {
        {"/MP3", {0, 0, 0, false, 0, false}, 2304, 1, 44100, false, false, 128, 128},
        {"/MBR=192", {0, 192, 0, false, 0, false}, 2304, 1, 44100, false, false, 192, 192},
        {"/PSP", {0, 0, 0, false, 0, true}, 1152, 1, 44100, true, false, 128, 128},
        {"/MBR=160 /MMBR=320", {0, 160, 320, true, 0, false}, 2304, 1, 44100, false, true, 32, 320},
        {"/MVBR=3", {0, 0, 0, true, 3, false}, 2304, 1, 44100, false, true, 32, 320},
        {"/MRS=22050 /MBR=64",
         {22050, 64, 0, false, 0, false},
         1152,
         2,
         22050,
         false,
         false,
         64,
         64},
        {"/MRS=8000 /MBR=16", {8000, 16, 0, false, 0, false}, 1152, 25, 8000, false, false, 16, 16},
    };
    const double seconds = 3.0;
    const std::string pcm = cd_audio(seconds, 1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ASSERT_TRUE(encode(c.in, pcm));
        EXPECT_EQ(perCall_, c.perCall);
        const Mp3Scan s = scan_mp3(read_file("t.mp3"));
        ASSERT_TRUE(s.valid) << s.frames << " frames";
        EXPECT_EQ(s.mpegVersion, c.mpeg);
        EXPECT_EQ(s.sampleRate, c.rate);
        EXPECT_EQ(s.mono, c.mono);
        // True only if every frame has plain stereo mode, so a single joint stereo frame fails the
        // case.
        EXPECT_EQ(s.stereo, !c.mono);
        EXPECT_EQ(s.infoTag, c.infoTag);
        for (uint32_t kbps : s.bitrates) {
            ASSERT_GE(kbps, c.minKbps);
            ASSERT_LE(kbps, c.maxKbps);
        }
        if (c.infoTag) {  // VBR: frames of more than one size
            // Leaves out the first frame, which holds the tag: its bitrate alone could otherwise
            // pass for a second size.
            EXPECT_GT(std::set<uint32_t>(s.bitrates.begin() + 1, s.bitrates.end()).size(), 1u);
        }
        // All of the audio and no more than the encoder's delay and the
        // last frame's padding besides (plus the tag frame).
        const double input = seconds * c.rate;
        // Samples per channel at the output rate. At 44100 the input is 132300 and the upper bound
        // 135180, so with 1152 samples a frame, 115 to 117 frames pass.
        const double coded =
            (s.frames - (c.infoTag ? 1 : 0)) * static_cast<double>(s.samplesPerFrame);
        EXPECT_GE(coded, input);
        EXPECT_LT(coded, input + 576 + 2.0 * s.samplesPerFrame);
        mp3_ = std::make_unique<Mp3Encoder>();
    }
}

// A rate MPEG audio doesn't have is refused rather than replaced.
TEST_F(Mp3StreamTest, UnknownRateRefused) {
    Mp3Options options{};
    // Just above a valid rate, just below one, and beyond the highest. Loading accepts them all;
    // the refusal comes from InitStream.
    for (uint32_t rate : {9000u, 44000u, 96000u}) {
        SCOPED_TRACE(rate);
        options.resampleRate = rate;
        ASSERT_EQ(load(options), 1);
        // Starts at a value other than zero, to prove that the failing call clears it.
        uint32_t perCall = 7;
        EXPECT_NE(mp3_->InitStream(&perCall), 0u);
        EXPECT_EQ(perCall, 0u);
        mp3_ = std::make_unique<Mp3Encoder>();
    }
}

// The library writes a call's output without a limit: a buffer with less
// room than its worst case is never handed to it.
TEST_F(Mp3StreamTest, OutputRoomChecked) {
    ASSERT_EQ(load(), 1);
    uint32_t perCall = 0;
    ASSERT_EQ(mp3_->InitStream(&perCall), 0u);
    // Two bytes for each 16-bit sample.
    std::vector<uint8_t> pcm(perCall * 2, 0), out(kOutSize);
    uint32_t produced = 99;
    // A refused call must report no output, hence the 99 beforehand, and must leave the stream
    // usable for the same call with enough room.
    EXPECT_NE(mp3_->EncodeChunk(perCall, pcm.data(), out.data(), 1000, &produced), 0u);
    EXPECT_EQ(produced, 0u);
    EXPECT_EQ(mp3_->EncodeChunk(perCall, pcm.data(), out.data(), kOutSize, &produced), 0u);
    // Being refused here must not end the stream, or the flush that follows with enough room would
    // fail.
    EXPECT_NE(mp3_->DeinitStream(out.data(), 1000, &produced), 0u);
    EXPECT_EQ(mp3_->DeinitStream(out.data(), kOutSize, &produced), 0u);
    mp3_->CloseStream();
    // Closed: nothing more goes to the library.
    EXPECT_NE(mp3_->EncodeChunk(perCall, pcm.data(), out.data(), kOutSize, &produced), 0u);
}

}  // namespace
