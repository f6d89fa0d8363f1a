// The log file itself on either system: the platform's line ends, UTF-8
// text, the status line's three forms and the .dat lines. Rips through the
// virtual drive are the e2e suite's (tests/e2e/test_riplog.py).
#include "ripper/riplog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ripper/options.h"
#include "ripper/rip_flaws.h"
#include "ripper/select.h"
#include "ripper/tracksums.h"

namespace {

#ifdef _WIN32
const char kEnd[] = "\r\n";
// Our text on Windows is Latin-1: the log turns it into UTF-8.
const char kTitle[] = "Caf\xe9";
#else
const char kEnd[] = "\n";
const char kTitle[] = "Caf\xc3\xa9";
#endif
const char kTitleUtf8[] = "Caf\xc3\xa9";

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Fixture {
    DiscToc toc{};
    DiscInfo info{};
    std::vector<RipTrack> tracks;
};

// A disc of two audio tracks of `sectors` each.
void make_disc(Fixture* f, uint32_t sectors) {
    f->info.trackCount = 2;
    for (uint32_t i = 0; i < 3; ++i) {
        f->toc.entries[i].trackNumber = i < 2 ? static_cast<uint8_t>(i + 1) : TOC_LEADOUT_TRACK;
        f->toc.entries[i].adrControl = 0x10;
        SetEntryLba(&f->toc.entries[i], i * sectors);
    }
    f->tracks.resize(2);
    for (uint32_t i = 0; i < 2; ++i) {
        RipTrack& t = f->tracks[i];
        t = RipTrack{};
        t.trackNumber = static_cast<uint8_t>(i + 1);
        t.trackType = TRACK_AUDIO;
        // Characters XML escapes; '<', '>' and '"' can't be in a Windows name.
        std::snprintf(t.fileName, sizeof t.fileName, "0%u %s & 'x'.wav", i + 1, kTitle);
        t.firstLba = i * sectors;
        t.lastLba = t.firstLba + sectors - 1;
        t.sectors = sectors;
    }
}

// A drive whose every read fails.
class NoReads final : public ChunkReads {
public:
    bool Read(uint32_t, uint32_t) override { return false; }
    const uint8_t* Data() const override { return nullptr; }
};

// What the track loop hands the log for a track read whole, with an
// ignored error of two sectors in it when `zeroed` (noted in `flaws` as the
// loop does); the bytes go to the track's file as they would (appended:
// /ONEFILE names one file for every track).
void rip(RipObserver& log, const RipTrack& t, bool zeroed, RipFlaws* flaws) {
    log.TrackBegin(t);
    std::vector<uint8_t> pcm(t.sectors * 2352, 0x11);
    {
        std::ofstream out(t.fileName, std::ios::binary | std::ios::app);
        out.write(reinterpret_cast<const char*>(pcm.data()),
                  static_cast<std::streamsize>(pcm.size()));
    }
    if (zeroed) {
        log.ReadError(t.firstLba, 2, "Unrecovered read error");
        NoReads reads;
        auto rescue = std::make_unique<ChunkRescue>();
        rescue->Rescue(reads, t.firstLba, 2, 2352);
        log.Rescue(*rescue);
        log.Answer('i', *rescue, SectorFill::Zeros);
        flaws->Of(t.trackNumber).zeroed += rescue->Unreadable();
    }
    log.Read(DELIVERED_NONE);  // no read was made
    log.Audio(t, t.firstLba, pcm.data(), static_cast<uint32_t>(pcm.size()));
    log.Written(pcm.data(), static_cast<uint32_t>(pcm.size()));
    log.TrackEnd();
}

class RipLogTest : public testing::Test {
protected:
    void SetUp() override {
        settings_.ripLog = true;
        const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
        title_ = std::string(kTitle) + " " + test;
        // A folder of its own: ctest runs the tests side by side, and their
        // track files have the same names.
        namespace fs = std::filesystem;
        start_ = fs::current_path();
        folder_ = fs::temp_directory_path() / ("riplog_test-" + test);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        fs::current_path(folder_);
    }
    void TearDown() override {
        std::filesystem::current_path(start_);
        std::filesystem::remove_all(folder_);
    }
    // The track files the fixture's tracks write, removed first and after.
    void TrackFiles(const Fixture& f) {
        for (const RipTrack& t : f.tracks) {
            files_.push_back(t.fileName);
            std::remove(t.fileName);
        }
    }
    std::vector<std::string> files_;
    std::filesystem::path start_, folder_;
    // Read by the log until it closes.
    Settings settings_ = DefaultSettings();
    std::string title_;
};

TEST_F(RipLogTest, LinesStatusAndDat) {
    struct Case {
        int ripped;  // tracks completed
        bool zeroed;
        const char* status;
    } cases[] = {
        {2, false, "status: all tracks read without errors"},
        {2, true, "status: 2 sectors zeroed in track 01, 2 sectors zeroed in track 02"},
        {1, false, "status: aborted (1 of 2 tracks ripped)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        Fixture f;
        make_disc(&f, 10);
        TrackFiles(f);
        SelectedDisc selected{true, false, CONSOLE_PC_ENGINE, nullptr, TRANSPORT_NATIVE};
        // The log as the session holds it: notes reach it through the list.
        RipLog ripLog;
        RipObservers observers;
        observers.Add(ripLog);
        ripLog.Open(settings_, title_.c_str(), selected, f.toc, f.info, nullptr);
        observers.NoteFormat("note: %u", 7u);
        observers.Plan(f.tracks.data(), 2, true, settings_.readSpeed);
        RipFlaws flaws{};
        for (int i = 0; i < c.ripped; ++i) rip(observers, f.tracks[i], c.zeroed, &flaws);
        if (c.ripped < 2) observers.TrackBegin(f.tracks[1]);  // stopped inside the track
        observers.RunEnd(flaws);
        observers.NoteFormat("after: nothing");  // no log open

        const std::string log = read_file(title_ + ".log");
        ASSERT_FALSE(log.empty());
        // Every line ends with the platform's line end, and only there.
        size_t lines = 0;
        for (size_t at = 0; at < log.size(); ++at) {
            if (log[at] != '\n') continue;
            ++lines;
            EXPECT_EQ(log.compare(at + 1 - (sizeof kEnd - 1), sizeof kEnd - 1, kEnd), 0) << at;
        }
        EXPECT_EQ(log.substr(log.size() - (sizeof kEnd - 1)), kEnd);
        EXPECT_GT(lines, 30u);
        EXPECT_NE(log.find(std::string("note: 7") + kEnd), std::string::npos);
        EXPECT_EQ(log.find("after:"), std::string::npos);
        EXPECT_NE(log.find(std::string("file: 01 ") + kTitleUtf8 + " & 'x'.wav" + kEnd),
                  std::string::npos);
        EXPECT_NE(log.find(std::string(c.status) + kEnd), std::string::npos);
        if (c.zeroed) {
            EXPECT_NE(log.find("rescue: sector by sector, 0 of 2 read"), std::string::npos);
            EXPECT_NE(log.find("answer: ignore, zeroed lba 0-1 (2 sectors)"), std::string::npos);
        }

        const std::string dat = read_file(title_ + ".dat");
        size_t roms = 0;
        for (size_t at = dat.find("<rom "); at != std::string::npos; at = dat.find("<rom ", at + 1))
            ++roms;
        EXPECT_EQ(roms, static_cast<size_t>(c.ripped));
        // Ten sectors of 0x11 bytes, the file as the writes made it.
        EXPECT_NE(dat.find(std::string("<rom name=\"01 ") + kTitleUtf8 +
                           " &amp; &apos;x&apos;.wav\" size=\"23520\" crc=\""),
                  std::string::npos);
        EXPECT_NE(dat.find(std::string("</datafile>") + kEnd), std::string::npos);
    }
}

// The .dat names the files in the folder at the end: the one file of
// /ONEFILE once, with the sums of all of it; no track file that is gone.
TEST_F(RipLogTest, DatListsTheFilesThatAreThere) {
    struct Case {
        const char* what;
        bool oneFile;
        bool firstGone;  // deleted after the rip, as /CHDONLY does
        std::vector<std::pair<std::string, uint32_t>> roms;  // name suffix, size
    } cases[] = {
        {"per-track files", false, false, {{"01", 23520}, {"02", 23520}}},
        {"one of them deleted", false, true, {{"02", 23520}}},
        {"/ONEFILE", true, false, {{"one", 2 * 23520}}},
        {"/ONEFILE, deleted", true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings_.oneFile = c.oneFile;
        Fixture f;
        make_disc(&f, 10);
        for (RipTrack& t : f.tracks) {
            if (c.oneFile) std::snprintf(t.fileName, sizeof t.fileName, "%s one.bin", kTitle);
        }
        TrackFiles(f);
        SelectedDisc selected{true, false, CONSOLE_PC_ENGINE, nullptr, TRANSPORT_NATIVE};
        RipLog ripLog;
        ripLog.Open(settings_, title_.c_str(), selected, f.toc, f.info, nullptr);
        ripLog.Plan(f.tracks.data(), 2, true, settings_.readSpeed);
        for (const RipTrack& t : f.tracks) rip(ripLog, t, false, nullptr);
        if (c.firstGone) std::remove(f.tracks[0].fileName);
        ripLog.RunEnd(RipFlaws{});

        const std::string dat = read_file(title_ + ".dat");
        std::vector<std::pair<std::string, uint32_t>> got;
        for (size_t at = dat.find("<rom name=\""); at != std::string::npos;
             at = dat.find("<rom name=\"", at + 1)) {
            const size_t name = at + 11, nameEnd = dat.find('"', name);
            const size_t size = dat.find("size=\"", nameEnd) + 6;
            const std::string n = dat.substr(name, nameEnd - name);
            // The title's own part is the same in every name.
            const size_t word = n.find(' ') + 1;
            got.emplace_back(c.oneFile ? n.substr(word, 3) : n.substr(0, 2),
                             static_cast<uint32_t>(std::stoul(dat.substr(size))));
            if (c.oneFile) {
                // The sums as taken while written are those of the whole file.
                SumsText sums;
                uint64_t bytes = 0;
                ASSERT_TRUE(SumsOfFile(f.tracks[0].fileName, &sums, &bytes));
                EXPECT_NE(dat.find(std::string("crc=\"") + sums.crc + "\" md5=\"" + sums.md5 +
                                   "\" sha1=\"" + sums.sha1 + "\"/>"),
                          std::string::npos);
            }
        }
        EXPECT_EQ(got, c.roms);
    }
}

TEST_F(RipLogTest, NothingWithoutTheOption) {
    settings_.ripLog = false;
    Fixture f;
    make_disc(&f, 4);
    TrackFiles(f);
    SelectedDisc selected{true, false, CONSOLE_PC_ENGINE, nullptr, TRANSPORT_NATIVE};
    RipLog ripLog;
    RipObservers observers;
    observers.Add(ripLog);
    ripLog.Open(settings_, title_.c_str(), selected, f.toc, f.info, nullptr);
    observers.NoteFormat("note");
    rip(observers, f.tracks[0], false, nullptr);
    observers.RunEnd(RipFlaws{});
    EXPECT_EQ(std::fopen((title_ + ".log").c_str(), "rb"), nullptr);
    EXPECT_EQ(std::fopen((title_ + ".dat").c_str(), "rb"), nullptr);
}

}  // namespace
