// The AccurateRip sums against closed forms, the edge rules, the byte order
// and the feeding in pieces; the disc ids against hand-worked TOCs. The
// e2e suite checks whole rips against an independent computation.
#include "ripper/accuraterip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<uint8_t> constant_track(uint32_t samples, uint16_t left, uint16_t right) {
    std::vector<uint8_t> pcm(samples * 4);
    for (uint32_t i = 0; i < samples; ++i) {
        pcm[4 * i] = static_cast<uint8_t>(left);
        pcm[4 * i + 1] = static_cast<uint8_t>(left >> 8);
        pcm[4 * i + 2] = static_cast<uint8_t>(right);
        pcm[4 * i + 3] = static_cast<uint8_t>(right >> 8);
    }
    return pcm;
}

ArSums sums_of(const std::vector<uint8_t>& pcm, bool first, bool last, uint32_t piece = 0) {
    ArSums s;
    ArStart(&s, static_cast<uint32_t>(pcm.size() / 4), first, last);
    if (piece == 0) piece = static_cast<uint32_t>(pcm.size());
    for (size_t at = 0; at < pcm.size(); at += piece) {
        const size_t n = pcm.size() - at < piece ? pcm.size() - at : piece;
        ArAdd(&s, pcm.data() + at, static_cast<uint32_t>(n));
    }
    return s;
}

// Sum of positions a..b (inclusive) modulo 2^32.
uint32_t position_sum(uint64_t a, uint64_t b) {
    return b < a ? 0 : static_cast<uint32_t>((a + b) * (b - a + 1) / 2);
}

TEST(AccurateRipTest, SumsFollowTheEdgeRules) {
    const uint32_t n = 20 * AR_SAMPLES_PER_FRAME;
    struct Case {
        bool first, last;
        uint32_t from, to;  // positions counted
    } cases[] = {
        {false, false, 1, n},
        {true, false, 2940, n},
        {false, true, 1, n - 2940},
        {true, true, 2940, n - 2940},
    };
    // Every sample the word 1 (left 1, right 0): v1 = v2 = the sum of the
    // positions counted.
    const std::vector<uint8_t> ones = constant_track(n, 1, 0);
    // Every sample 0xFFFFFFFF: the product is pos * 2^32 - pos, so v1 sums
    // -pos and v2 adds the high word pos - 1, which leaves -1 per sample.
    const std::vector<uint8_t> full = constant_track(n, 0xFFFF, 0xFFFF);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "first " << c.first << " last " << c.last);
        ArSums s = sums_of(ones, c.first, c.last);
        EXPECT_EQ(s.v1, position_sum(c.from, c.to));
        EXPECT_EQ(s.v2, position_sum(c.from, c.to));
        s = sums_of(full, c.first, c.last);
        const uint32_t count = c.to - c.from + 1;
        EXPECT_EQ(s.v1, 0u - position_sum(c.from, c.to));
        EXPECT_EQ(s.v2, 0u - count);
    }
}

TEST(AccurateRipTest, SampleIsLeftLowRightHigh) {
    // One sample at position 1 of a middle track: the word is the sum.
    const std::vector<uint8_t> pcm = {0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00};
    ArSums s = sums_of(pcm, false, false);
    EXPECT_EQ(s.v1, 0x00020001u);
    // The same word at position 2.
    const std::vector<uint8_t> later = {0, 0, 0, 0, 0x01, 0x00, 0x02, 0x00};
    EXPECT_EQ(sums_of(later, false, false).v1, 2 * 0x00020001u);
}

TEST(AccurateRipTest, PiecesGiveTheSameSums) {
    std::vector<uint8_t> pcm(7 * AR_SAMPLES_PER_FRAME * 4);
    uint32_t x = 12345;
    for (uint8_t& b : pcm) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    for (bool first : {false, true}) {
        for (bool last : {false, true}) {
            const ArSums whole = sums_of(pcm, first, last);
            // 2352 bytes is a sector; 4 a sample; 28 crosses no sector line.
            for (uint32_t piece : {4u, 28u, 2352u, 27u * 2352u}) {
                const ArSums parts = sums_of(pcm, first, last, piece);
                EXPECT_EQ(parts.v1, whole.v1) << piece;
                EXPECT_EQ(parts.v2, whole.v2) << piece;
            }
        }
    }
}

// The sums of a disc's tracks come from the samples' LBAs, not from the
// files they arrive in: files that cut the disc elsewhere (a pregap heading
// its track's file, a file ending inside the next track's range) give each
// track the sums of its own range; a range not wholly read is incomplete.
TEST(AccurateRipTest, DiscSumsRouteSamplesByLba) {
    // Tracks 1 [0, 20), 2 [20, 32), 3 [32, 50) of one run of audio.
    AudioLayout layout{};
    layout.areas[0] = AudioArea{0, 50};
    layout.areaCount = 1;
    layout.tracks[0] = AudioTrackRange{1, 0, 20};
    layout.tracks[1] = AudioTrackRange{2, 20, 32};
    layout.tracks[2] = AudioTrackRange{3, 32, 50};
    layout.trackCount = 3;
    const uint32_t sector = AR_SAMPLES_PER_FRAME * 4;
    std::vector<uint8_t> disc(50 * sector);
    uint32_t x = 777;
    for (uint8_t& b : disc) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    struct Case {
        const char* what;
        std::vector<std::vector<uint32_t>> files;  // first, end: the order the rip reads them
        std::vector<bool> complete;
    };
    const Case cases[] = {
        {"files are the tracks", {{0, 20}, {20, 32}, {32, 50}}, {true, true, true}},
        {"pregaps head the files", {{0, 17}, {17, 29}, {29, 50}}, {true, true, true}},
        {"chunks of 7",
         {{0, 7}, {7, 14}, {14, 21}, {21, 28}, {28, 35}, {35, 50}},
         {true, true, true}},
        {"track 2 alone", {{17, 29}}, {false, false, false}},
        {"track 3 alone", {{29, 50}}, {false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArDisc ar;
        ArDiscStart(&ar, layout, 1, 3);
        for (const std::vector<uint32_t>& f : c.files)
            ArDiscAdd(&ar, f[0], disc.data() + f[0] * sector, (f[1] - f[0]) * sector);
        for (uint32_t i = 0; i < 3; ++i) {
            const AudioTrackRange& r = layout.tracks[i];
            const ArTrack* t = ArDiscTrack(ar, r.trackNumber);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(ArTrackComplete(*t), c.complete[i]) << i + 1;
            if (!c.complete[i]) continue;
            const std::vector<uint8_t> own(disc.begin() + r.first * sector,
                                           disc.begin() + r.end * sector);
            const ArSums want = sums_of(own, i == 0, i == 2);
            EXPECT_EQ(t->sums.v1, want.v1) << i + 1;
            EXPECT_EQ(t->sums.v2, want.v2) << i + 1;
        }
        EXPECT_EQ(ArDiscTrack(ar, 4), nullptr);
    }
}

TEST(AccurateRipTest, TrackShorterThanBothEdgesCountsNothing) {
    const std::vector<uint8_t> pcm = constant_track(5000, 1, 1);
    ArSums s = sums_of(pcm, true, true);  // 2940..2060: empty
    EXPECT_EQ(s.v1, 0u);
    EXPECT_EQ(s.v2, 0u);
    s = sums_of(constant_track(100, 1, 0), false, true);  // shorter than the back edge
    EXPECT_EQ(s.v1, 0u);
}

TEST(AccurateRipTest, AudioOnlyDiscIds) {
    struct Case {
        std::vector<uint32_t> starts;  // tracks, then the lead-out
        uint32_t id1, id2;
    } cases[] = {
        // A track at 0 counts as 1 in the second sum.
        {{0, 1000, 5000}, 6000, 1 * 1 + 1000 * 2 + 5000 * 3},
        {{150, 33000}, 33150, 150 * 1 + 33000 * 2},
        {{0, 22000, 44000, 66000, 88000, 300000},
         0 + 22000 + 44000 + 66000 + 88000 + 300000,
         1 + 22000 * 2 + 44000 * 3 + 66000 * 4 + 88000 * 5 + 300000 * 6},
    };
    for (const Case& c : cases) {
        DiscToc toc{};
        for (size_t i = 0; i < c.starts.size(); ++i) SetEntryLba(&toc.entries[i], c.starts[i]);
        const uint32_t count = static_cast<uint32_t>(c.starts.size() - 1);
        const ArDiscIds ids = ComputeArDiscIds(toc, count, nullptr, 0x12345678u);
        EXPECT_EQ(ids.id1, c.id1) << count;
        EXPECT_EQ(ids.id2, c.id2) << count;
        EXPECT_EQ(ids.cddb, 0x12345678u);
        EXPECT_EQ(ids.audioTracks, count);
    }
}

struct TocTrack {
    uint32_t start;
    bool data;
    uint8_t session;
};

// A full TOC as a drive gives it: per session A0, A1, A2, then its tracks.
// `leadouts[s - 1]` is session s's lead-out LBA.
FullToc full_toc(const std::vector<TocTrack>& tracks, const std::vector<uint32_t>& leadouts) {
    FullToc toc{};
    uint32_t n = 0;
    auto put = [&](uint8_t session, uint8_t point, uint32_t lba, bool data) {
        FullTocDescriptor& d = toc.descriptors[n++];
        d.session = session;
        d.adrControl = static_cast<uint8_t>(0x10 | (data ? TOC_CONTROL_DATA : 0));
        d.point = point;
        const uint32_t frames = lba + LEAD_IN_FRAMES;
        d.pmin = static_cast<uint8_t>(frames / FRAMES_PER_MINUTE);
        d.psec = static_cast<uint8_t>(frames / FRAMES_PER_SECOND % 60);
        d.pframe = static_cast<uint8_t>(frames % FRAMES_PER_SECOND);
    };
    for (size_t s = 0; s < leadouts.size(); ++s) {
        const uint8_t session = static_cast<uint8_t>(s + 1);
        uint8_t firstNumber = 0, lastNumber = 0;
        for (size_t i = 0; i < tracks.size(); ++i) {
            if (tracks[i].session != session) continue;
            if (!firstNumber) firstNumber = static_cast<uint8_t>(i + 1);
            lastNumber = static_cast<uint8_t>(i + 1);
        }
        put(session, FULLTOC_POINT_FIRST_TRACK, 0, false);
        toc.descriptors[n - 1].pmin = firstNumber;
        put(session, FULLTOC_POINT_LAST_TRACK, 0, false);
        toc.descriptors[n - 1].pmin = lastNumber;
        put(session, FULLTOC_POINT_LEADOUT, leadouts[s], false);
        for (size_t i = 0; i < tracks.size(); ++i) {
            if (tracks[i].session == session)
                put(session, static_cast<uint8_t>(i + 1), tracks[i].start, tracks[i].data);
        }
    }
    const uint32_t length = 2 + n * static_cast<uint32_t>(sizeof(FullTocDescriptor));
    toc.dataLength[0] = static_cast<uint8_t>(length >> 8);
    toc.dataLength[1] = static_cast<uint8_t>(length);
    toc.firstSession = 1;
    toc.lastSession = static_cast<uint8_t>(leadouts.size());
    return toc;
}

TEST(AccurateRipTest, DataTracksStayOutOfTheIds) {
    struct Case {
        const char* name;
        std::vector<TocTrack> tracks;
        uint32_t discLeadout;
        std::vector<uint32_t> sessionLeadouts;  // empty: no full TOC
        uint32_t audioLeadout;                  // the lead-out the ids must take
    } cases[] = {
        {"data first, one session",
         {{0, true, 1}, {3000, false, 1}, {9000, false, 1}},
         20000,
         {},
         20000},
        {"data first, audio at 0 counts as 1", {{0, true, 1}, {0, false, 1}}, 500, {}, 500},
        // Session 2 starts 11,250 after session 1's lead-out, its track
        // 150 later.
        {"CD-Extra, the session gap",
         {{0, false, 1}, {5000, false, 1}, {23400, true, 2}},
         40000,
         {},
         23400 - 11400},
        {"CD-Extra, the full TOC's lead-out",
         {{0, false, 1}, {5000, false, 1}, {23700, true, 2}},
         40000,
         {12000, 40000},
         12000},
        // A lead-out past the data track's start is the drive's error.
        {"CD-Extra, a full TOC that can't be right",
         {{0, false, 1}, {5000, false, 1}, {23400, true, 2}},
         40000,
         {30000, 40000},
         23400 - 11400},
        {"data first and last",
         {{0, true, 1}, {4000, false, 1}, {30000, true, 2}},
         50000,
         {},
         30000 - 11400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiscToc toc{};
        const uint32_t count = static_cast<uint32_t>(c.tracks.size());
        for (uint32_t i = 0; i < count; ++i) {
            toc.entries[i].trackNumber = static_cast<uint8_t>(i + 1);
            toc.entries[i].adrControl =
                static_cast<uint8_t>(0x10 | (c.tracks[i].data ? TOC_CONTROL_DATA : 0));
            SetEntryLba(&toc.entries[i], c.tracks[i].start);
        }
        toc.entries[count].trackNumber = TOC_LEADOUT_TRACK;
        SetEntryLba(&toc.entries[count], c.discLeadout);
        FullToc full{};
        if (!c.sessionLeadouts.empty()) full = full_toc(c.tracks, c.sessionLeadouts);
        const FullToc* fullToc = c.sessionLeadouts.empty() ? nullptr : &full;

        // The definition: the audio tracks numbered 1.. among themselves,
        // the lead-out after them.
        uint32_t id1 = 0, id2 = 0, audio = 0;
        for (const TocTrack& t : c.tracks) {
            if (t.data) continue;
            ++audio;
            id1 += t.start;
            id2 += (t.start > 0 ? t.start : 1) * audio;
        }
        id1 += c.audioLeadout;
        id2 += c.audioLeadout * (audio + 1);

        EXPECT_EQ(ArAudioLeadout(toc, count, fullToc), c.audioLeadout);
        const ArDiscIds ids = ComputeArDiscIds(toc, count, fullToc, 0xabcdef01u);
        EXPECT_EQ(ids.id1, id1);
        EXPECT_EQ(ids.id2, id2);
        EXPECT_EQ(ids.audioTracks, audio);
        EXPECT_EQ(ids.cddb, 0xabcdef01u);
    }
}

}  // namespace
