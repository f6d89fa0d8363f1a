#include "disc/audio_offset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "device/drive.h"
#include "device/scsi.h"
#include "device/scsi_codes.h"
#include "disc/qlayout.h"
#include "disc/sectors.h"
#include "disc/subchannel.h"

#ifdef QUILLON_HAVE_VDRIVE
#include "tests/unit/support/model_drive.h"
#endif

using AudioOffset = ::testing::Test;

namespace {

RipTrack Track(uint8_t number, uint8_t type, uint32_t first, uint32_t sectors,
               uint8_t session = 1) {
    RipTrack t{};
    t.trackNumber = number;
    t.trackType = type;
    t.session = session;
    t.firstLba = first;
    t.sectors = sectors;
    t.lastLba = first + sectors - 1;
    return t;
}

std::string Text(const AudioShiftPlan& p) {
    char t[160];
    std::snprintf(t, sizeof t, "first %u sectors %u skip %u lead %u copy %u tail %u", p.driveFirst,
                  p.sectors, p.skipSamples, p.leadZeros, p.copySamples, p.tailZeros);
    return t;
}

}  // namespace

// Which drive sectors a chunk needs and where its zeros go, at the edges of
// the audio area, for both signs, exactly at and just past whole sectors.
TEST_F(AudioOffset, PlansTheShiftedWindow) {
    struct Case {
        uint32_t lba, count;
        int32_t offset;
        AudioArea area;
        AudioShiftPlan plan;
    };
    const uint32_t chunk = 27 * 588;
    const Case cases[] = {
        {100, 27, 0, {100, 200}, {100, 27, 0, 0, chunk, 0}},
        // One sample late: one sector more, the first sample skipped.
        {100, 27, 6, {100, 200}, {100, 28, 6, 0, chunk, 0}},
        {127, 27, 6, {100, 200}, {127, 28, 6, 0, chunk, 0}},
        // Before the area's start: zeros, and no sector before it is read.
        {100, 27, -6, {100, 200}, {100, 27, 0, 6, chunk - 6, 0}},
        {127, 27, -6, {100, 200}, {126, 28, 582, 0, chunk, 0}},
        // Whole sectors: the window moves, it does not grow.
        {100, 27, 588, {100, 200}, {101, 27, 0, 0, chunk, 0}},
        {110, 27, -5880, {0, 1000}, {100, 27, 0, 0, chunk, 0}},
        {100, 27, 5880, {0, 1000}, {110, 27, 0, 0, chunk, 0}},
        {100, 27, 5881, {0, 1000}, {110, 28, 1, 0, chunk, 0}},
        // The area's end: the tail is zeros, the window stops at the end.
        {190, 10, 667, {100, 200}, {191, 9, 79, 0, 10 * 588 - 667, 667}},
        {199, 1, 1, {100, 200}, {199, 1, 1, 0, 587, 1}},
        // LBA 0 with a negative offset.
        {0, 27, -1164, {0, 50}, {0, 26, 0, 1164, chunk - 1164, 0}},
        // A chunk whose every sample lies outside: nothing read.
        {100, 2, -5880, {100, 102}, {0, 0, 0, 2 * 588, 0, 0}},
        {0, 5, 5880, {0, 5}, {0, 0, 0, 5 * 588, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "lba " << c.lba << " count " << c.count << " offset " << c.offset);
        const AudioShiftPlan got = PlanAudioShift(c.lba, c.count, c.offset, c.area);
        EXPECT_EQ(Text(got), Text(c.plan));
        EXPECT_EQ(got.leadZeros + got.copySamples + got.tailZeros, c.count * 588);
        EXPECT_LE(got.sectors, 28u);
    }
}

std::vector<std::vector<uint32_t>> Areas(const AudioLayout& layout) {
    std::vector<std::vector<uint32_t>> out;
    for (uint32_t i = 0; i < layout.areaCount; ++i)
        out.push_back({layout.areas[i].first, layout.areas[i].end});
    return out;
}

std::vector<std::vector<uint32_t>> Ranges(const AudioLayout& layout) {
    std::vector<std::vector<uint32_t>> out;
    for (uint32_t i = 0; i < layout.trackCount; ++i) {
        const AudioTrackRange& r = layout.tracks[i];
        out.push_back({r.trackNumber, r.first, r.end});
    }
    return out;
}

// The measured gaps of `plan`'s tracks: index0[i] for track i + 1, or the
// track's start (not measured).
DiscGaps Gaps(const std::vector<RipTrack>& plan, const std::vector<uint32_t>& index0) {
    DiscGaps g{};
    for (size_t i = 0; i < plan.size(); ++i) {
        TrackGaps& t = g.tracks[i];
        t.trackNumber = plan[i].trackNumber;
        t.index1 = plan[i].firstLba;
        t.index0 = index0[i];
        t.measured = index0[i] != t.index1;
        t.exact = true;
    }
    return g;
}

// Audio tracks that touch make one area; a data track, the gap kept before
// it, a session's end and an empty track split them. Measured pregaps are
// audio of their own track, wherever ApplyGaps put them; the AccurateRip
// ranges run from INDEX 01 to the next INDEX 01.
TEST_F(AudioOffset, LayoutOfTheDisc) {
    struct Case {
        const char* what;
        std::vector<RipTrack> tracks;
        std::vector<uint32_t> index0;  // empty: no gaps measured
        bool pregapsInFiles;
        std::vector<std::vector<uint32_t>> areas;   // first, end
        std::vector<std::vector<uint32_t>> ranges;  // track, first, end
    };
    const Case cases[] = {
        {"audio only",
         {Track(1, TRACK_AUDIO, 0, 100), Track(2, TRACK_AUDIO, 100, 60)},
         {},
         false,
         {{0, 160}},
         {{1, 0, 100}, {2, 100, 160}}},
        {"data first",
         {Track(1, TRACK_MODE1_2048, 0, 1050), Track(2, TRACK_AUDIO, 1200, 60),
          Track(3, TRACK_AUDIO, 1260, 40)},
         {},
         false,
         {{1200, 1300}},
         {{2, 1200, 1260}, {3, 1260, 1300}}},
        {"audio, data, audio",
         {Track(1, TRACK_AUDIO, 0, 375), Track(2, TRACK_MODE1_2048, 600, 1000),
          Track(3, TRACK_AUDIO, 1750, 50)},
         {},
         false,
         {{0, 375}, {1750, 1800}},
         {{1, 0, 375}, {3, 1750, 1800}}},
        {"second session",
         {Track(1, TRACK_AUDIO, 0, 500), Track(2, TRACK_AUDIO, 500, 400, 1),
          Track(3, TRACK_AUDIO, 900, 300, 2)},
         {},
         false,
         {{0, 900}, {900, 1200}},
         {{1, 0, 500}, {2, 500, 900}, {3, 900, 1200}}},
        {"gap between audio tracks",
         {Track(1, TRACK_AUDIO, 0, 100), Track(2, TRACK_AUDIO, 150, 60)},
         {},
         false,
         {{0, 100}, {150, 210}},
         {{1, 0, 100}, {2, 150, 210}}},
        {"empty track",
         {Track(1, TRACK_AUDIO, 0, 100), Track(2, TRACK_AUDIO, 100, 0),
          Track(3, TRACK_AUDIO, 100, 50)},
         {},
         false,
         {{0, 100}, {100, 150}},
         {{1, 0, 100}, {3, 100, 150}}},
        {"hidden track one audio",
         {Track(1, TRACK_AUDIO, 40, 60), Track(2, TRACK_AUDIO, 100, 60)},
         {},
         false,
         {{0, 160}},
         {{1, 40, 100}, {2, 100, 160}}},
        // Measured: the data track's pregap is data, the audio track's after
        // it audio, whether or not it went into the track's file.
        {"pregaps not moved",
         {Track(1, TRACK_AUDIO, 0, 375), Track(2, TRACK_MODE1_2048, 600, 1000),
          Track(3, TRACK_AUDIO, 1750, 50), Track(4, TRACK_AUDIO, 1800, 70)},
         {0, 375, 1600, 1780},
         false,
         {{0, 375}, {1600, 1870}},
         {{1, 0, 375}, {3, 1750, 1800}, {4, 1800, 1870}}},
        {"pregaps moved",
         {Track(1, TRACK_AUDIO, 0, 375), Track(2, TRACK_MODE1_2048, 600, 1000),
          Track(3, TRACK_AUDIO, 1750, 50), Track(4, TRACK_AUDIO, 1800, 70)},
         {0, 375, 1600, 1780},
         true,
         {{0, 375}, {1600, 1870}},
         {{1, 0, 375}, {3, 1750, 1800}, {4, 1800, 1870}}},
        {"a data track's pregap longer than assumed",
         {Track(1, TRACK_AUDIO, 0, 375), Track(2, TRACK_MODE1_2048, 600, 1000)},
         {0, 300},
         true,
         {{0, 300}},
         {{1, 0, 300}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<RipTrack> plan = c.tracks;
        DiscGaps gaps{};
        if (!c.index0.empty()) {
            gaps = Gaps(plan, c.index0);
            DiscInfo info{};
            info.trackCount = static_cast<uint8_t>(plan.size());
            for (size_t i = 0; i < plan.size(); ++i) info.ripTracks[i] = plan[i];
            ApplyQLayout(&info, gaps, c.pregapsInFiles);
            for (size_t i = 0; i < plan.size(); ++i) plan[i] = info.ripTracks[i];
        }
        AudioLayout layout;
        BuildAudioLayout(plan.data(), static_cast<uint32_t>(plan.size()),
                         c.index0.empty() ? nullptr : &gaps, &layout);
        EXPECT_EQ(Areas(layout), c.areas);
        EXPECT_EQ(Ranges(layout), c.ranges);
    }
}

// The shifter looks the chunk's first sector up in the areas it was given.
TEST_F(AudioOffset, FindsTheAreaOfASector) {
    // A drive that is never sent a command: the areas are the shifter's own.
    NativeTransport transport;
    Drive device(transport);
    SectorReader reader(device);
    AudioShifter shifter(reader);
    AudioArea a;
    EXPECT_FALSE(shifter.FindArea(0, &a));  // a new shifter knows no area
    AudioLayout layout{};
    layout.areas[0] = AudioArea{0, 375};
    layout.areas[1] = AudioArea{1600, 1870};
    layout.areaCount = 2;
    shifter.SetAreas(layout);
    for (uint32_t lba : {0u, 374u, 375u, 1599u, 1600u, 1869u, 1870u}) {
        SCOPED_TRACE(lba);
        const bool found = shifter.FindArea(lba, &a);
        EXPECT_EQ(found, lba < 375 || (lba >= 1600 && lba < 1870));
        if (found) {
            EXPECT_EQ(a.first, lba < 375 ? 0u : 1600u);
        }
    }
    layout.areaCount = 0;
    shifter.SetAreas(layout);  // the next areas replace the last ones
    EXPECT_FALSE(shifter.FindArea(0, &a));
}

#ifdef QUILLON_HAVE_VDRIVE
namespace {

using support::HookReply;
using support::ModelDrive;

constexpr uint8_t kReadCd = 0xBE;
const char kDisc[] = "audio 60, audio 40";
constexpr uint32_t kLeadOut = 100;

// The disc's own samples, as a drive without an offset reads them.
std::vector<uint8_t> DiscBytes() {
    ModelDrive plain(kDisc);
    plain.Attach();
    SectorReader& reader = plain.reader();
    std::vector<uint8_t> all;
    for (uint32_t lba = 0; lba < kLeadOut; lba += 20) {
        EXPECT_TRUE(reader.ReadAudioChunk(lba, 20));
        all.insert(all.end(), reader.Data(), reader.Data() + 20 * RAW_SECTOR_SIZE);
    }
    return all;
}

// The output a corrected rip must give for sectors [lba, lba + count): the
// disc's samples, zeros where the drive's sample k + offset lies outside
// the disc's audio [0, kLeadOut).
std::vector<uint8_t> Expected(const std::vector<uint8_t>& disc, uint32_t lba, uint32_t count,
                              int32_t offset) {
    std::vector<uint8_t> out(disc.begin() + lba * RAW_SECTOR_SIZE,
                             disc.begin() + (lba + count) * RAW_SECTOR_SIZE);
    for (uint32_t i = 0; i < count * 588; ++i) {
        const int64_t from = int64_t{lba} * 588 + i + offset;
        if (from < 0 || from >= int64_t{kLeadOut} * 588) std::memset(out.data() + i * 4, 0, 4);
    }
    return out;
}

void UseDiscAreas(AudioShifter& shifter) {
    const RipTrack tracks[] = {Track(1, TRACK_AUDIO, 0, 60), Track(2, TRACK_AUDIO, 60, 40)};
    AudioLayout layout;
    BuildAudioLayout(tracks, 2, nullptr, &layout);
    shifter.SetAreas(layout);
}

// A drive's reader with a shifter on it that knows the disc's audio area.
struct Shifting {
    explicit Shifting(ModelDrive& drive) : reader(drive.reader()), shifter(reader) {
        UseDiscAreas(shifter);
    }
    bool Read(uint32_t lba, uint32_t count, int32_t offset, uint32_t* zeros) {
        return shifter.ReadShifted(lba, count, offset, zeros);
    }
    std::vector<uint8_t> Output(uint32_t count) const {
        return std::vector<uint8_t>(reader.Data(), reader.Data() + count * RAW_SECTOR_SIZE);
    }
    SectorReader& reader;
    AudioShifter shifter;
};

struct Rip {
    std::vector<uint8_t> bytes;
    uint32_t zeros = 0;
    bool ok = true;
};

// The whole disc in chunks of `chunk` sectors, in order.
Rip ReadAll(Shifting& shifting, int32_t offset, uint32_t chunk) {
    Rip r;
    for (uint32_t lba = 0; lba < kLeadOut && r.ok; lba += chunk) {
        const uint32_t n = lba + chunk <= kLeadOut ? chunk : kLeadOut - lba;
        uint32_t zeros = 0;
        r.ok = shifting.Read(lba, n, offset, &zeros);
        r.zeros += zeros;
        const std::vector<uint8_t> out = shifting.Output(n);
        r.bytes.insert(r.bytes.end(), out.begin(), out.end());
    }
    return r;
}

}  // namespace

// A drive whose stream is `offset` samples late, corrected by the same
// offset, in chunks that do and do not divide the disc, reading each drive
// sector once.
TEST_F(AudioOffset, CorrectedReadsGiveTheDiscsSamples) {
    const std::vector<uint8_t> disc = DiscBytes();
    for (int32_t offset : {-5880, -1164, -588, -1, 1, 6, 667, 1776, 5880}) {
        for (uint32_t chunk : {1u, 7u, 27u}) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " chunk " << chunk);
            ModelDrive drive(kDisc);  // a new drive, with a reader of its own
            drive.Attach();
            drive.config().read_offset = offset;
            drive.config().overread = true;
            Shifting shifting(drive);
            const Rip r = ReadAll(shifting, offset, chunk);
            ASSERT_TRUE(r.ok);
            EXPECT_TRUE(r.bytes == Expected(disc, 0, kLeadOut, offset));
            EXPECT_EQ(r.zeros, static_cast<uint32_t>(offset < 0 ? -offset : offset));
            uint32_t sectorsRead = 0;
            for (const std::vector<uint8_t>& cdb : drive.cdbs()) {
                if (cdb[0] == kReadCd) sectorsRead += cdb[6] << 16 | cdb[7] << 8 | cdb[8];
            }
            const uint32_t outside = (static_cast<uint32_t>(offset < 0 ? -offset : offset)) / 588;
            EXPECT_EQ(sectorsRead, kLeadOut - outside);
        }
    }
}

// Chunks out of order (a retry, a jump back) come out the same as in order.
TEST_F(AudioOffset, ChunksInAnyOrder) {
    const std::vector<uint8_t> disc = DiscBytes();
    ModelDrive drive(kDisc);
    drive.Attach();
    drive.config().read_offset = 667;
    Shifting shifting(drive);
    for (uint32_t lba : {27u, 27u, 0u, 54u, 27u, 81u, 80u, 79u}) {
        SCOPED_TRACE(lba);
        const uint32_t n = lba + 19 <= kLeadOut ? 19 : kLeadOut - lba;
        uint32_t zeros = 0;
        ASSERT_TRUE(shifting.Read(lba, n, 667, &zeros));
        EXPECT_TRUE(shifting.Output(n) == Expected(disc, lba, n, 667));
        // Past the lead-out by the end's 667 samples less what stops short of it.
        const int64_t past = int64_t{lba + n} * 588 + 667 - int64_t{kLeadOut} * 588;
        EXPECT_EQ(zeros, past > 0 ? static_cast<uint32_t>(past) : 0u);
    }
}

// A drive that cannot overread refuses the last sectors as an illegal
// request: what the rip needs of them is zeros, counted; a medium error
// there stays a read error, and the read method stays as it was.
TEST_F(AudioOffset, RefusalsAtTheLeadOut) {
    const std::vector<uint8_t> disc = DiscBytes();
    {
        ModelDrive drive(kDisc);  // a new drive, with a reader of its own
        drive.Attach();
        drive.config().read_offset = -1164;
        drive.config().overread = false;
        Shifting shifting(drive);
        const Rip r = ReadAll(shifting, -1164, 27);
        ASSERT_TRUE(r.ok);
        // Drive sector 98 holds disc samples from 98 * 588 + 1164 on, past
        // the lead-out: the 12 the rip needs of it are zeros.
        std::vector<uint8_t> want = Expected(disc, 0, kLeadOut, -1164);
        std::memset(want.data() + want.size() - 12 * 4, 0, 12 * 4);
        EXPECT_TRUE(r.bytes == want);
        EXPECT_EQ(r.zeros, 1164u + 12u);
        EXPECT_TRUE(shifting.reader.AudioMethod().usable);
    }
    {
        // The first read of the run fails: drive sector 98, which holds disc
        // samples from 98 * 588 + 1175 on, is refused, 97 alone is not. The
        // refusal does not drop the method; the chunk's last sample is zero.
        ModelDrive drive(kDisc);  // a new drive, with a reader of its own
        drive.Attach();
        drive.config().read_offset = -1175;
        drive.config().overread = false;
        Shifting shifting(drive);
        uint32_t zeros = 0;
        ASSERT_TRUE(shifting.Read(99, 1, -1175, &zeros));
        EXPECT_EQ(zeros, 1u);
        std::vector<uint8_t> want = Expected(disc, 99, 1, -1175);
        std::memset(want.data() + RAW_SECTOR_SIZE - 4, 0, 4);
        EXPECT_TRUE(shifting.Output(1) == want);
        EXPECT_TRUE(shifting.reader.AudioMethod().usable);
        ASSERT_TRUE(shifting.Read(27, 27, -1175, &zeros));
        EXPECT_TRUE(shifting.Output(27) == Expected(disc, 27, 27, -1175));
    }
    {
        ModelDrive drive(kDisc);  // a new drive, with a reader of its own
        drive.Attach();
        drive.config().read_offset = -1164;
        drive.config().overread = true;
        drive.hook([](const uint8_t* cdb, uint8_t*, uint32_t) {
            const uint32_t lba =
                static_cast<uint32_t>(cdb[2] << 24 | cdb[3] << 16 | cdb[4] << 8 | cdb[5]);
            const uint32_t n = static_cast<uint32_t>(cdb[6] << 16 | cdb[7] << 8 | cdb[8]);
            if (cdb[0] == kReadCd && lba + n > 98)
                return HookReply::Sense(SENSE_MEDIUM_ERROR, ASC_UNRECOVERED_READ_ERROR);
            return HookReply{};
        });
        Shifting shifting(drive);
        const Rip r = ReadAll(shifting, -1164, 27);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(drive.device().LastStatus().senseKey, SENSE_MEDIUM_ERROR);
    }
}

namespace {

// Hidden audio before track 1, a data track, an audio track after it with a
// pregap of 150 and one with a pregap of 20: track 1 at 40 (audio from 0),
// track 2 at 365 (its pregap from 140), track 3 at 815 (from 665), track 4 at
// 925 (from 905), the lead-out at 985.
const char kGappedDisc[] = "audio 100 htoa 40, mode1 300, audio 90, audio 60 pregap 20";

struct Plan {
    const char* what;
    std::vector<RipTrack> tracks;
    bool measured;
    std::vector<std::vector<uint32_t>> audio;  // where the disc's audio is, as the plan knows it
};

}  // namespace

// Every audio track's file, read chunk by chunk from its plan's start as a
// rip reads it, holds the disc's own samples, zeros only where the shift
// leaves the disc's audio, whatever the plan did with the pregaps: no zeros
// at a chunk's boundary, none where the pregap before INDEX 01 is audio.
TEST_F(AudioOffset, ShiftedTracksOfEveryPlanHoldTheDiscsSamples) {
    const uint32_t leadOut = 985;
    // The disc's samples over its audio, as a drive without an offset reads them.
    std::vector<uint8_t> disc(leadOut * RAW_SECTOR_SIZE, 0);
    {
        ModelDrive plain(kGappedDisc);
        plain.Attach();
        for (const std::vector<uint32_t>& run :
             std::vector<std::vector<uint32_t>>{{0, 140}, {665, leadOut}}) {
            for (uint32_t lba = run[0]; lba < run[1]; ++lba) {
                ASSERT_TRUE(plain.reader().ReadAudioChunk(lba, 1)) << lba;
                std::memcpy(disc.data() + lba * RAW_SECTOR_SIZE, plain.reader().Data(),
                            RAW_SECTOR_SIZE);
            }
        }
    }
    const std::vector<uint32_t> index0 = {40, 140, 665, 905};
    const Plan plans[] = {
        // The TOC's frame alone: a pregap after data is taken for no audio.
        {"no gaps",
         {Track(1, TRACK_AUDIO, 40, 100), Track(2, TRACK_MODE1_2048, 365, 300),
          Track(3, TRACK_AUDIO, 815, 110), Track(4, TRACK_AUDIO, 925, 60)},
         false,
         {{0, 140}, {815, leadOut}}},
        {"pregaps out of the files",
         {Track(1, TRACK_AUDIO, 40, 100), Track(2, TRACK_MODE1_2048, 365, 300),
          Track(3, TRACK_AUDIO, 815, 90), Track(4, TRACK_AUDIO, 925, 60)},
         true,
         {{0, 140}, {665, leadOut}}},
        {"pregaps heading their tracks",
         {Track(1, TRACK_AUDIO, 40, 100), Track(2, TRACK_MODE1_2048, 140, 525),
          Track(3, TRACK_AUDIO, 665, 240), Track(4, TRACK_AUDIO, 905, 80)},
         true,
         {{0, 140}, {665, leadOut}}},
        {"pregaps ending the tracks before",
         {Track(1, TRACK_AUDIO, 40, 100), Track(2, TRACK_MODE1_2048, 365, 300),
          Track(3, TRACK_AUDIO, 815, 110), Track(4, TRACK_AUDIO, 925, 60)},
         true,
         {{0, 140}, {665, leadOut}}},
        {"hidden audio and pregaps in files",
         {Track(1, TRACK_AUDIO, 0, 140), Track(2, TRACK_MODE1_2048, 140, 525),
          Track(3, TRACK_AUDIO, 665, 240), Track(4, TRACK_AUDIO, 905, 80)},
         true,
         {{0, 140}, {665, leadOut}}},
    };
    for (const Plan& plan : plans) {
        DiscGaps gaps{};
        for (size_t i = 0; i < plan.tracks.size(); ++i) {
            TrackGaps& g = gaps.tracks[i];
            g.trackNumber = plan.tracks[i].trackNumber;
            g.index1 = std::vector<uint32_t>{40, 365, 815, 925}[i];
            g.index0 = index0[i];
            g.measured = i > 0;
            g.exact = true;
        }
        AudioLayout layout;
        BuildAudioLayout(plan.tracks.data(), static_cast<uint32_t>(plan.tracks.size()),
                         plan.measured ? &gaps : nullptr, &layout);
        for (int32_t offset : {-1164, 0, 6, 667, 5880}) {
            SCOPED_TRACE(testing::Message() << plan.what << ", offset " << offset);
            ModelDrive drive(kGappedDisc);  // a new drive, with a reader of its own
            drive.Attach();
            drive.config().read_offset = offset;
            drive.config().overread = true;
            SectorReader& reader = drive.reader();
            AudioShifter shifter(reader);
            shifter.SetAreas(layout);
            for (const RipTrack& t : plan.tracks) {
                if (t.trackType != TRACK_AUDIO) continue;
                std::vector<uint8_t> got, want;
                uint32_t zeros = 0, wantZeros = 0;
                for (uint32_t lba = t.firstLba; lba < t.firstLba + t.sectors; lba += 27) {
                    const uint32_t n = std::min(27u, t.firstLba + t.sectors - lba);
                    uint32_t z = 0;
                    ASSERT_TRUE(shifter.ReadShifted(lba, n, offset, &z));
                    zeros += z;
                    got.insert(got.end(), reader.Data(), reader.Data() + n * RAW_SECTOR_SIZE);
                }
                // Output sample k is the drive's sample k + offset: the disc's
                // k when that lies in the audio around k, else zero.
                for (uint32_t k = t.firstLba * 588; k < (t.firstLba + t.sectors) * 588; ++k) {
                    const int64_t from = int64_t{k} + offset;
                    bool inside = false;
                    for (const std::vector<uint32_t>& run : plan.audio) {
                        if (k >= run[0] * 588 && k < run[1] * 588)
                            inside = from >= int64_t{run[0]} * 588 && from < int64_t{run[1]} * 588;
                    }
                    const uint8_t* sample = disc.data() + size_t{k} * 4;
                    const uint8_t silence[4] = {};
                    want.insert(want.end(), inside ? sample : silence,
                                (inside ? sample : silence) + 4);
                    if (!inside) ++wantZeros;
                }
                ASSERT_EQ(got.size(), want.size());
                size_t at = 0;
                while (at < got.size() && got[at] == want[at]) ++at;
                EXPECT_EQ(at, got.size())
                    << "track " << int(t.trackNumber) << ": first difference at sample "
                    << at / 4 + size_t{t.firstLba} * 588;
                EXPECT_EQ(zeros, wantZeros) << "track " << int(t.trackNumber);
            }
        }
    }
}
#endif
