// The APE binding: loading the library (the codec's own, unpacked from this
// program's resources, or a fake with scripted answers), the compressor's
// calls and its single destruction, and the decode kit.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apecodec/compress_api.h"
#include "conlib/console.h"
#include "conlib/files.h"
#include "encoders/encoders.h"
#include "tests/unit/encoders/fake_ape.h"
#include "tests/unit/encoders/support.h"

namespace {

#ifdef _WIN32
const std::string kLib = "NewMACDll.dll";
const std::string kDecoder = "MACD.exe";
const std::string kScript = "APE_TO_WAVE.bat";
#else
const std::string kLib = "libNewMACDll.so";
const std::string kDecoder = "MACD";
const std::string kScript = "APE_TO_WAVE.sh";
#endif
const std::string kVerifying = "Notice: Verifying APE Encoding Support...\r\n";
const std::string kExtracting =
    "Notice: The required MAC APE Library is not present\r\nExtract: " + kLib + "\r\n";

std::string loaded(const std::string& version) {
    return "Notice: MAC APE Encoder version " + version + " has been loaded...\r\n\n";
}

class ApeTest : public ScratchDir {
public:
    void SetUp() override {
        ScratchDir::SetUp();
        ape_ = std::make_unique<ApeEncoder>();
    }
    void TearDown() override {
        // The binding lets go first; the test's own hold keeps the fake's
        // record readable until here.
        ape_.reset();
        if (fake_) lib_free(fake_);
        fake_ = nullptr;
        direct_.clear();
        ScratchDir::TearDown();
    }
    // A build of the fake as the library in the current folder, loaded by
    // the test first so that the binding's load shares its script. On
    // Windows the binding finds it there; elsewhere only the packed library
    // is ever found, so the fake is loaded by its path (the loading step).
    FakeApeScript* use_fake(const std::string& build = "ape") {
        fs::copy_file(start_dir() / QUILLON_FAKE_APE_DIR / build / QUILLON_FAKE_APE_FILE, kLib);
        if (!kLibrariesHere) direct_ = fs::absolute(kLib).string();
        fake_ = lib_load(fs::absolute(kLib).string().c_str());
        if (!fake_) return nullptr;
        auto script = reinterpret_cast<FakeApeScriptFn>(lib_symbol(fake_, "fake_ape_script"));
        return script ? script() : nullptr;
    }
    int load() {
        OutputCapture capture;
        int r = direct_.empty() ? ape_->Load() : ape_->LoadAt(direct_.c_str());
        out_ = capture.text();
        return r;
    }
    // What Load says first; the loading step alone says nothing before.
    std::string verifying() const { return direct_.empty() ? kVerifying : ""; }
    std::string direct_;
    int write_kit() {
        OutputCapture capture;
        int r = ape_->WriteDecodeKit();
        out_ = capture.text();
        return r;
    }
    std::unique_ptr<ApeEncoder> ape_;
    void* fake_ = nullptr;
    std::string out_;
};

// --- loading -------------------------------------------------------------------

TEST_F(ApeTest, CodecLibraryUnpackedWhenAbsent) {
    ASSERT_EQ(load(), 1) << out_;
    EXPECT_EQ(out_, kVerifying + kExtracting + loaded(std::to_string(APE_LIBRARY_VERSION)));
    // The library alone: the temporary archive is gone (off Windows none
    // was written), and only on Windows is anything in the current folder.
    EXPECT_EQ(lib_files(), std::vector<std::string>{kLib});
    EXPECT_EQ(files(),
              kLibrariesHere ? std::vector<std::string>{kLib} : std::vector<std::string>{});
    EXPECT_TRUE(read_file(lib_dir() / kLib) == read_file(QUILLON_APE_LIBRARY));
}

#ifndef _WIN32
// A copy in the private folder is taken only when it is the packed one,
// byte for byte; a file of the name in the current folder is never looked
// at. Either way the codec's own library is what gets loaded.
TEST_F(ApeTest, OnlyThePackedLibraryIsTaken) {
    const std::string packed = read_file(QUILLON_APE_LIBRARY);
    const fs::path fake = start_dir() / QUILLON_FAKE_APE_DIR / "ape" / QUILLON_FAKE_APE_FILE;
    struct Case {
        const char* what;
        bool replaced;
        std::function<void(const fs::path&)> plant;
    } cases[] = {
        {"the packed library", false, [&](const fs::path& p) { write_file(p, packed); }},
        {"the fake", true, [&](const fs::path& p) { fs::copy_file(fake, p); }},
        {"a truncated copy", true,
         [&](const fs::path& p) { write_file(p, packed.substr(0, packed.size() - 1)); }},
        {"a link to the fake", true, [&](const fs::path& p) { fs::create_symlink(fake, p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(lib_dir());
        fs::create_directories(lib_dir());
        c.plant(lib_dir() / kLib);
        fs::copy_file(fake, kLib, fs::copy_options::overwrite_existing);
        ASSERT_EQ(load(), 1) << out_;
        EXPECT_EQ(out_, kVerifying + (c.replaced ? kExtracting : "") +
                            loaded(std::to_string(APE_LIBRARY_VERSION)));
        EXPECT_FALSE(fs::is_symlink(lib_dir() / kLib));
        EXPECT_TRUE(read_file(lib_dir() / kLib) == packed);
        EXPECT_EQ(lib_files(), std::vector<std::string>{kLib});
        ape_ = std::make_unique<ApeEncoder>();
    }
}
#endif

// A library already there is taken as it is; its number is printed at least
// four characters wide.
TEST_F(ApeTest, PresentLibraryIsNotUnpacked) {
    FakeApeScript* fake = use_fake();
    ASSERT_NE(fake, nullptr);
    const auto written = fs::last_write_time(kLib);
    const std::string bytes = read_file(kLib);
    struct Case {
        int32_t version;
        const char* shown;
    } cases[] = {{42, "  42"}, {3990, "3990"}, {123456, "123456"}, {0, "   0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        fake->version = c.version;
        ASSERT_EQ(load(), 1) << out_;
        EXPECT_EQ(out_, verifying() + loaded(c.shown));
        EXPECT_EQ(files(), std::vector<std::string>{kLib});
        EXPECT_EQ(fs::last_write_time(kLib), written);
        EXPECT_TRUE(read_file(kLib) == bytes);
    }
}

TEST_F(ApeTest, LoadFailures) {
    struct Case {
        std::string name;
        std::function<FakeApeScript*(ApeTest*)> prepare;
        std::string report;
        bool systemText;
        std::string before;  // what comes between the first line and the report
    };
    std::vector<Case> cases = {
        {"not a library",
         [](ApeTest* t) {
             write_file(kLib, "not a library");
             if (!kLibrariesHere) t->direct_ = fs::absolute(kLib).string();
             return nullptr;
         },
         "Error: Cannot load MAC APE Library (" + kLib + ")", true, ""},
#ifdef _WIN32
        {"temporary archive can't be written",
         [](ApeTest*) {
             fs::create_directory("NewMACDll.zip");
             return nullptr;
         },
         "Error: Can't create \"NewMACDll.zip\" for writing", true, kExtracting},
#else
        {"library can't be written",
         [](ApeTest* t) {
             fs::create_directories(t->lib_dir() / kLib);
             return nullptr;
         },
         "Error: Can't create \"@LIB@/" + kLib + "\" for writing", true, kExtracting},
        {"private folder owned by someone else",
         [](ApeTest* t) {
             fs::create_directories(t->lib_dir());
             if (chown(t->lib_dir().c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
             return nullptr;
         },
         "Error: Can't use the library folder \"@LIB@/\"", true, ""},
#endif
        {"create fails",
         [](ApeTest* t) {
             FakeApeScript* fake = t->use_fake();
             if (fake) fake->createError = APE_ERROR_INSUFFICIENT_MEMORY;
             return fake;
         },
         "Error: Failed to create the APE encoder (2000)", false, loaded("  42")},
        {"create fails with a negative code",
         [](ApeTest* t) {
             FakeApeScript* fake = t->use_fake();
             if (fake) fake->createError = -7;
             return fake;
         },
         "Error: Failed to create the APE encoder (-7)", false, loaded("  42")},
    };
    for (const char* entry :
         {"c_APECompress_Create", "c_APECompress_Destroy", "c_APECompress_Start",
          "c_APECompress_AddData", "c_APECompress_Finish", "GetVersionNumber"}) {
        const std::string build = std::string("ape-without-") + entry;
        cases.push_back({std::string("without ") + entry,
                         [build](ApeTest* t) { return t->use_fake(build); },
                         "Error: Unable to obtain required MAC interfaces", true, ""});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        FakeApeScript* fake = c.prepare(this);
        // A system error pending from elsewhere is no part of the reports.
        con_set_last_error(5);
        ASSERT_EQ(load(), 0);
        const std::string head = verifying() + c.before;
        ASSERT_EQ(out_.compare(0, head.size(), head), 0) << out_;
        // @LIB@: the library folder of this case's scratch folder.
        std::string report = c.report;
        const size_t at = report.find("@LIB@");
        if (at != std::string::npos) report.replace(at, 5, lib_dir().string());
        EXPECT_TRUE(IsReport(out_.substr(head.size()), report, c.systemText));
        // Nothing is left to call: a track can't start.
        EXPECT_NE(ape_->CompressStart("t.ape", 2352, APE_LEVEL_NORMAL), 0);
        EXPECT_FALSE(fs::exists("t.ape"));
        if (fake) {
            EXPECT_EQ(fake->starts, 0u);
            EXPECT_EQ(fake->destroys, 0u);
        }
    }
}

// --- the compressor -----------------------------------------------------------

constexpr uint32_t kBlock = 27 * 2352;

std::string pcm_bytes(uint32_t bytes, uint32_t seed) {
    std::string pcm(bytes, '\0');
    for (uint32_t i = 0; i < bytes; ++i) {
        seed = seed * 1103515245u + 12345u;
        pcm[i] = static_cast<char>(seed >> 23);
    }
    return pcm;
}

// Two tracks as the rip feeds them: one compressor, the format of CD audio,
// the track's size as the most it will get, blocks of at most 27 sectors.
TEST_F(ApeTest, TracksThroughOneCompressor) {
    FakeApeScript* fake = use_fake();
    ASSERT_NE(fake, nullptr);
    ASSERT_EQ(load(), 1) << out_;
    struct Track {
        const char* name;
        uint32_t sectors;
        int32_t level;
    } tracks[] = {{"01 Album.ape", 3 * 27 + 5, APE_LEVEL_INSANE},
                  {"03 Album.ape", 27, APE_LEVEL_FAST}};
    uint32_t adds = 0;
    for (const Track& t : tracks) {
        SCOPED_TRACE(t.name);
        const uint32_t size = t.sectors * 2352;
        const std::string pcm = pcm_bytes(size, t.sectors);
        ASSERT_EQ(ape_->CompressStart(t.name, size, t.level), 0);
        EXPECT_STREQ(fake->fileName, t.name);
        EXPECT_EQ(fake->maxAudioBytes, static_cast<int32_t>(size));
        EXPECT_EQ(fake->level, t.level);
        const uint8_t format[18] = {1,    0, 2, 0, 0x44, 0xAC, 0, 0, 0x10,
                                    0xB1, 2, 0, 4, 0,    16,   0, 0, 0};
        EXPECT_EQ(std::memcmp(&fake->format, format, sizeof format), 0);
        EXPECT_EQ(fake->headerData, nullptr);
        EXPECT_EQ(fake->headerBytes, -1);
        for (uint32_t at = 0; at < size; at += kBlock) {
            const uint32_t n = size - at < kBlock ? size - at : kBlock;
            ASSERT_EQ(ape_->CompressAddData(reinterpret_cast<const uint8_t*>(pcm.data()) + at, n),
                      0);
            ++adds;
        }
        ASSERT_EQ(ape_->CompressFinish(), 0);
        EXPECT_EQ(fake->tail, nullptr);
        EXPECT_EQ(fake->tailBytes, 0);
        EXPECT_EQ(fake->tailRealBytes, 0);
        EXPECT_TRUE(read_file(t.name) == pcm);
    }
    EXPECT_EQ(fake->creates, 1u);
    EXPECT_EQ(fake->starts, 2u);
    EXPECT_EQ(fake->adds, adds);
    EXPECT_EQ(fake->largestAdd, kBlock);
    EXPECT_EQ(fake->finishes, 2u);
    EXPECT_EQ(fake->destroys, 0u);
    ape_->Unload();
    EXPECT_EQ(fake->destroys, 1u);
    EXPECT_EQ(fake->foreignHandles, 0u);
}

// The library's results come back as they are, negative ones included.
TEST_F(ApeTest, LibraryResultsReturned) {
    FakeApeScript* fake = use_fake();
    ASSERT_NE(fake, nullptr);
    ASSERT_EQ(load(), 1) << out_;
    const uint8_t block[2352] = {};
    struct Case {
        int32_t FakeApeScript::*result;
        int32_t value;
        std::function<int32_t()> call;
    } cases[] = {
        {&FakeApeScript::startResult, APE_ERROR_INVALID_OUTPUT_FILE,
         [this] { return ape_->CompressStart("t.ape", 2352, APE_LEVEL_HIGH); }},
        {&FakeApeScript::addResult, APE_ERROR_IO_WRITE,
         [&] { return ape_->CompressAddData(block, sizeof block); }},
        {&FakeApeScript::addResult, -1, [&] { return ape_->CompressAddData(block, sizeof block); }},
        {&FakeApeScript::finishResult, APE_ERROR_IO_WRITE,
         [this] { return ape_->CompressFinish(); }},
    };
    ASSERT_EQ(ape_->CompressStart("t.ape", 2352, APE_LEVEL_HIGH), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        fake->*c.result = c.value;
        EXPECT_EQ(c.call(), c.value);
        fake->*c.result = 0;
    }
}

// However the rip ends, the compressor is destroyed once: by the abandoned
// track's deletion, by the release or by the encoder's end, never by two.
TEST_F(ApeTest, CompressorDestroyedOnce) {
    struct Case {
        const char* steps;  // d: destroy, r: release, l: load again, x: a new encoder
        uint32_t creates;
        uint32_t destroys;
    } cases[] = {
        {"r", 1, 1},  {"dr", 1, 1}, {"ddr", 1, 1}, {"rr", 1, 1}, {"rd", 1, 1},
        {"lr", 2, 2}, {"x", 1, 1},  {"dx", 1, 1},  {"rx", 1, 1}, {"lx", 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        TearDown();
        SetUp();
        FakeApeScript* fake = use_fake();
        ASSERT_NE(fake, nullptr);
        ASSERT_EQ(load(), 1) << out_;
        ASSERT_EQ(ape_->CompressStart("t.ape", 2352, APE_LEVEL_NORMAL), 0);
        for (const char* s = c.steps; *s; ++s) {
            if (*s == 'd') ape_->CompressDestroy();
            if (*s == 'r') ape_->Unload();
            if (*s == 'x') ape_ = std::make_unique<ApeEncoder>();
            if (*s == 'l') {
                ASSERT_EQ(load(), 1);
            }
        }
        EXPECT_EQ(fake->creates, c.creates);
        EXPECT_EQ(fake->destroys, c.destroys);
        EXPECT_EQ(fake->foreignHandles, 0u);
        // Gone: the calls fail without reaching the library.
        const uint32_t calls = fake->starts + fake->adds + fake->finishes;
        const uint8_t block[4] = {};
        EXPECT_NE(ape_->CompressStart("u.ape", 2352, APE_LEVEL_NORMAL), 0);
        EXPECT_NE(ape_->CompressAddData(block, sizeof block), 0);
        EXPECT_NE(ape_->CompressFinish(), 0);
        EXPECT_EQ(fake->starts + fake->adds + fake->finishes, calls);
        EXPECT_FALSE(fs::exists("u.ape"));
    }
}

// Two encoders are two libraries' holds and two compressors: each track
// goes to its own, and one encoder's end leaves the other's alone.
TEST_F(ApeTest, EncodersKeepTheirOwnCompressor) {
    FakeApeScript* fake = use_fake();
    ASSERT_NE(fake, nullptr);
    ASSERT_EQ(load(), 1) << out_;
    auto other = std::make_unique<ApeEncoder>();
    ape_.swap(other);
    ASSERT_EQ(load(), 1) << out_;
    ape_.swap(other);
    EXPECT_EQ(fake->creates, 2u);

    const std::string a = pcm_bytes(3 * 2352, 1), b = pcm_bytes(2 * 2352, 2);
    const auto* pa = reinterpret_cast<const uint8_t*>(a.data());
    const auto* pb = reinterpret_cast<const uint8_t*>(b.data());
    ASSERT_EQ(ape_->CompressStart("a.ape", 3 * 2352, APE_LEVEL_NORMAL), 0);
    ASSERT_EQ(other->CompressStart("b.ape", 2 * 2352, APE_LEVEL_NORMAL), 0);
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(ape_->CompressAddData(pa + i * 2352, 2352), 0);
        if (i < 2) {
            ASSERT_EQ(other->CompressAddData(pb + i * 2352, 2352), 0);
        }
    }
    ASSERT_EQ(other->CompressFinish(), 0);
    ASSERT_EQ(ape_->CompressFinish(), 0);
    EXPECT_TRUE(read_file("a.ape") == a);
    EXPECT_TRUE(read_file("b.ape") == b);

    other.reset();
    EXPECT_EQ(fake->destroys, 1u);
    const std::string c = pcm_bytes(2352, 3);
    ASSERT_EQ(ape_->CompressStart("c.ape", 2352, APE_LEVEL_NORMAL), 0);
    ASSERT_EQ(ape_->CompressAddData(reinterpret_cast<const uint8_t*>(c.data()), 2352), 0);
    ASSERT_EQ(ape_->CompressFinish(), 0);
    EXPECT_TRUE(read_file("c.ape") == c);
    ape_->Unload();
    EXPECT_EQ(fake->destroys, 2u);
    EXPECT_EQ(fake->foreignHandles, 0u);
}

// --- the decode kit ------------------------------------------------------------

#ifdef _WIN32
const std::string kScriptText =
    "@ECHO OFF\r\n"
    "CLS\r\n"
    "ECHO.\r\n"
    "ECHO Decompression of all APE audio files will now begin! You'll be prompted\r\n"
    "ECHO to delete the APE files or not afterwards if you want to free space.\r\n"
    "ECHO Once decoded to WAVE, the CUE file can be burned to CD-R or mounted!\r\n"
    "ECHO Get the official Monkey's Audio GUI and Winamp plug-in at "
    "https://www.monkeysaudio.com\r\n"
    "ECHO.\r\n"
    "ECHO (This batch file was created by Quillon for APE CD-ROM archival storage.)\r\n"
    "ECHO (The latest version of Quillon is found where its suite's README says.)\r\n"
    "ECHO.\r\n"
    "ECHO -- The Quillon developers\r\n"
    "ECHO.\r\n"
    "PAUSE\r\n"
    "MACD\r\n";
#else
const std::string kScriptText =
    "#!/bin/sh\n"
    "cd \"$(dirname \"$0\")\" || exit 1\n"
    "[ -t 1 ] && clear\n"
    "echo\n"
    "echo \"Decompression of all APE audio files will now begin! You'll be prompted\"\n"
    "echo \"to delete the APE files or not afterwards if you want to free space.\"\n"
    "echo \"Once decoded to WAVE, the CUE file can be burned to CD-R or mounted!\"\n"
    "echo \"Get the official Monkey's Audio GUI and Winamp plug-in at "
    "https://www.monkeysaudio.com\"\n"
    "echo\n"
    "echo \"(This batch file was created by Quillon for APE CD-ROM archival storage.)\"\n"
    "echo \"(The latest version of Quillon is found where its suite's README says.)\"\n"
    "echo\n"
    "echo \"-- The Quillon developers\"\n"
    "echo\n"
    "printf '%s' \"Press Enter to continue . . . \"\n"
    "read -r answer\n"
    "chmod +x ./MACD && ./MACD\n";
#endif

// Written into a clean folder, and again over an older kit: the decoder is
// the codec's own, the script exactly its text, no archive stays.
TEST_F(ApeTest, DecodeKitWrittenAndReplaced) {
    const std::string decoder = read_file(QUILLON_APE_DECODER);
    ASSERT_FALSE(decoder.empty());
    for (bool older : {false, true}) {
        SCOPED_TRACE(older ? "over an older kit" : "clean folder");
        if (older) {
            write_file(kDecoder, "an older decoder");
            write_file(kScript, "an older script that was longer than the new one, or so");
        }
        ASSERT_EQ(write_kit(), 1) << out_;
        EXPECT_EQ(out_, "");
        EXPECT_EQ(files(), (std::vector<std::string>{kScript, kDecoder}));
        EXPECT_TRUE(read_file(kDecoder) == decoder);
        EXPECT_EQ(read_file(kScript), kScriptText);
    }
}

TEST_F(ApeTest, DecodeKitFailures) {
    struct Case {
        std::string blocked;  // a folder where the kit wants a file
        std::string report;
        std::vector<std::string> left;
        bool decoderWritten;
    } cases[] = {
        {"MACD.zip", "Error: Can't create \"MACD.zip\" for writing", {"MACD.zip"}, false},
        {kDecoder,
         "Error: Cannot create \"" + kDecoder + "\" for writing",
         {kDecoder, "MACD.zip"},
         false},
        {kScript, "Error: Can't create \"" + kScript + "\" for writing", {kScript, kDecoder}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocked);
        TearDown();
        SetUp();
        fs::create_directory(c.blocked);
        ASSERT_EQ(write_kit(), 0);
        EXPECT_TRUE(IsReport(out_, c.report, true));
        std::vector<std::string> left = c.left;
        std::sort(left.begin(), left.end());
        EXPECT_EQ(files(), left);
        if (c.decoderWritten) {
            EXPECT_TRUE(read_file(kDecoder) == read_file(QUILLON_APE_DECODER));
        }
    }
}

}  // namespace
