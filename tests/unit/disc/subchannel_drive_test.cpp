// The Q search against the drive model: what the model's Q says, and what
// FindGaps makes of it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "device/scsi.h"
#include "disc/sectors.h"
#include "disc/subchannel.h"
#include "tests/unit/support/model_drive.h"
#include "vdrive/config.h"
#include "vdrive/disc.h"

namespace {

using support::ModelDrive;
using ModelQ = ::testing::Test;
using FindGapsTest = ::testing::Test;
using ReadQFramesTest = ::testing::Test;

// Mixes what the Q search has to tell apart: a catalog number, ISRCs on two of the tracks, pregaps
// given in sectors and as minutes:seconds:frames (00:03:00 is 225 sectors), extra indexes and a
// data track between audio tracks.
const char kDisc[] =
    "catalog 0123456789012 audio 2000 isrc USRC17607839, audio 1500 pregap 149 index 300 "
    "index 700 isrc GBAYE0000351, audio 1200 pregap 00:03:00, mode1 1000, audio 800";

// The plan as BuildRipTracks makes it for the model's tracks, untrimmed.
std::unique_ptr<DiscInfo> PlanOf(const vd::Disc& disc) {
    std::unique_ptr<DiscInfo> info(new DiscInfo());
    info->trackCount = disc.track_count;
    info->firstTrack = 1;
    info->lastTrack = disc.track_count;
    for (uint32_t i = 0; i < disc.track_count; ++i) {
        const vd::Track& t = disc.tracks[i];
        RipTrack& r = info->ripTracks[i];
        r.trackNumber = t.number;
        r.session = t.session;
        // Data of any kind gets the one type, which fits the discs here: their data tracks are all
        // mode 1.
        r.trackType = t.kind == vd::SectorKind::Audio ? TRACK_AUDIO : TRACK_MODE1_2352;
        // A track runs up to INDEX 01 of the next, so the next track's pregap counts as part of
        // this one. The last track has no successor and stops at its own end.
        const int32_t end = i + 1 < disc.track_count ? disc.tracks[i + 1].index1 : t.end;
        r.firstLba = static_cast<uint32_t>(t.index1);
        // The last LBA is inclusive: a track from 0 with the next INDEX 01 at 3000 gets 2999, and
        // 3000 sectors.
        r.lastLba = static_cast<uint32_t>(end - 1);
        r.sectors = r.lastLba + 1 - r.firstLba;
    }
    return info;
}

TEST_F(ModelQ, EverySectorDecodesToTheModelsPlace) {
    ModelDrive drive(kDisc);
    drive.Attach();
    const vd::Disc& disc = drive.disc();
    const int32_t leadout = vd::disc_leadout(disc);
    uint32_t catalogs = 0, isrcs = 0;
    // Unknown at the start, so the very first frame has to be a position frame: a code frame there
    // would be compared with Q_UNKNOWN and fail.
    int32_t previous = Q_UNKNOWN;
    for (int32_t lba = 0; lba < leadout; lba += Q_FRAMES_PER_READ) {
        // The last read is cut short so that it ends at the lead-out.
        const uint32_t n = static_cast<uint32_t>(
            leadout - lba < static_cast<int32_t>(Q_FRAMES_PER_READ) ? leadout - lba
                                                                    : Q_FRAMES_PER_READ);
        ASSERT_TRUE(drive.reader().ReadQFrames(static_cast<uint32_t>(lba), n, nullptr)) << lba;
        for (uint32_t i = 0; i < n; ++i) {
            const int32_t at = lba + static_cast<int32_t>(i);
            const vd::Track* t = vd::disc_track_at(disc, at);
            ASSERT_NE(t, nullptr);
            // Track and index joined in one value, so a change of either counts as a change of
            // place.
            const int32_t want = QPosition(t->number, vd::disc_index_at(*t, at));
            QFrame f;
            ASSERT_TRUE(DecodeQFrame(drive.reader().Data() + i * Q_RAW_SIZE, &f)) << at;
            // Holds for frames of all modes, as code frames carry the frame part of the absolute
            // time too. LBA 100 is absolute 250, and 250 % 75 = 25.
            EXPECT_EQ(f.absoluteFrame, static_cast<uint32_t>(at + 150) % 75) << at;
            if (f.mode == Q_MODE_POSITION) {
                EXPECT_EQ(QPosition(f.track, f.index), want) << at;
                EXPECT_EQ(f.absolute, static_cast<uint32_t>(at + 150)) << at;
            } else {
                // Never next to a change of place.
                EXPECT_EQ(previous, want) << at;
                if (f.mode == Q_MODE_CATALOG) {
                    EXPECT_STREQ(f.code, "0123456789012");
                    ++catalogs;
                } else {
                    // An ISRC must be that of the track the sector lies in.
                    EXPECT_STREQ(f.code, t->isrc) << at;
                    ++isrcs;
                }
            }
            previous = want;
        }
    }
    // Expects about one catalog frame in 100 sectors, with 12 allowed to be missing. The disc has
    // more than 6500 sectors, so the unsigned subtraction cannot wrap.
    EXPECT_GE(catalogs, static_cast<uint32_t>(leadout) / 100 - 12);
    EXPECT_GT(isrcs, 30u);
}

TEST_F(FindGapsTest, MeasuresTheModelsPregapsAndIndexes) {
    struct Case {
        const char* what;
        std::vector<vd::QCrcError> errors;  // LBAs, reads they stay bad (0: all)
    };
    // In the second case 1999 turns good after one bad read and 2000 after two, while 1998 and
    // 2001 stay bad. Those two touching frames are enough to place a boundary at 2000 exactly, but
    // only if the search reads them again.
    const Case cases[] = {
        {"clean Q", {}},
        {"bad CRCs around track 2's pregap and INDEX 03",
         {{2000, 2000, 2},
          {1999, 1999, 1},
          {1998, 1998, 0},
          {2001, 2001, 0},
          {2848, 2848, 1},
          {2849, 2849, 2},
          {2850, 2852, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModelDrive drive(kDisc);
        const vd::Disc& disc = drive.disc();
        drive.config().q_crc_errors = c.errors;
        drive.Attach();
        std::unique_ptr<DiscInfo> info = PlanOf(disc);
        std::unique_ptr<DiscGaps> gaps(new DiscGaps());
        ASSERT_EQ(FindGaps(drive.reader(), *info, gaps.get()), GAPS_FOUND);
        EXPECT_STREQ(gaps->mcn, "0123456789012");
        for (uint32_t i = 0; i < disc.track_count; ++i) {
            const vd::Track& t = disc.tracks[i];
            const TrackGaps& g = gaps->tracks[i];
            SCOPED_TRACE(static_cast<int>(t.number));
            // Track 1 has no track before it, so there is no boundary to search for and its values
            // are not measured ones.
            EXPECT_EQ(g.measured, i > 0);
            // Bad CRCs must not cost exactness here, since the frames on both sides of the
            // boundaries can be had by reading again.
            EXPECT_TRUE(g.exact);
            // Without a pregap, INDEX 00 and INDEX 01 fall on the same sector.
            EXPECT_EQ(g.index0, static_cast<uint32_t>(t.start));
            EXPECT_EQ(g.index1, static_cast<uint32_t>(t.index1));
            ASSERT_EQ(g.indexCount, t.index_count);
            for (uint32_t k = 0; k < t.index_count; ++k)
                EXPECT_EQ(g.indexes[k], static_cast<uint32_t>(t.indexes[k]));
            EXPECT_STREQ(g.isrc, t.isrc);
        }
    }
}

// Every boundary lies after the last good frame before it and at or before
// the first good frame at or past it, and is exact only when those two
// frames touch. The drive may refuse the Q of a few sectors (a negative read
// offset with no overread pushes the reads near the lead-out past it): only
// they lose their frames.
TEST_F(FindGapsTest, PlacesEachBoundaryBetweenTheGoodFramesAroundIt) {
    struct Case {
        const char* what;
        const char* disc;
        std::vector<vd::QCrcError> errors;
        // In samples. At 588 to a sector, -1164 is just under two sectors, so reads of the last
        // two before the lead-out reach past it.
        int32_t readOffset;
    };
    // Track 2 starts at LBA 3000, so its extra indexes lie at 3011, 3012 and 3400, the first two
    // on neighbouring sectors. The lead-out is at 3000 + 2000 + 900 = 5900.
    const char kIndexes[] = "audio 3000, audio 2000 index 11 index 12 index 400, audio 900";
    const Case cases[] = {
        {"two indexes a sector apart behind unknown frames", kIndexes, {{3009, 3013, 0}}, 0},
        {"unknown frames up to the first of two indexes", kIndexes, {{3009, 3010, 0}}, 0},
        {"the frame between two indexes unknown", kIndexes, {{3011, 3011, 0}}, 0},
        {"unknown frames across a pregap's start",
         "audio 3000, audio 2000 pregap 75 index 5, audio 900 pregap 1",
         {{2922, 2927, 0}, {4998, 5001, 0}},
         0},
        {"Q refused at the lead-out", kIndexes, {}, -1164},
        {"Q refused at the lead-out, unknown frames before it", kIndexes, {{5890, 5897, 0}}, -1164},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModelDrive drive(c.disc);
        const vd::Disc& disc = drive.disc();
        drive.config().q_crc_errors = c.errors;
        drive.config().read_offset = c.readOffset;
        drive.Attach();
        std::unique_ptr<DiscInfo> info = PlanOf(disc);
        std::unique_ptr<DiscGaps> gaps(new DiscGaps());
        ASSERT_EQ(FindGaps(drive.reader(), *info, gaps.get()), GAPS_FOUND);
        const int32_t leadout = vd::disc_leadout(disc);
        auto good = [&](int32_t lba) {
            if (lba < 0 || lba >= leadout) return false;
            // With the lead-out at 5900 this rules out 5898 and 5899. In the last case 5890 to
            // 5897 are bad as well, which leaves the final ten sectors without a good frame.
            if (c.readOffset < 0 && lba + 2 >= leadout) return false;  // out of the drive's reach
            for (const vd::QCrcError& e : c.errors)
                if (lba >= e.first && lba <= e.last) return false;
            return true;
        };
        // The judge: the true boundary, the good frames around it.
        auto judge = [&](int32_t truth, uint32_t placed) {
            // Walks outwards from the true boundary to the nearest good frames. With 3009 to 3013
            // unknown and the truth at 3011, it finds 3008 and 3014, so any place from 3009 to
            // 3014 is accepted.
            int32_t below = truth - 1, above = truth;
            while (below > 0 && !good(below)) --below;
            while (above < leadout && !good(above)) ++above;
            EXPECT_GT(static_cast<int32_t>(placed), below) << truth;
            EXPECT_LE(static_cast<int32_t>(placed), above) << truth;
            // When the good frames touch, one place only is left between them, and it is the true
            // one.
            if (above == below + 1) {
                EXPECT_EQ(static_cast<int32_t>(placed), truth);
            }
            return above == below + 1;
        };
        for (uint32_t i = 0; i < disc.track_count; ++i) {
            const vd::Track& t = disc.tracks[i];
            const TrackGaps& g = gaps->tracks[i];
            SCOPED_TRACE(static_cast<int>(t.number));
            bool certain = true;
            // Only tracks after the first have a start that was searched for.
            if (i > 0) certain = judge(t.start, g.index0);
            ASSERT_EQ(g.indexCount, t.index_count);
            for (uint32_t k = 0; k < t.index_count; ++k) {
                // The judge stands left of && so that it runs for each index, even after an
                // earlier one turned out to be uncertain.
                certain = judge(t.indexes[k], g.indexes[k]) && certain;
                if (k > 0) {
                    // The ranges accepted for neighbouring indexes can overlap, as for 3011 and
                    // 3012 behind unknown frames, so their order needs a check of its own.
                    EXPECT_GT(g.indexes[k], g.indexes[k - 1]);
                }
            }
            // Uncertain exactly when frames around a boundary are missing.
            EXPECT_EQ(g.exact, certain);
        }
    }
}

// A read the drive calls good must have written every frame.
TEST_F(ReadQFramesTest, ProvesDelivery) {
    struct Case {
        const char* fault;
        bool delivered;
    };
    // Two of the faults end with good status but deliver nothing or too little, which only a look
    // at the buffer can reveal. A frame is 16 bytes, so 32 bytes are two frames.
    const Case cases[] = {
        {"", true},
        {"op=BE nodata", false},
        {"op=BE short=32", false},  // two of three frames
        {"op=BE sense=05/24/00", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ModelDrive drive(kDisc);
        if (c.fault[0]) {
            vd::FaultRule rule;
            std::string error;
            ASSERT_TRUE(vd::parse_fault(c.fault, &rule, &error)) << error;
            drive.config().faults.push_back(rule);
        }
        drive.Attach();
        // Starts as true, so the cases that were not refused also prove that the call sets it to
        // false.
        bool refused = true;
        EXPECT_EQ(drive.reader().ReadQFrames(100, 3, &refused), c.delivered);
        // Only sense 05/24, an illegal request with an invalid field, counts as a refusal. Missing
        // data is a failure, but not a refusal.
        EXPECT_EQ(refused, std::strstr(c.fault, "05/24") != nullptr);
    }
}

TEST_F(FindGapsTest, TellsADriveWithoutQ) {
    struct Case {
        const char* what;
        bool subchannel;
        bool allBad;
        // The two outcomes differ in what the drive did: it refused the command, or it answered
        // with frames of which none passed its CRC.
        GapsOutcome outcome;
    };
    const Case cases[] = {
        {"sub-channel reads refused", false, false, GAPS_REFUSED},
        {"every CRC bad", true, true, GAPS_NO_GOOD_Q},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModelDrive drive(kDisc);
        drive.config().q_subchannel = c.subchannel;
        // Reaches far past the end of the disc, so no sector is left out, and 0 keeps them bad
        // however often they are read.
        if (c.allBad) drive.config().q_crc_errors.push_back(vd::QCrcError{0, 100000, 0});
        drive.Attach();
        std::unique_ptr<DiscInfo> info = PlanOf(drive.disc());
        std::unique_ptr<DiscGaps> gaps(new DiscGaps());
        EXPECT_EQ(FindGaps(drive.reader(), *info, gaps.get()), c.outcome);
    }
}

}  // namespace
