/*
 * Checks how BuildRipTracks turns a table of contents into the sector range, session, byte size
 * and display texts of each track to rip. Every test makes a Disc from track starts and a
 * lead-out, runs the plan on it and compares the result, mostly through Check and a table of
 * Expect rows. Tests of discs with several sessions also raise sessionCount and pass descriptors
 * made by FullTocBuilder, whose Done has to come after the descriptors it is to count. The later
 * tables feed in contradictory or cut-off data, for which the plan must still give bounded counts.
 */
#include "disc/ripplan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "conlib/text.h"
#include "device/abort_flags.h"
#include "tests/unit/support/stop_flags.h"

namespace {

// Only a start is given, since a track's end has to be worked out from the next start, the
// lead-out or the session's end.
struct Track {
    uint8_t type;
    uint32_t lba;
};

// A disc as the session holds it after ReadToc and mode analysis: host-order
// LBAs and track types, tracks numbered from `first`.
struct Disc {
    DiscToc toc{};
    // Value-initialised, because tests read track entries that no plan has filled and expect zeros
    // there.
    std::unique_ptr<DiscInfo> info{new DiscInfo()};

    Disc(const std::vector<Track>& tracks, uint32_t leadout, uint8_t first = 1) {
        const uint8_t count = static_cast<uint8_t>(tracks.size());
        toc.firstTrack = first;
        toc.lastTrack = static_cast<uint8_t>(first + count - 1);
        // Runs one step past the last track to write the lead-out entry, which closes the last
        // track's range; tracks[i] must not be read on that step.
        for (uint8_t i = 0; i <= count; ++i) {
            TocEntry& e = toc.entries[i];
            const bool leadoutEntry = i == count;
            e.trackNumber = leadoutEntry ? TOC_LEADOUT_TRACK : static_cast<uint8_t>(first + i);
            e.trackType = leadoutEntry ? 0 : tracks[i].type;
            // The 0x04 bit of the control nibble marks a data track, so data gets 0x14, while
            // audio and the lead-out get 0x10.
            e.adrControl = !leadoutEntry && tracks[i].type != TRACK_AUDIO ? 0x14 : 0x10;
            SetEntryLba(&e, leadoutEntry ? leadout : tracks[i].lba);
        }
        info->firstTrack = toc.firstTrack;
        info->lastTrack = toc.lastTrack;
        info->trackCount = count;
        // One session is the default, and with it the plan disregards a full TOC. A test of
        // several sessions must set this itself before it calls BuildRipTracks.
        info->sessionCount = 1;
    }
};

// One row of a plan. The value of last is compared only when sectors is not zero, and a null text
// is not compared at all.
struct Expect {
    uint8_t number;
    uint8_t session;
    uint32_t first;
    uint32_t last;
    uint32_t sectors;
    uint32_t size;
    const char* sectorsText;
    const char* sizeText;
};

// Compares as many tracks as there are rows, from ripTracks[0] on, so the index is the position on
// the disc and not the track number. Entries beyond the rows go unchecked.
void Check(const DiscInfo& info, const std::vector<Expect>& expected, const char* name) {
    for (size_t i = 0; i < expected.size(); ++i) {
        const RipTrack& t = info.ripTracks[i];
        const Expect& e = expected[i];
        SCOPED_TRACE(std::string(name) + ", track " + std::to_string(e.number));
        EXPECT_EQ(t.trackNumber, e.number);
        EXPECT_EQ(t.session, e.session);
        EXPECT_EQ(t.firstLba, e.first);
        EXPECT_EQ(t.sectors, e.sectors);
        // An empty track has no last sector, so the tables' 0 in that place is only a filler.
        if (e.sectors) {
            EXPECT_EQ(t.lastLba, e.last);
        }
        EXPECT_EQ(t.size, e.size);
        if (e.sectorsText) {
            EXPECT_STREQ(t.sectorsText, e.sectorsText);
        }
        if (e.sizeText) {
            EXPECT_STREQ(t.sizeText, e.sizeText);
        }
    }
}

// Full TOC replies: descriptors as a drive lists them, session by session.
struct FullTocBuilder {
    FullToc toc{};
    uint32_t n = 0;
    // Appends at n, which is both the next free slot and the count from which Done works out the
    // reply's length. The control byte is 0x10 even for data tracks, so the data sizes expected
    // below can only come from the types in the DiscToc.
    void Add(uint8_t session, uint8_t point, uint8_t pmin, uint8_t psec = 0, uint8_t pframe = 0) {
        FullTocDescriptor& d = toc.descriptors[n++];
        d.session = session;
        d.adrControl = 0x10;
        d.point = point;
        d.pmin = pmin;
        d.psec = psec;
        d.pframe = pframe;
    }
    void AddLeadout(uint8_t session, uint32_t lba) {
        // Full TOC addresses are minute, second and frame, counted from 150 frames before LBA 0,
        // with 75 frames to a second and 4500 to a minute. LBA 30000 becomes frame 30150, which is
        // 6:42:00.
        const uint32_t f = lba + 150;
        Add(session, FULLTOC_POINT_LEADOUT, static_cast<uint8_t>(f / 4500),
            static_cast<uint8_t>(f / 75 % 60), static_cast<uint8_t>(f % 75));
    }
    // A session: A0, A1, A2, its track descriptors and, except for the last
    // session, the B0 and C0 pointers to the next one.
    void AddSession(uint8_t session, uint8_t firstTrack, uint8_t lastTrack, uint32_t leadout,
                    bool more) {
        Add(session, FULLTOC_POINT_FIRST_TRACK, firstTrack);
        Add(session, FULLTOC_POINT_LAST_TRACK, lastTrack);
        AddLeadout(session, leadout);
        // Every track gets the same address, 0:02:00 or LBA 0, so the starts in the expected plans
        // must come from the DiscToc and not from these descriptors.
        for (uint8_t t = firstTrack; t <= lastTrack; ++t) Add(session, t, 0, 2, 0);
        if (more) {
            Add(session, 0xB0, 0x4F);
            Add(session, 0xC0, 0x61);
        }
    }
    FullToc* Done(uint8_t lastSession) {
        // The length leaves out its own two bytes: it counts the two session numbers and 11 bytes
        // for each descriptor, high byte first. Eleven descriptors give 2 + 121 = 123.
        const uint32_t length = 2 + n * 11;
        toc.dataLength[0] = static_cast<uint8_t>(length >> 8);
        toc.dataLength[1] = static_cast<uint8_t>(length);
        toc.firstSession = 1;
        toc.lastSession = lastSession;
        return &toc;
    }
};

}  // namespace

// Where the kind changes, the earlier track loses its end: 150 sectors when audio follows data,
// 225 when data follows audio. In the first case track 1 stops at 10000 - 150 - 1 = 9849 and track
// 3 at 30000 - 225 - 1 = 29774. Two data tracks of different modes count as one kind, so nothing
// is cut between them.
TEST(RipPlan, GapsBetweenAudioAndDataStayOutOfTheFiles) {
    struct Case {
        const char* name;
        std::vector<Track> tracks;
        uint32_t leadout;
        std::vector<Expect> expected;
    } cases[] = {
        {"data, audio, audio, data",
         {{TRACK_MODE1_2048, 0},
          {TRACK_AUDIO, 10000},
          {TRACK_AUDIO, 20000},
          {TRACK_MODE1_2048, 30000}},
         40000,
         {{1, 1, 0, 9849, 9850, 9850 * 2048, "9,850", "20,172,800"},
          {2, 1, 10000, 19999, 10000, 10000 * 2352, "10,000", "23,520,000"},
          {3, 1, 20000, 29774, 9775, 9775 * 2352, "9,775", "22,990,800"},
          {4, 1, 30000, 39999, 10000, 10000 * 2048, "10,000", "20,480,000"}}},
        {"audio first (a PC Engine layout)",
         {{TRACK_AUDIO, 0}, {TRACK_MODE1_2048, 3000}, {TRACK_AUDIO, 100000}},
         120000,
         {{1, 1, 0, 2774, 2775, 2775 * 2352, "2,775", "6,526,800"},
          {2, 1, 3000, 99849, 96850, 96850 * 2048, "96,850", "198,348,800"},
          {3, 1, 100000, 119999, 20000, 20000 * 2352, "20,000", "47,040,000"}}},
        {"raw and mode 2 data count 2352 bytes",
         {{TRACK_MODE1_2352, 0}, {TRACK_MODE2_2352, 500}, {TRACK_AUDIO, 1000}},
         1100,
         {{1, 1, 0, 499, 500, 500 * 2352, "500", "1,176,000"},
          {2, 1, 500, 849, 350, 350 * 2352, "350", "823,200"},
          {3, 1, 1000, 1099, 100, 100 * 2352, "100", "235,200"}}},
        {"single data track",
         {{TRACK_MODE1_2048, 0}},
         300,
         {{1, 1, 0, 299, 300, 300 * 2048, "300", "614,400"}}},
        {"tracks of one kind keep everything",
         {{TRACK_AUDIO, 0}, {TRACK_AUDIO, 1000}},
         2000,
         {{1, 1, 0, 999, 1000, 1000 * 2352, nullptr, nullptr},
          {2, 1, 1000, 1999, 1000, 1000 * 2352, nullptr, nullptr}}},
    };
    for (const Case& c : cases) {
        Disc disc(c.tracks, c.leadout);
        ASSERT_TRUE(BuildRipTracks(disc.info.get(), disc.toc, nullptr, nullptr)) << c.name;
        Check(*disc.info, c.expected, c.name);
    }
}

// Entries fill from index 0 whatever the first number is: track 3 lands in ripTracks[0], and its
// count is 1000 - 225 = 775.
TEST(RipPlan, FirstTrackNumberAboveOne) {
    Disc disc({{TRACK_AUDIO, 0}, {TRACK_MODE1_2048, 1000}}, 5000, 3);
    ASSERT_TRUE(BuildRipTracks(disc.info.get(), disc.toc, nullptr, nullptr));
    Check(*disc.info,
          {{3, 1, 0, 774, 775, 775 * 2352, nullptr, nullptr},
           {4, 1, 1000, 4999, 4000, 4000 * 2048, nullptr, nullptr}},
          "tracks 3 and 4");
    EXPECT_EQ(disc.info->ripTracks[2].trackNumber, 0);  // nothing beyond the last track
}

// The counts are unsigned, so an end before the start must give zero sectors instead of a huge
// number; 100 sectors of audio less a gap of 225 is such a case. A byte size too large for 32 bits
// stops at UINT32_MAX: three billion sectors of 2048 bytes do. The texts stop earlier, at
// 2,147,483,647, whose 13 characters and terminator just fill 14 bytes.
TEST(RipPlan, HostileTablesNeverWrapTheCounts) {
    struct Case {
        const char* name;
        std::vector<Track> tracks;
        uint32_t leadout;
        std::vector<Expect> expected;
    } cases[] = {
        {"audio track shorter than the gap before data",
         {{TRACK_AUDIO, 0}, {TRACK_MODE1_2048, 100}},
         1000,
         {{1, 1, 0, 0, 0, 0, "0", "0"}, {2, 1, 100, 999, 900, 900 * 2048, nullptr, nullptr}}},
        {"next track starts before this one",
         {{TRACK_AUDIO, 5000}, {TRACK_AUDIO, 1000}},
         6000,
         {{1, 1, 5000, 0, 0, 0, "0", "0"},
          {2, 1, 1000, 5999, 5000, 5000 * 2352, nullptr, nullptr}}},
        {"next track starts past the lead-out",
         {{TRACK_AUDIO, 0}, {TRACK_AUDIO, 1000}},
         500,
         {{1, 1, 0, 499, 500, 500 * 2352, "500", "1,176,000"}, {2, 1, 1000, 0, 0, 0, "0", "0"}}},
        // Far beyond any CD: the texts stay inside their 14 bytes.
        {"a track of a million sectors",
         {{TRACK_AUDIO, 0}},
         1000000,
         {{1, 1, 0, 999999, 1000000, 2352000000u, "1,000,000", "2,147,483,647"}}},
        {"a track of three billion sectors",
         {{TRACK_MODE1_2048, 0}},
         3000000000u,
         {{1, 1, 0, 2999999999u, 3000000000u, UINT32_MAX, "2,147,483,647", "2,147,483,647"}}},
    };
    for (const Case& c : cases) {
        Disc disc(c.tracks, c.leadout);
        ASSERT_TRUE(BuildRipTracks(disc.info.get(), disc.toc, nullptr, nullptr)) << c.name;
        Check(*disc.info, c.expected, c.name);
    }
}

TEST(RipPlan, TheNamerSeesTheFinishedTrack) {
    Disc disc({{TRACK_AUDIO, 0}, {TRACK_MODE1_2048, 1000}}, 5000);
    ASSERT_TRUE(
        BuildRipTracks(disc.info.get(), disc.toc, nullptr, [](RipTrack* t, const DiscInfo&) {
            // The name includes the sector count to show when the callback runs: 775 is the count
            // after the gap of 225 was taken off, so the range must be final by then.
            std::snprintf(t->fileName, sizeof t->fileName, "%02u %s %u", t->trackNumber,
                          t->trackType == TRACK_AUDIO ? "wav" : "iso", t->sectors);
        }));
    EXPECT_STREQ(disc.info->ripTracks[0].fileName, "01 wav 775");
    EXPECT_STREQ(disc.info->ripTracks[1].fileName, "02 iso 4000");
}

TEST(RipPlan, FullTocIsIgnoredOnASingleSessionDisc) {
    Disc disc({{TRACK_AUDIO, 0}, {TRACK_AUDIO, 1000}}, 2000);
    FullTocBuilder full;
    // This lead-out lies inside track 1. Had the descriptors been used, track 1 would end at 899
    // and track 2 would belong to session 2.
    full.AddSession(1, 1, 1, 900, true);
    full.AddSession(2, 2, 2, 2000, false);
    ASSERT_TRUE(BuildRipTracks(disc.info.get(), disc.toc, full.Done(2), nullptr));
    Check(*disc.info,
          {{1, 1, 0, 999, 1000, 1000 * 2352, nullptr, nullptr},
           {2, 1, 1000, 1999, 1000, 1000 * 2352, nullptr, nullptr}},
          "single session");
}

// A session's last track runs up to that session's lead-out, and no gap is taken off there: in the
// CD-Extra case track 2 ends at 899 although data follows. Inside a session the gap still applies,
// as in the raw data case, where track 1 has 1000 - 150 = 850 sectors.
TEST(RipPlan, SessionsEndAtTheirLeadOut) {
    // Session 1: tracks 1-3, lead-out at 30000; session 2 starts 11400
    // sectors later (lead-out, lead-in, pregap).
    struct Case {
        const char* name;
        uint8_t sessions;
        std::vector<Track> tracks;
        uint32_t leadout;
        std::vector<std::vector<uint32_t>> layout;  // per session: first, last, lead-out
        std::vector<Expect> expected;
    } cases[] = {
        {"two sessions, few tracks in the second",
         2,
         {{0, 0}, {0, 10000}, {0, 20000}, {0, 41400}, {0, 50000}},
         60000,
         {{1, 3, 30000}, {4, 5, 60000}},
         {{1, 1, 0, 9999, 10000, 10000 * 2352, nullptr, nullptr},
          {2, 1, 10000, 19999, 10000, 10000 * 2352, nullptr, nullptr},
          {3, 1, 20000, 29999, 10000, 10000 * 2352, nullptr, nullptr},
          {4, 2, 41400, 49999, 8600, 8600 * 2352, nullptr, nullptr},
          {5, 2, 50000, 59999, 10000, 10000 * 2352, nullptr, nullptr}}},
        {"three sessions of one track each",
         3,
         {{0, 0}, {0, 20000}, {0, 40000}},
         50000,
         {{1, 1, 8000}, {2, 2, 28000}, {3, 3, 50000}},
         {{1, 1, 0, 7999, 8000, 8000 * 2352, nullptr, nullptr},
          {2, 2, 20000, 27999, 8000, 8000 * 2352, nullptr, nullptr},
          {3, 3, 40000, 49999, 10000, 10000 * 2352, nullptr, nullptr}}},
        // A session's last track ends at the lead-out, whole: the gap
        // before a track of the other kind lies between the sessions.
        {"CD-Extra: audio, then data in the second session",
         2,
         {{TRACK_AUDIO, 0}, {TRACK_AUDIO, 500}, {TRACK_MODE1_2048, 12300}},
         12600,
         {{1, 2, 900}, {3, 3, 12600}},
         {{1, 1, 0, 499, 500, 500 * 2352, nullptr, nullptr},
          {2, 1, 500, 899, 400, 400 * 2352, nullptr, nullptr},
          {3, 2, 12300, 12599, 300, 300 * 2048, nullptr, nullptr}}},
        {"data, then audio in the second session",
         2,
         {{TRACK_MODE1_2048, 0}, {TRACK_AUDIO, 12000}},
         12300,
         {{1, 1, 600}, {2, 2, 12300}},
         {{1, 1, 0, 599, 600, 600 * 2048, nullptr, nullptr},
          {2, 2, 12000, 12299, 300, 300 * 2352, nullptr, nullptr}}},
        {"audio, audio, data in three sessions",
         3,
         {{TRACK_AUDIO, 0}, {TRACK_AUDIO, 11700}, {TRACK_MODE1_2048, 23300}},
         23550,
         {{1, 1, 300}, {2, 2, 11900}, {3, 3, 23550}},
         {{1, 1, 0, 299, 300, 300 * 2352, nullptr, nullptr},
          {2, 2, 11700, 11899, 200, 200 * 2352, nullptr, nullptr},
          {3, 3, 23300, 23549, 250, 250 * 2048, nullptr, nullptr}}},
        {"raw data tracks count 2352 bytes in any session",
         2,
         {{TRACK_MODE1_2352, 0}, {TRACK_AUDIO, 1000}, {TRACK_MODE2_2352, 13000}},
         13100,
         {{1, 2, 1400}, {3, 3, 13100}},
         {{1, 1, 0, 849, 850, 850 * 2352, nullptr, nullptr},
          {2, 1, 1000, 1399, 400, 400 * 2352, nullptr, nullptr},
          {3, 2, 13000, 13099, 100, 100 * 2352, nullptr, nullptr}}},
    };
    for (const Case& c : cases) {
        Disc disc(c.tracks, c.leadout);
        // Must come before the plan is built: with the constructor's value of 1 the full TOC would
        // be ignored.
        disc.info->sessionCount = c.sessions;
        FullTocBuilder full;
        // Sessions are numbered from 1, and each one but the last gets the pointers to its
        // successor.
        for (size_t s = 0; s < c.layout.size(); ++s)
            full.AddSession(static_cast<uint8_t>(s + 1), static_cast<uint8_t>(c.layout[s][0]),
                            static_cast<uint8_t>(c.layout[s][1]), c.layout[s][2],
                            s + 1 < c.layout.size());
        ASSERT_TRUE(BuildRipTracks(disc.info.get(), disc.toc, full.Done(c.sessions), nullptr));
        Check(*disc.info, c.expected, c.name);
    }
}

// All cases share one disc, with tracks at 0, 10000 and 21400 and the lead-out at 30000. A session
// lead-out is used only if it lies after its last track's start and not past the next track's;
// otherwise track 2 runs to 21399. The session numbers hold even when the lead-out is rejected, so
// track 3 stays in session 2.
TEST(RipPlan, FaultyFullTocs) {
    struct Case {
        const char* name;
        void (*build)(FullTocBuilder* b);
        std::vector<Expect> expected;
    } cases[] = {
        {"descriptors beyond the reply's length are not read",
         [](FullTocBuilder* b) {
             b->AddSession(1, 1, 2, 15000, true);
             // Session 1 has seven descriptors here, so four are reported: A0, A1, A2 and track 1.
             // That is enough for the lead-out at 15000 to end track 2, but session 2 is never
             // seen and track 3 stays in session 1.
             uint32_t reported = b->n - 3;  // the length ends after track 1's descriptor
             b->AddSession(2, 3, 3, 30000, false);
             b->Done(2);
             // Done has just written a length for all descriptors, so the shorter one, 2 + 4 * 11
             // = 46, has to be stored after it.
             const uint32_t length = 2 + reported * 11;
             b->toc.dataLength[0] = static_cast<uint8_t>(length >> 8);
             b->toc.dataLength[1] = static_cast<uint8_t>(length);
         },
         {{1, 1, 0, 9999, 10000, 10000 * 2352, nullptr, nullptr},
          {2, 1, 10000, 14999, 5000, 5000 * 2352, nullptr, nullptr},
          {3, 1, 21400, 29999, 8600, 8600 * 2352, nullptr, nullptr}}},
        {"a lead-out past the next track's start",
         [](FullTocBuilder* b) {
             b->AddSession(1, 1, 2, 25000, true);
             b->AddSession(2, 3, 3, 30000, false);
             b->Done(2);
         },
         {{1, 1, 0, 9999, 10000, 10000 * 2352, nullptr, nullptr},
          {2, 1, 10000, 21399, 11400, 11400 * 2352, nullptr, nullptr},
          {3, 2, 21400, 29999, 8600, 8600 * 2352, nullptr, nullptr}}},
        {"a lead-out before its last track's start",
         [](FullTocBuilder* b) {
             b->AddSession(1, 1, 2, 9000, true);
             b->AddSession(2, 3, 3, 30000, false);
             b->Done(2);
         },
         {{1, 1, 0, 9999, 10000, 10000 * 2352, nullptr, nullptr},
          {2, 1, 10000, 21399, 11400, 11400 * 2352, nullptr, nullptr},
          {3, 2, 21400, 29999, 8600, 8600 * 2352, nullptr, nullptr}}},
        {"a lead-out at its last track's start",
         [](FullTocBuilder* b) {
             // Ending track 2 at 10000 would leave it empty, so a lead-out equal to the start is
             // turned down like an earlier one.
             b->AddSession(1, 1, 2, 10000, true);
             b->AddSession(2, 3, 3, 30000, false);
             b->Done(2);
         },
         {{1, 1, 0, 9999, 10000, 10000 * 2352, nullptr, nullptr},
          {2, 1, 10000, 21399, 11400, 11400 * 2352, nullptr, nullptr},
          {3, 2, 21400, 29999, 8600, 8600 * 2352, nullptr, nullptr}}},
        {"no A1 descriptor at all",
         [](FullTocBuilder* b) {
             // Without A1 the session's last track is unknown. The lead-out at 15000 then ends no
             // track, and all three tracks stay in session 1.
             b->Add(1, FULLTOC_POINT_FIRST_TRACK, 1);
             b->AddLeadout(1, 15000);
             b->Done(2);
         },
         {{1, 1, 0, 9999, 10000, 10000 * 2352, nullptr, nullptr},
          {2, 1, 10000, 21399, 11400, 11400 * 2352, nullptr, nullptr},
          {3, 1, 21400, 29999, 8600, 8600 * 2352, nullptr, nullptr}}},
        {"an empty reply",
         [](FullTocBuilder* b) { b->Done(2); },
         {{1, 1, 0, 9999, 10000, 10000 * 2352, nullptr, nullptr},
          {2, 1, 10000, 21399, 11400, 11400 * 2352, nullptr, nullptr},
          {3, 1, 21400, 29999, 8600, 8600 * 2352, nullptr, nullptr}}},
    };
    for (const Case& c : cases) {
        // All tracks have the same type, so no gap is cut and every difference between the cases
        // comes from the descriptors.
        Disc disc({{0, 0}, {0, 10000}, {0, 21400}}, 30000);
        disc.info->sessionCount = 2;
        FullTocBuilder full;
        c.build(&full);
        // Passes full.toc directly because each build function has already called Done, and one of
        // them changed the length afterwards.
        ASSERT_TRUE(BuildRipTracks(disc.info.get(), disc.toc, &full.toc, nullptr)) << c.name;
        Check(*disc.info, c.expected, c.name);
    }
}

TEST(RipPlan, AbortRequestStopsThePlan) {
    StopFlagsGuard stopFlags;
    Disc disc({{TRACK_AUDIO, 0}, {TRACK_AUDIO, 1000}}, 2000);
    // The flag is a global that BuildRipTracks reads for itself. Set before the call, it makes the
    // plan return false with track 1 still at zero sectors.
    AbortRequested = 1;
    EXPECT_FALSE(BuildRipTracks(disc.info.get(), disc.toc, nullptr, nullptr));
    AbortRequested = 0;
    EXPECT_EQ(disc.info->ripTracks[0].sectors, 0u);
    // A stopped plan leaves nothing behind that blocks the next one: the same disc is planned in
    // full once the flag is cleared.
    EXPECT_TRUE(BuildRipTracks(disc.info.get(), disc.toc, nullptr, nullptr));
    EXPECT_EQ(disc.info->ripTracks[1].sectors, 1000u);
}
