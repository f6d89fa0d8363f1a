// The extraction loop against the in-process drive model, through the real
// native transport: files compared with the model's sectors, the commands
// the drive saw, the console transcript, and the read-error paths driven by
// scripted keys.
#include "ripper/extract.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "conlib/text.h"
#include "device/abort_flags.h"
#include "device/drive.h"
#include "device/mmc.h"
#include "device/scsi_codes.h"
#include "disc/sectors.h"
#include "ripper/options.h"
#include "ripper/rip_drive.h"
#include "ripper/rip_flaws.h"
#include "ripper/rip_session.h"
#include "tests/unit/support/capture.h"
#include "tests/unit/support/model_drive.h"
#include "tests/unit/support/stop_flags.h"
#include "vdrive/config.h"
#include "vdrive/sector.h"

namespace {

constexpr uint8_t kReadCd = 0xBE;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kSetSpeed = 0xBB;
constexpr uint8_t kStartStop = 0x1B;

const char kQuestion[] = "Press (A)bort, (R)etry, (I)gnore:> ";
const char kDelete[] = "Delete unfinished file[Y,N]?";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// A read command as the drive saw it.
struct Read {
    uint8_t op;
    uint8_t kindByte;  // READ CD byte 1 (expected sector type) or 0
    uint8_t flags;     // READ CD byte 9 or 0
    uint32_t lba;
    uint32_t count;
    bool operator==(const Read& o) const {
        return op == o.op && kindByte == o.kindByte && flags == o.flags && lba == o.lba &&
               count == o.count;
    }
};
std::ostream& operator<<(std::ostream& os, const Read& r) {
    char t[64];
    std::snprintf(t, sizeof t, "{%02X %02X %02X lba %u count %u}", r.op, r.kindByte, r.flags, r.lba,
                  r.count);
    return os << t;
}

constexpr uint8_t kCdda = READ_CD_TYPE_CDDA << READ_CD_TYPE_SHIFT;
Read AudioRead(uint32_t lba, uint32_t count) {
    return {kReadCd, kCdda, READ_CD_RAW_FIELDS, lba, count};
}
Read RawRead(uint32_t lba, uint32_t count) {
    return {kReadCd, READ_CD_TYPE_ANY, READ_CD_RAW_FIELDS, lba, count};
}
Read UserRead(uint32_t lba, uint32_t count) { return {kRead10, 0, 0, lba, count}; }

// One chunk line of the progress display.
struct Progress {
    uint32_t percent, first, last;
    bool operator==(const Progress& o) const {
        return percent == o.percent && first == o.first && last == o.last;
    }
};
std::ostream& operator<<(std::ostream& os, const Progress& p) {
    return os << "{" << p.percent << "% " << p.first << "-" << p.last << "}";
}

// Every chunk line in the transcript; each must be exactly 67 bytes.
std::vector<Progress> ProgressLines(const std::string& out) {
    static const std::regex line(
        "Progress : ([ 0-9]{3})%, LBA: ([0-9]{6}) to ([0-9]{6}), \\(([0-9]{2,})\\.([0-9]{2}) "
        "seconds\\) *\r");
    std::vector<Progress> found;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
         ++it) {
        EXPECT_EQ(it->length(), 67) << it->str();
        found.push_back({static_cast<uint32_t>(std::stoul((*it)[1].str())),
                         static_cast<uint32_t>(std::stoul((*it)[2].str())),
                         static_cast<uint32_t>(std::stoul((*it)[3].str()))});
    }
    return found;
}

// The overall lines: percentage, tracks done, tracks planned.
std::vector<std::vector<uint32_t>> OverallLines(const std::string& out) {
    static const std::regex line(
        "\r\nOverall %: ([ 0-9]{3})% \\(([0-9]+)/([0-9]+) tracks\\), [0-9]+:[0-9]{2}\\.[0-9]{2} "
        "elapsed\r\n\n");
    std::vector<std::vector<uint32_t>> found;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
         ++it) {
        found.push_back({static_cast<uint32_t>(std::stoul((*it)[1].str())),
                         static_cast<uint32_t>(std::stoul((*it)[2].str())),
                         static_cast<uint32_t>(std::stoul((*it)[3].str()))});
    }
    return found;
}

// The chunks a track of `sectors` from `first` is read in, with the
// progress each one shows.
std::vector<Progress> ChunksOf(uint32_t first, uint32_t sectors) {
    std::vector<Progress> p;
    for (uint32_t done = 0; done < sectors;) {
        uint32_t n = sectors - done < 27 ? sectors - done : 27;
        done += n;
        p.push_back({100 - (sectors - done) * 100 / sectors, first + done - n, first + done - 1});
    }
    return p;
}

std::string WavHeaderFor(uint32_t dataSize) {
    std::string h;
    auto u32 = [&h](uint32_t v) {
        for (int i = 0; i < 4; ++i) h += static_cast<char>(v >> (8 * i));
    };
    auto u16 = [&h](uint16_t v) {
        h += static_cast<char>(v);
        h += static_cast<char>(v >> 8);
    };
    h += "RIFF";
    u32(dataSize + 36);
    h += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    u32(176400);
    u16(4);
    u16(16);
    h += "data";
    u32(dataSize);
    return h;
}

class Extract : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/extract_testXXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        // A case's stop requests end with it (a test may run several).
        stopFlags_.emplace();
        settings_ = DefaultSettings();
        settings_.readSpeed = 8;
        onCommand = nullptr;
        osReadsWork = true;
    }
    void TearDown() override {
        rip_.reset();
        drive_.reset();
        stopFlags_.reset();
        std::string rm = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(rm.c_str()), 0);
    }

    // Puts the disc in the model drive and gives the rip a drive of its own
    // on the model's transport, holding the model's open handle. `faults`
    // are vdrive fault rules.
    void Load(const char* description, const std::vector<std::string>& faults = {},
              std::function<void(vd::DriveConfig&)> adjust = {}) {
        drive_ = std::make_unique<support::ModelDrive>(description);
        std::string error;
        for (const std::string& f : faults) {
            vd::FaultRule rule;
            ASSERT_TRUE(vd::parse_fault(f, &rule, &error)) << error;
            drive_->config().faults.push_back(rule);
        }
        if (adjust) adjust(drive_->config());
        drive_->Attach();
        drive_->openHandle(osReadsWork);
        rip_ = std::make_unique<RipDrive>(drive_->transport());
        rip_->drive.Adopt(0, drive_->device().Place().handle);
        drive_->hook([this](const uint8_t* cdb, uint8_t*, uint32_t) {
            if (onCommand) onCommand(cdb);
            return support::HookReply{};
        });
    }

    // The disc's tracks from INDEX 01 to their end, as the plan lists them.
    std::vector<RipTrack> Plan() {
        std::vector<RipTrack> plan;
        const vd::Disc& disc = drive_->disc();
        for (uint8_t i = 0; i < disc.track_count; ++i) {
            const vd::Track& t = disc.tracks[i];
            uint8_t type = TRACK_AUDIO;
            if (t.kind == vd::SectorKind::Mode1)
                type = settings_.rawData ? TRACK_MODE1_2352 : TRACK_MODE1_2048;
            else if (t.kind != vd::SectorKind::Audio)
                type = TRACK_MODE2_2352;
            plan.push_back(Track(t.number, type, static_cast<uint32_t>(t.index1),
                                 static_cast<uint32_t>(t.end - t.index1)));
        }
        return plan;
    }

    RipTrack Track(uint8_t number, uint8_t type, uint32_t first, uint32_t sectors) {
        RipTrack t{};
        t.trackNumber = number;
        t.session = 1;
        t.trackType = type;
        t.firstLba = first;
        t.sectors = sectors;
        t.lastLba = first + sectors - 1;
        t.size = sectors * (type == TRACK_MODE1_2048 ? 2048 : 2352);
        int_to_text_grouped(static_cast<int32_t>(sectors), t.sectorsText);
        int_to_text_grouped(static_cast<int32_t>(t.size), t.sizeText);
        const char* ext =
            type == TRACK_AUDIO ? settings_.audioExtension : (settings_.rawData ? ".bin" : ".iso");
        std::snprintf(t.fileName, sizeof t.fileName, "%s/Track %02u%s", dir_.c_str(), number, ext);
        return t;
    }

    // The track's bytes as the model holds them: user data of cooked data
    // tracks, whole sectors otherwise.
    std::string Source(const RipTrack& t) const {
        std::string s;
        uint8_t raw[vd::kRawSize];
        for (uint32_t i = 0; i < t.sectors; ++i) {
            vd::SectorKind kind;
            EXPECT_EQ(
                vd::disc_read(drive_->disc(), static_cast<int32_t>(t.firstLba + i), raw, &kind),
                vd::ReadResult::Ok);
            if (t.trackType == TRACK_MODE1_2048)
                s.append(reinterpret_cast<char*>(raw + vd::user_data_offset(kind)), 2048);
            else
                s.append(reinterpret_cast<char*>(raw), vd::kRawSize);
        }
        return s;
    }

    std::string Rip(const std::vector<RipTrack>& plan, bool speedControl,
                    const std::string& keys = "") {
        uint32_t total = 0;
        for (const RipTrack& t : plan) total += t.sectors;
        StdinScript in(keys);
        StdoutCapture cap;
        // The run's session: the read speed from the settings as they are now.
        auto session = std::make_unique<RipSession>(settings_, access_, *rip_);
        session->speedControl = speedControl;
        ExtractTracks(*session, plan.data(), static_cast<uint32_t>(plan.size()), total);
        session->sinks.Close();  // what a stopped run left open
        flaws_ = session->flaws;
        return cap.text();
    }

    std::vector<Read> Reads() const {
        std::vector<Read> r;
        for (const support::Request& q : drive_->requests().Requests()) {
            if (q.cdb[0] == kReadCd)
                r.push_back({kReadCd, q.cdb[1], q.cdb[9], Be32(q.cdb.data() + 2),
                             static_cast<uint32_t>(q.cdb[6] << 16 | q.cdb[7] << 8 | q.cdb[8])});
            else if (q.cdb[0] == kRead10)
                r.push_back({kRead10, 0, 0, Be32(q.cdb.data() + 2),
                             static_cast<uint32_t>(q.cdb[7] << 8 | q.cdb[8])});
        }
        return r;
    }

    // kB/s of every SET CD SPEED, in order.
    std::vector<uint32_t> Speeds() const {
        std::vector<uint32_t> s;
        for (const support::Request& q : drive_->requests().Requests())
            if (q.cdb[0] == kSetSpeed) s.push_back(static_cast<uint32_t>(q.cdb[2] << 8 | q.cdb[3]));
        return s;
    }

    // Index of the first request with this opcode at or after `from`; -1.
    int FindOp(uint8_t op, size_t from = 0) const {
        std::vector<support::Request> all = drive_->requests().Requests();
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].cdb[0] == op) return static_cast<int>(i);
        return -1;
    }

    std::string dir_;
    Settings settings_;
    DeviceAccess access_;  // the session's; the rip reads through rip_ only
    std::unique_ptr<support::ModelDrive> drive_;
    std::unique_ptr<RipDrive> rip_;  // on drive_'s transport
    std::function<void(const uint8_t* cdb)> onCommand;
    bool osReadsWork = true;
    RipFlaws flaws_ = {};  // the last Rip's
    std::optional<StopFlagsGuard> stopFlags_;
};

// The reads of a chunk that failed once and was read again sector by
// sector, `read` making the reads of one sector.
std::vector<Read> Rescued(uint32_t lba, uint32_t count, Read (*read)(uint32_t, uint32_t)) {
    std::vector<Read> r{read(lba, count)};
    for (uint32_t i = 0; i < count; ++i) r.push_back(read(lba + i, 1));
    return r;
}

}  // namespace

TEST(ProgressLine, FixedWidthWhateverTheNumbers) {
    struct Case {
        uint32_t percent, first, last, ms;
        const char* text;
    } cases[] = {
        {3, 0, 26, 5, "Progress :   3%, LBA: 000000 to 000026, (00.00 seconds)"},
        {100, 449973, 449999, 99999, "Progress : 100%, LBA: 449973 to 449999, (99.99 seconds)"},
        {42, 1234, 1260, 100010, "Progress :  42%, LBA: 001234 to 001260, (100.01 seconds)"},
        {0, 7, 7, 4294967295u, "Progress :   0%, LBA: 000007 to 000007, (4294967.29 seconds)"},
    };
    for (const Case& c : cases) {
        char out[PROGRESS_LINE_LENGTH + 1];
        std::string want = c.text;
        want.append(66 - want.size(), ' ');
        want += '\r';
        EXPECT_EQ(FormatProgressLine(out, c.percent, c.first, c.last, c.ms), 67u);
        EXPECT_EQ(std::string(out), want);
    }
}

// A PC Engine style disc: audio warning track, data, music, and the data
// track's copy at the end; two short tracks for the chunk boundaries.
TEST_F(Extract, MixedDiscToIsoAndWavFiles) {
    for (bool speedControl : {true, false}) {
        SCOPED_TRACE(speedControl ? "speed control" : "no speed control");
        Load("audio 300 mode1 400 audio 26 audio 28 audio 200 mode1 330");
        std::vector<RipTrack> plan = Plan();
        ASSERT_EQ(plan.size(), 6u);
        const std::string out = Rip(plan, speedControl);

        std::vector<Read> wantReads;
        std::vector<Progress> wantProgress;
        uint32_t total = 0, done = 0;
        for (const RipTrack& t : plan) total += t.sectors;
        std::vector<std::vector<uint32_t>> wantOverall;
        for (size_t i = 0; i < plan.size(); ++i) {
            const RipTrack& t = plan[i];
            std::string file = ReadFile(t.fileName);
            if (t.trackType == TRACK_AUDIO) {
                ASSERT_EQ(file.size(), 44 + t.sectors * 2352u) << t.fileName;
                EXPECT_EQ(file.substr(0, 44), WavHeaderFor(t.sectors * 2352));
                EXPECT_TRUE(file.substr(44) == Source(t)) << t.fileName;
            } else {
                ASSERT_EQ(file.size(), t.sectors * 2048u) << t.fileName;
                EXPECT_TRUE(file == Source(t)) << t.fileName;
            }
            for (const Progress& p : ChunksOf(t.firstLba, t.sectors)) {
                wantProgress.push_back(p);
                const uint32_t n = p.last - p.first + 1;
                wantReads.push_back(t.trackType == TRACK_AUDIO ? AudioRead(p.first, n)
                                                               : UserRead(p.first, n));
            }
            done += t.sectors;
            wantOverall.push_back({done * 100 / total, static_cast<uint32_t>(i + 1), 6});

            char ripping[512];
            std::snprintf(ripping, sizeof ripping,
                          "Ripping  : %s Track %02u (%s Bytes)\r\nLBA Range: %06u to %06u (%s "
                          "Sectors)\r\nFile Name: \"%s\"\r\n",
                          t.trackType == TRACK_AUDIO ? "Audio" : "Data", t.trackNumber, t.sizeText,
                          t.firstLba, t.lastLba, t.sectorsText, t.fileName);
            EXPECT_NE(out.find(ripping), std::string::npos) << ripping;
        }
        EXPECT_EQ(Reads(), wantReads);
        EXPECT_EQ(ProgressLines(out), wantProgress);
        EXPECT_EQ(OverallLines(out), wantOverall);

        // Audio at the chosen speed (8x = 1411 kB/s), cooked data at maximum.
        const std::vector<uint32_t> wantSpeeds =
            speedControl ? std::vector<uint32_t>{1411, 0xFFFF, 1411, 1411, 1411, 0xFFFF}
                         : std::vector<uint32_t>{};
        EXPECT_EQ(Speeds(), wantSpeeds);
        EXPECT_EQ(out.find("Error"), std::string::npos) << out;
        TearDown();
        SetUp();
    }
}

// /RAW and /REDUMP: data as whole raw sectors, audio as headerless .bin; the
// raw data track keeps the speed the audio track left.
TEST_F(Extract, RawDataAndRedumpAudio) {
    settings_.redump = settings_.rawData = true;
    settings_.audioExtension = ".bin";
    Load("audio 100 mode1 200 audio 60");
    std::vector<RipTrack> plan = Plan();
    ASSERT_EQ(plan[1].trackType, TRACK_MODE1_2352);
    const std::string out = Rip(plan, true);

    std::vector<Read> wantReads;
    for (const RipTrack& t : plan) {
        EXPECT_TRUE(ReadFile(t.fileName) == Source(t)) << t.fileName;
        EXPECT_EQ(ReadFile(t.fileName).size(), t.sectors * 2352u);
        for (const Progress& p : ChunksOf(t.firstLba, t.sectors)) {
            const uint32_t n = p.last - p.first + 1;
            wantReads.push_back(t.trackType == TRACK_AUDIO ? AudioRead(p.first, n)
                                                           : RawRead(p.first, n));
        }
    }
    // The data sectors start with the sync pattern: really raw.
    const std::string data = ReadFile(plan[1].fileName);
    EXPECT_EQ(data.substr(0, 12),
              std::string("\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x00", 12));
    EXPECT_EQ(Reads(), wantReads);
    EXPECT_EQ(Speeds(), (std::vector<uint32_t>{1411, 1411}));
    EXPECT_EQ(OverallLines(out).size(), 3u);
}

// A read error with at most 41 sectors of a data track left is recovered
// sector by sector without a question; with 42 left the user is asked.
TEST_F(Extract, ReadErrorNearTheEndOfADataTrack) {
    // Track 1 is 95 sectors: its third chunk starts with 41 left. Track 2 is
    // 96: 42 left. The fault covers one sector of each third chunk.
    osReadsWork = false;
    Load("mode1 95 noiso mode1 96 noiso", {"lba=60 sense=03/11/00", "lba=155 sense=03/11/00"});
    std::vector<RipTrack> plan = Plan();
    const std::string out = Rip(plan, false);

    const size_t second = out.find("Ripping  : Data Track 02");
    ASSERT_NE(second, std::string::npos) << out;
    const std::string first = out.substr(0, second);
    EXPECT_EQ(first.find(kQuestion), std::string::npos);
    EXPECT_NE(first.find("\r\nRead Error: "), std::string::npos);
    EXPECT_NE(first.find("Entering Read Error Recovery Mode for gap/lead-out area (expect "
                         "slowdown)...\r\n"),
              std::string::npos);
    EXPECT_NE(first.find("Progress : LBA: 000060/000094 (34), Sectors Recovered / Failed: 6 / 1 "
                         "     \r"),
              std::string::npos);
    EXPECT_NE(first.find("Progress : LBA: 000094/000094 (0), Sectors Recovered / Failed: 40 / 1 "
                         "     \r"),
              std::string::npos);
    EXPECT_NE(first.find("\r\nNote: Nulled/Zeroed 1 unreadable data sector(s) near gap/lead-out "
                         "area\r\n"),
              std::string::npos);
    // The file keeps its full size; only the unreadable sector is zeros.
    std::string file = ReadFile(plan[0].fileName);
    std::string want = Source(plan[0]);
    want.replace(60 * 2048, 2048, std::string(2048, '\0'));
    ASSERT_EQ(file.size(), 95u * 2048);
    EXPECT_TRUE(file == want);
    // The track still ends at 100 % on its last LBA, and the run goes on.
    std::vector<Progress> shown = ProgressLines(first);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), (Progress{100, 94, 94}));
    EXPECT_EQ(OverallLines(first).size(), 1u);

    // Single-sector reads from the failed chunk's first LBA to the end.
    std::vector<Read> reads = Reads();
    std::vector<Read> single;
    for (const Read& r : reads)
        if (r.count == 1 && r.lba < 95) single.push_back(r);
    ASSERT_FALSE(single.empty());
    EXPECT_EQ(single.front().lba, 54u);
    EXPECT_EQ(single.back().lba, 94u);

    // Track 2: the question (no answer: abort, keep the file).
    const std::string rest = out.substr(second);
    EXPECT_NE(rest.find(kQuestion), std::string::npos);
    EXPECT_EQ(rest.find("Recovery Mode"), std::string::npos);
    EXPECT_EQ(OverallLines(rest).size(), 0u);
    EXPECT_TRUE(Exists(plan[1].fileName));
}

TEST_F(Extract, RecoveryThatReadsEverySectorSaysSo) {
    osReadsWork = false;
    // READ(10) and the READ CD fallback each fail once: the chunk fails, the
    // single reads all work.
    Load("mode1 50 noiso", {"lba=40 sense=03/11/00 times=2"});
    std::vector<RipTrack> plan = Plan();
    const std::string out = Rip(plan, false);
    EXPECT_NE(out.find("\r\nNote: Recovered all data sectors(s) near gap/lead-out area!\r\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(ReadFile(plan[0].fileName) == Source(plan[0]));
    // The drive is restarted after the recovery.
    const int restart = FindOp(kStartStop);
    EXPECT_GT(restart, 0);
}

// Elsewhere the chunk is read again sector by sector, and the user decides
// about the sectors that stay unreadable. Track 1's third chunk (LBA 54-80)
// fails; so does the single read of its LBA 60.
TEST_F(Extract, ReadErrorQuestionAnswers) {
    struct Case {
        const char* name;
        const char* keys;
        const char* fault;
        bool firstKept, secondRipped;
    } cases[] = {
        {"retry", "r", "lba=60 sense=03/11/00 times=2", true, true},
        {"ignore", "i", "lba=60 sense=03/11/00", true, true},
        {"abort and delete", "ay", "lba=60 sense=03/11/00", false, false},
        {"abort and keep", "an", "lba=60 sense=03/11/00", true, false},
        {"input ended", "", "lba=60 sense=03/11/00", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        osReadsWork = false;
        Load("audio 200 audio 200", {c.fault});
        std::vector<RipTrack> plan = Plan();
        const std::string out = Rip(plan, false, c.keys);
        EXPECT_NE(out.find("\r\nRead Error: Unrecovered read error (LBA 000060 to 000060)\r\n" +
                           std::string(kQuestion)),
                  std::string::npos)
            << out;
        EXPECT_EQ(Exists(plan[0].fileName), c.firstKept);
        EXPECT_EQ(Exists(plan[1].fileName), c.secondRipped);
        EXPECT_EQ(OverallLines(out).size(), c.secondRipped ? 2u : 0u);

        const std::string src = WavHeaderFor(200 * 2352) + Source(plan[0]);
        const std::string file = ReadFile(plan[0].fileName);
        const std::vector<Read> reads = Reads();
        const std::string key = c.keys;
        // Before the question, each sector of the chunk on its own.
        const std::vector<Read> rescued = Rescued(54, 27, AudioRead);
        EXPECT_NE(std::search(reads.begin(), reads.end(), rescued.begin(), rescued.end()),
                  reads.end());
        if (key == "r") {
            EXPECT_TRUE(file == src);
            // The failed range is read again, exactly.
            EXPECT_EQ(std::count(reads.begin(), reads.end(), AudioRead(54, 27)), 2);
            EXPECT_FALSE(flaws_.Any());
        } else if (key == "i") {
            // Only the unreadable sector is zeros, the rest intact.
            std::string want = src;
            want.replace(44 + 60 * 2352, 2352, std::string(2352, '\0'));
            ASSERT_EQ(file.size(), src.size());
            EXPECT_TRUE(file == want);
            EXPECT_EQ(flaws_.Of(1).zeroed, 1u);
            EXPECT_NE(out.find("\r\nNote: Nulled/Zeroed sectors and ignored read errors\r\n"),
                      std::string::npos);
            EXPECT_EQ(std::count(reads.begin(), reads.end(), AudioRead(54, 27)), 1);
            EXPECT_NE(std::find(reads.begin(), reads.end(), AudioRead(81, 27)), reads.end());
            EXPECT_GT(FindOp(kStartStop), 0);  // the drive restarted
        } else {
            EXPECT_NE(out.find(kDelete), std::string::npos);
            if (c.firstKept) {
                EXPECT_TRUE(file == src.substr(0, 44 + 54 * 2352));
            }
            EXPECT_EQ(std::find(reads.begin(), reads.end(), AudioRead(81, 27)), reads.end());
        }
        TearDown();
        SetUp();
    }
}

// A failed chunk (LBA 54-80 of a track of 200) is read sector by sector
// before anything is zeroed: the sectors that read are kept, Ignore fills
// only the others (zeros, or blank raw sectors of the track's mode), and the
// question names their range.
TEST_F(Extract, OnlyUnreadableSectorsAreFilled) {
    struct Pattern {
        const char* name;
        const char* fault;
        uint32_t first, last;  // unreadable; first > last: none
    } patterns[] = {
        {"a passing fault", "lba=60 times=1", 1, 0},
        {"one sector", "lba=60", 60, 60},
        {"four sectors mid-chunk", "lba=60-63", 60, 63},
        {"the whole chunk", "lba=54-80", 54, 80},
        {"the chunk's first sector", "lba=54", 54, 54},
        {"the chunk's last sector", "lba=80", 80, 80},
    };
    struct Kind {
        const char* name;
        const char* disc;
        bool raw, secure;
    } kinds[] = {
        {"audio", "audio 200", false, false},
        {"audio /SECURE", "audio 200", false, true},
        {"raw mode 1", "mode1 200 noiso", true, false},
        {"raw mode 1 /SECURE", "mode1 200 noiso", true, true},
    };
    for (const Kind& k : kinds) {
        for (const Pattern& p : patterns) {
            SCOPED_TRACE(testing::Message() << k.name << ", " << p.name);
            settings_.rawData = k.raw;
            settings_.secureAudio = k.secure;
            osReadsWork = false;  // no raw-read control code to fall back on
            Load(k.disc, {p.fault});
            std::vector<RipTrack> plan = Plan();
            const std::string out = Rip(plan, false, "i");
            const bool asked = p.first <= p.last;
            const uint32_t bad = asked ? p.last - p.first + 1 : 0;
            char line[96];
            std::snprintf(line, sizeof line,
                          "\r\nRead Error: Unrecovered read error (LBA %06u to %06u)\r\n", p.first,
                          p.last);
            EXPECT_EQ(out.find(line) != std::string::npos, asked) << out;
            EXPECT_EQ(out.find(kQuestion) != std::string::npos, asked);
            EXPECT_EQ(flaws_.Of(1).zeroed, bad);
            EXPECT_EQ(flaws_.Any(), asked);
            EXPECT_EQ(OverallLines(out).size(), 1u);

            std::string want = Source(plan[0]);
            for (uint32_t lba = p.first; lba <= p.last && asked; ++lba) {
                std::string blank(2352, '\0');
                if (k.raw) {
                    vd::sector_finish(reinterpret_cast<uint8_t*>(&blank[0]),
                                      static_cast<int32_t>(lba), vd::SectorKind::Mode1);
                }
                want.replace(lba * 2352, 2352, blank);
            }
            std::string file = ReadFile(plan[0].fileName);
            if (!k.raw) file = file.substr(44);
            ASSERT_EQ(file.size(), want.size());
            EXPECT_TRUE(file == want);
            TearDown();
            SetUp();
        }
    }
}

// The read-CD-audio method: dropped for good by a drive that refuses it,
// kept by one that has delivered, and not dropped for a medium error.
TEST_F(Extract, AudioReadMethodFallback) {
    {
        SCOPED_TRACE("drive refuses READ CD audio");
        Load("audio 100", {}, [](vd::DriveConfig& k) { k.read_cd_audio = false; });
        std::vector<RipTrack> plan = Plan();
        const std::string out = Rip(plan, false);
        EXPECT_EQ(Reads(), (std::vector<Read>{AudioRead(0, 27)}));
        EXPECT_EQ(drive_->rawReads(), 4u);
        EXPECT_TRUE(ReadFile(plan[0].fileName).substr(44) == Source(plan[0]));
        EXPECT_EQ(out.find("Error"), std::string::npos);
        EXPECT_FALSE(rip_->reader.AudioMethod().usable);
        TearDown();
        SetUp();
    }
    {
        SCOPED_TRACE("proven method survives a later failure");
        Load("audio 100", {"lba=60 sense=0B/00/00 times=1"});
        std::vector<RipTrack> plan = Plan();
        const std::string out = Rip(plan, false);
        EXPECT_EQ(Reads(), (std::vector<Read>{AudioRead(0, 27), AudioRead(27, 27),
                                              AudioRead(54, 27), AudioRead(81, 19)}));
        EXPECT_EQ(drive_->rawReads(), 1u);  // the failed chunk only
        EXPECT_TRUE(ReadFile(plan[0].fileName).substr(44) == Source(plan[0]));
        EXPECT_EQ(out.find("Error"), std::string::npos);
        TearDown();
        SetUp();
    }
    {
        SCOPED_TRACE("medium error on the first read, no drive handle");
        Load("audio 100", {"lba=5 sense=03/11/00 times=2"});
        rip_->drive.Close();  // no drive handle
        std::vector<RipTrack> plan = Plan();
        const std::string out = Rip(plan, false, "r");
        std::vector<Read> want = Rescued(0, 27, AudioRead);
        for (const Read& r :
             {AudioRead(0, 27), AudioRead(27, 27), AudioRead(54, 27), AudioRead(81, 19)})
            want.push_back(r);
        EXPECT_EQ(Reads(), want);
        EXPECT_TRUE(ReadFile(plan[0].fileName).substr(44) == Source(plan[0]));
        EXPECT_TRUE(rip_->reader.AudioMethod().proven);
    }
}

// Only a refusal (ILLEGAL REQUEST) drops READ CD audio: any other failure of
// the very first chunk, or a chunk "read" without data moving, is a read
// error whose Retry sends READ CD again (the sector-by-sector reads of the
// chunk failed too).
TEST_F(Extract, FailuresThatAreNoRefusalAreRetried) {
    const char* faults[] = {
        "lba=0 status=busy times=2",    "lba=0 sense=06/28/00 times=2",
        "lba=0 sense=06/29/00 times=2", "lba=0 sense=04/44/00 times=2",
        "lba=0 sense=02/04/01 times=2", "lba=0 nodata times=2",
        "lba=60 nodata times=2",
    };
    for (const char* fault : faults) {
        SCOPED_TRACE(fault);
        Load("audio 100", {fault});
        rip_->drive.Close();  // no drive handle
        std::vector<RipTrack> plan = Plan();
        const std::string out = Rip(plan, false, "r");
        const uint32_t failed = std::string(fault).find("lba=60") == 0 ? 54 : 0;
        std::vector<Read> want;
        for (uint32_t lba = 0; lba < 100; lba += 27) {
            if (lba == failed) {
                for (const Read& r : Rescued(lba, 27, AudioRead)) want.push_back(r);
            }
            want.push_back(AudioRead(lba, lba + 27 <= 100 ? 27 : 100 - lba));
        }
        EXPECT_EQ(Reads(), want);
        EXPECT_NE(out.find("Read Error: "), std::string::npos);
        EXPECT_TRUE(ReadFile(plan[0].fileName).substr(44) == Source(plan[0]));
        EXPECT_TRUE(rip_->reader.AudioMethod().usable);
        TearDown();
        SetUp();
    }
}

// The handler's "finish the track first": the track completes, no further
// one starts, also when the answer arrives while the next track is being
// prepared.
TEST_F(Extract, StopAfterTrack) {
    struct Case {
        const char* name;
        uint8_t op;
        int occurrence;  // the command at which the handler answers
        size_t ripped;
    } cases[] = {
        {"during a chunk of track 1", kReadCd, 2, 1},
        {"while track 2 is prepared", kSetSpeed, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load("audio 100 audio 100 audio 100");
        int seen = 0;
        onCommand = [&](const uint8_t* cdb) {
            if (cdb[0] == c.op && ++seen == c.occurrence) RipState = RIP_STOP_AFTER_TRACK;
        };
        std::vector<RipTrack> plan = Plan();
        const std::string out = Rip(plan, true);
        for (size_t i = 0; i < plan.size(); ++i) {
            if (i < c.ripped) {
                EXPECT_TRUE(ReadFile(plan[i].fileName).substr(44) == Source(plan[i])) << i;
            } else {
                EXPECT_FALSE(Exists(plan[i].fileName)) << i;
            }
        }
        std::vector<std::vector<uint32_t>> overall = OverallLines(out);
        ASSERT_EQ(overall.size(), c.ripped);
        EXPECT_EQ(overall.back()[1], c.ripped);
        EXPECT_EQ(ProgressLines(out).back().percent, 100u);
        TearDown();
        SetUp();
    }
}

// An abort request during a chunk: that chunk is written, its progress line
// is not, and nothing follows.
TEST_F(Extract, AbortRequestStopsAfterTheChunk) {
    Load("audio 100 audio 100");
    onCommand = [](const uint8_t* cdb) {
        if (cdb[0] == kReadCd && Be32(cdb + 2) == 27) AbortRequested = 1;
    };
    std::vector<RipTrack> plan = Plan();
    const std::string out = Rip(plan, false);
    EXPECT_TRUE(ReadFile(plan[0].fileName) ==
                WavHeaderFor(100 * 2352) + Source(plan[0]).substr(0, 54 * 2352));
    EXPECT_EQ(ProgressLines(out), (std::vector<Progress>{{27, 0, 26}}));
    EXPECT_TRUE(OverallLines(out).empty());
    EXPECT_FALSE(Exists(plan[1].fileName));
}

// Files that cannot be created or written stop the run; what was ripped
// before stays intact.
TEST_F(Extract, FileFailuresStopTheRun) {
    struct Case {
        const char* name;
        const char* target;  // for track 2; "dir" = a directory in its place
        const char* message;
    } cases[] = {
        {"disk full on a data chunk", "/dev/full", "\r\nError: Write operation failed : "},
        {"cannot create", "dir", "Error: Cannot create file ('"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load("audio 100 mode1 200 noiso audio 100");
        std::vector<RipTrack> plan = Plan();
        if (std::string(c.target) == "dir") {
            ASSERT_EQ(mkdir(plan[1].fileName, 0755), 0);
        } else {
            std::snprintf(plan[1].fileName, sizeof plan[1].fileName, "%s", c.target);
        }
        const std::string out = Rip(plan, false);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_TRUE(ReadFile(plan[0].fileName).substr(44) == Source(plan[0]));
        EXPECT_FALSE(Exists(plan[2].fileName));
        EXPECT_EQ(OverallLines(out).size(), 1u);
        TearDown();
        SetUp();
    }
}

TEST_F(Extract, HeaderWriteFailureStops) {
    Load("audio 100");
    std::vector<RipTrack> plan = Plan();
    std::snprintf(plan[0].fileName, sizeof plan[0].fileName, "/dev/full");
    const std::string out = Rip(plan, false);
    EXPECT_EQ(out.find("Error: Write operation failed : "), 0u) << out;
    EXPECT_TRUE(Reads().empty());
}

// Without a loaded encoder library the encoder calls fail: the run stops at
// the first audio track. /MP3 skips the data tracks, which still count.
TEST_F(Extract, EncoderUnavailable) {
    {
        SCOPED_TRACE("mp3");
        settings_.mp3Only = settings_.mp3Output = true;
        settings_.audioExtension = ".mp3";
        Load("mode1 100 noiso audio 100");
        std::vector<RipTrack> plan = Plan();
        const std::string out = Rip(plan, true);
        char skip[64];
        std::snprintf(skip, sizeof skip,
                      "Skipping : Data Track 01 (%s Bytes)\r\nOverall %%: ", plan[0].sizeText);
        EXPECT_NE(out.find(skip), std::string::npos) << out;
        const uint32_t percent = plan[0].sectors * 100 / (plan[0].sectors + plan[1].sectors);
        EXPECT_EQ(OverallLines(out), (std::vector<std::vector<uint32_t>>{{percent, 1, 2}}));
        EXPECT_NE(out.find("Error: Failed to open MP3 encoding stream\r\nError: Check your "
                           "encoding parameters\r\n"),
                  std::string::npos);
        EXPECT_FALSE(Exists(plan[0].fileName));
        EXPECT_TRUE(Reads().empty());
        TearDown();
        SetUp();
    }
    {
        SCOPED_TRACE("ape");
        settings_.apeOutput = true;
        settings_.audioExtension = ".ape";
        Load("audio 100");
        std::vector<RipTrack> plan = Plan();
        const std::string out = Rip(plan, true);
        EXPECT_NE(out.find("Error: Failed to open APE encoding stream ("), std::string::npos);
        EXPECT_FALSE(Exists(plan[0].fileName));  // the library would create it
        EXPECT_TRUE(Reads().empty());
    }
}

// /NORMALIZE amplifies WAV tracks after ripping; headerless .bin audio is
// announced but left as it is; data tracks are not touched.
TEST_F(Extract, NormalizeAfterTheTrack) {
    for (bool redump : {false, true}) {
        SCOPED_TRACE(redump ? "redump" : "wav");
        settings_.normalize = true;
        settings_.redump = redump;
        settings_.audioExtension = redump ? ".bin" : ".wav";
        Load("audio 60 mode1 40 noiso");
        std::vector<RipTrack> plan = Plan();
        const std::string out = Rip(plan, false);
        // Audio tracks only.
        const std::string notice = "\r\nNotice   : Normalizing/Amplifying...";
        EXPECT_EQ(out.find(notice + "\r\nOverall") + notice.size(), out.find("\r\nOverall"));
        EXPECT_EQ(out.find(notice), out.rfind(notice));
        const std::string file = ReadFile(plan[0].fileName);
        const std::string src = Source(plan[0]);
        if (redump) {
            EXPECT_TRUE(file == src);
        } else {
            ASSERT_EQ(file.size(), 44 + src.size());
            EXPECT_EQ(file.substr(0, 44), WavHeaderFor(60 * 2352));
            int peak = 0;
            for (size_t i = 44; i + 1 < file.size(); i += 2) {
                int s = static_cast<int16_t>(static_cast<uint8_t>(file[i]) |
                                             static_cast<uint8_t>(file[i + 1]) << 8);
                peak = std::max(peak, std::abs(s));
            }
            EXPECT_EQ(peak, 32767);
        }
        TearDown();
        SetUp();
    }
}

// A plan whose tracks hold no sectors (a table the plan had to clamp): the
// file is only the header, nothing is read, and the overall line shows the
// run complete instead of dividing by zero.
TEST_F(Extract, EmptyPlan) {
    Load("audio 100");
    std::vector<RipTrack> plan = {Track(1, TRACK_AUDIO, 50, 0)};
    const std::string out = Rip(plan, false);
    EXPECT_EQ(ReadFile(plan[0].fileName), WavHeaderFor(0));
    EXPECT_TRUE(Reads().empty());
    EXPECT_TRUE(ProgressLines(out).empty());
    EXPECT_EQ(OverallLines(out), (std::vector<std::vector<uint32_t>>{{100, 1, 1}}));
}
