/*
 * Checks the Q decoder and the boundary search without any drive. Frames are built by hand and
 * given a matching CRC, so a decoding test can break one rule at a time. The search tests run
 * FindQBoundary over an array of positions in memory, where chosen sectors fail for ever or for a
 * set number of reads. The search sees that array only through a probe callback, which also counts
 * its calls, so both the answer and its cost can be checked.
 */
#include "disc/subchannel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A frame with its CRC in bytes 10-11.
std::vector<uint8_t> Frame(std::vector<uint8_t> q) {
    // Callers pass the ten data bytes; the rest is zero until the CRC goes in, high byte first.
    // The CRC covers bytes 0-9 only.
    q.resize(Q_RAW_SIZE, 0);
    const uint16_t crc = QCrc(q.data(), 10);
    q[10] = static_cast<uint8_t>(crc >> 8);
    q[11] = static_cast<uint8_t>(crc);
    return q;
}

TEST(QCrc, IsTheInvertedCcittCrc) {
    // CRC-16 with x^16 + x^12 + x^5 + 1 from 0 has the check value 31C3h.
    const char check[] = "123456789";
    // The inverted check value is CE3Ch.
    EXPECT_EQ(QCrc(reinterpret_cast<const uint8_t*>(check), 9), 0xFFFF ^ 0x31C3);
    // Zeros leave the plain CRC at 0, so the inverted one is FFFFh. A buffer of zeros therefore
    // does not carry a matching CRC.
    const uint8_t zeros[10] = {};
    EXPECT_EQ(QCrc(zeros, 10), 0xFFFF);
}

TEST(DecodeQFrame, ReadsEachMode) {
    // In the first byte the high half is the control and the low half the mode: 41h gives control
    // 4, mode 1. The times are BCD, so 01:02:03 becomes 62 * 75 + 3 = 4653 frames.
    QFrame f;
    // Track 12, INDEX 02, 01:02:03 into it, at 45:06:74.
    ASSERT_TRUE(DecodeQFrame(
        Frame({0x41, 0x12, 0x02, 0x01, 0x02, 0x03, 0x00, 0x45, 0x06, 0x74}).data(), &f));
    EXPECT_EQ(f.mode, Q_MODE_POSITION);
    EXPECT_EQ(f.control, 4);
    EXPECT_EQ(f.track, 12);
    EXPECT_EQ(f.index, 2);
    EXPECT_EQ(f.relative, (1u * 60 + 2) * 75 + 3);
    EXPECT_EQ(f.absolute, (45u * 60 + 6) * 75 + 74);
    EXPECT_EQ(f.absoluteFrame, 74);

    // Thirteen BCD digits fill bytes 1-7 up to the high half of byte 7; its low half is not part
    // of the number. The absolute frame sits in byte 9.
    ASSERT_TRUE(DecodeQFrame(
        Frame({0x02, 0x01, 0x23, 0x45, 0x67, 0x89, 0x01, 0x20, 0x00, 0x33}).data(), &f));
    EXPECT_EQ(f.mode, Q_MODE_CATALOG);
    EXPECT_STREQ(f.code, "0123456789012");
    EXPECT_EQ(f.absoluteFrame, 33);

    // The first five characters are six bits each, counted from '0': 96h 38h starts with 100101b,
    // 25h, which is 'U'. Two spare bits follow, then seven BCD digits.
    ASSERT_TRUE(DecodeQFrame(
        Frame({0x03, 0x96, 0x38, 0x93, 0x04, 0x76, 0x07, 0x83, 0x90, 0x05}).data(), &f));
    EXPECT_EQ(f.mode, Q_MODE_ISRC);
    EXPECT_STREQ(f.code, "USRC17607839");
}

TEST(DecodeQFrame, RefusesWhatNoGoodFrameHolds) {
    const std::vector<uint8_t> good =
        Frame({0x01, 0x02, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0x12, 0x00});
    struct Case {
        const char* what;
        std::vector<uint8_t> frame;
    };
    std::vector<uint8_t> badCrc = good;
    badCrc[11] ^= 0x01;
    std::vector<uint8_t> changedData = good;
    changedData[2] = 0x00;  // index 00 with index 01's CRC
    // Apart from the first two, the cases go through Frame and have a matching CRC, so only the
    // check of the field itself can refuse them.
    const Case cases[] = {
        {"CRC off by a bit", badCrc},
        {"data changed under its CRC", changedData},
        {"mode 4", Frame({0x04, 0x02, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0x12, 0x00})},
        {"track not BCD", Frame({0x01, 0x0A, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0x12, 0x00})},
        {"second 60", Frame({0x01, 0x02, 0x01, 0x00, 0x60, 0x00, 0x00, 0x00, 0x12, 0x00})},
        {"frame 75", Frame({0x01, 0x02, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0x12, 0x75})},
        {"catalogue digit A", Frame({0x02, 0x0A, 0x23, 0x45, 0x67, 0x89, 0x01, 0x20, 0x00, 0x00})},
        // First ISRC character code 10: neither digit nor letter.
        {"ISRC code 10", Frame({0x03, 0x28, 0x38, 0x93, 0x04, 0x76, 0x07, 0x83, 0x90, 0x00})},
    };
    QFrame f;
    // Proves the base frame decodes; otherwise the refusals of its altered copies would show
    // nothing.
    ASSERT_TRUE(DecodeQFrame(good.data(), &f));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(DecodeQFrame(c.frame.data(), &f));
    }
}

// A stretch of disc: positions by LBA, some sectors unknown for good,
// others for their first reads only.
struct FakeDisc {
    std::vector<int32_t> position;
    std::vector<uint32_t> badReads;  // reads left that come back unknown
    uint32_t probes = 0;

    static int32_t Probe(uint32_t lba, uint32_t, uint32_t, void* context) {
        FakeDisc& d = *static_cast<FakeDisc*>(context);
        // Counted before any return, so failed reads and retries count as well.
        ++d.probes;
        if (lba >= d.position.size()) return Q_UNKNOWN;
        if (d.badReads[lba]) {
            // UINT32_MAX marks a sector that never recovers and is not counted down. Any other
            // count drops by one per read: with 2, the third read gives the position.
            if (d.badReads[lba] != UINT32_MAX) --d.badReads[lba];
            return Q_UNKNOWN;
        }
        return d.position[lba];
    }
};

// Track 1 up to `boundary`, then track 2's pregap.
FakeDisc Stretch(uint32_t length, uint32_t boundary) {
    FakeDisc d;
    for (uint32_t lba = 0; lba < length; ++lba)
        d.position.push_back(lba < boundary ? QPosition(1, 1) : QPosition(2, 0));
    d.badReads.assign(length, 0);
    return d;
}

TEST(FindQBoundary, FindsTheFirstSectorPastBadOnes) {
    // Must equal the value that FakeDisc::Probe leaves untouched.
    constexpr uint32_t kForever = UINT32_MAX;
    struct Case {
        const char* what;
        uint32_t boundary;
        std::vector<std::pair<uint32_t, uint32_t>> bad;  // LBA, reads it stays bad
        bool exact;
        uint32_t found;
    };
    const Case cases[] = {
        {"no bad sector", 3000, {}, true, 3000},
        {"right after lo", 1, {}, true, 1},
        {"at hi", 4999, {}, true, 4999},
        {"bad on both sides, near", 3000, {{2998, kForever}, {3001, kForever}}, true, 3000},
        {"a run before it",
         3000,
         {{2990, kForever},
          {2991, kForever},
          {2992, kForever},
          {2993, kForever},
          {2994, kForever},
          {2995, kForever},
          {2996, kForever},
          {2997, kForever},
          {2998, kForever}},
         true,
         3000},
        {"the middle and around it",
         1200,
         {{2500, kForever}, {2501, kForever}, {2499, kForever}},
         true,
         1200},
        {"boundary sectors bad at first", 3000, {{2999, 1}, {3000, 2}}, true, 3000},
        // Either side of a sector never read may be the boundary: the later one.
        {"the first sector never read", 3000, {{3000, kForever}}, false, 3001},
        {"the last one before never read", 3000, {{2999, kForever}}, false, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, because probing uses up the badReads counts.
        FakeDisc d = Stretch(5000, c.boundary);
        for (const auto& b : c.bad) d.badReads[b.first] = b.second;
        // A probe that retries on its own; the search just asks again.
        const QBoundary found = FindQBoundary(
            0, 4999, QPosition(2, 0), nullptr, 0,
            [](uint32_t lba, uint32_t lo, uint32_t hi, void* ctx) {
                // Three tries outlast the two bad reads of LBA 3000, so that sector is known
                // within a single probe and the result stays exact.
                int32_t p = Q_UNKNOWN;
                for (int i = 0; i < 3 && p == Q_UNKNOWN; ++i) p = FakeDisc::Probe(lba, lo, hi, ctx);
                return p;
            },
            &d);
        EXPECT_EQ(found.lba, c.found);
        EXPECT_EQ(found.exact, c.exact);
    }
}

TEST(FindQBoundary, BisectsAndTriesTheGuessesFirst) {
    struct Case {
        const char* what;
        uint32_t boundary;
        std::vector<uint32_t> guesses;
        uint32_t mostProbes;
    };
    // 5,000 sectors: bisection takes 13 probes; a right guess two.
    const Case cases[] = {
        {"no guess", 1777, {}, 13},
        {"the right guess", 4850, {4999, 4850}, 3},
        {"wrong guesses only", 1777, {4999, 4850, 4775}, 13 + 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDisc d = Stretch(5000, c.boundary);
        // FakeDisc::Probe is passed without the retry wrapper and no sector is bad, so d.probes is
        // exactly the number of times the search asked.
        const QBoundary found =
            FindQBoundary(0, 4999, QPosition(2, 0), c.guesses.data(),
                          static_cast<uint32_t>(c.guesses.size()), FakeDisc::Probe, &d);
        EXPECT_EQ(found.lba, c.boundary);
        EXPECT_TRUE(found.exact);
        EXPECT_LE(d.probes, c.mostProbes);
    }
}

}  // namespace
