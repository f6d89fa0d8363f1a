#include "disc/audio_offset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/drive.h"
#include "device/scsi.h"
#include "device/scsi_codes.h"
#include "disc/sectors.h"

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

// Audio tracks that follow each other make one area; a data track, the gap
// kept before it, a session's end and an empty track split them.
TEST_F(AudioOffset, AreasOfThePlan) {
    struct Case {
        const char* what;
        std::vector<RipTrack> tracks;
        std::vector<std::vector<uint32_t>> areas;  // first, end
    };
    const Case cases[] = {
        {"audio only", {Track(1, TRACK_AUDIO, 0, 100), Track(2, TRACK_AUDIO, 100, 60)}, {{0, 160}}},
        {"data first",
         {Track(1, TRACK_MODE1_2048, 0, 1050), Track(2, TRACK_AUDIO, 1200, 60),
          Track(3, TRACK_AUDIO, 1260, 40)},
         {{1200, 1300}}},
        {"audio, data, audio",
         {Track(1, TRACK_AUDIO, 0, 375), Track(2, TRACK_MODE1_2048, 600, 1000),
          Track(3, TRACK_AUDIO, 1750, 50)},
         {{0, 375}, {1750, 1800}}},
        {"second session",
         {Track(1, TRACK_AUDIO, 0, 500), Track(2, TRACK_AUDIO, 500, 400, 1),
          Track(3, TRACK_AUDIO, 900, 300, 2)},
         {{0, 900}, {900, 1200}}},
        {"gap between audio tracks",
         {Track(1, TRACK_AUDIO, 0, 100), Track(2, TRACK_AUDIO, 150, 60)},
         {{0, 100}, {150, 210}}},
    };
    // A drive that is never sent a command: the areas are the shifter's own.
    NativeTransport transport;
    Drive device(transport);
    SectorReader reader(device);
    AudioShifter shifter(reader);
    AudioArea none;
    EXPECT_FALSE(shifter.FindArea(0, &none));  // a new shifter knows no area
    // One shifter for every case: each plan's areas replace the last ones.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shifter.SetAreas(c.tracks.data(), static_cast<uint32_t>(c.tracks.size()));
        std::vector<std::vector<uint32_t>> got;
        for (const RipTrack& t : c.tracks) {
            AudioArea a;
            const bool found = shifter.FindArea(t.firstLba, &a);
            EXPECT_EQ(found, t.trackType == TRACK_AUDIO) << int(t.trackNumber);
            if (found && (got.empty() || got.back() != std::vector<uint32_t>{a.first, a.end}))
                got.push_back({a.first, a.end});
        }
        EXPECT_EQ(got, c.areas);
    }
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
    shifter.SetAreas(tracks, 2);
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
#endif
