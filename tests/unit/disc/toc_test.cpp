/*
 * Checks how a disc's table of contents is formatted, judged and read. Made-up track tables become
 * either the pair of big-endian LBA and MSF replies that FormatTocListing takes or the host-order
 * table that CheckTocSanity takes, and the resulting texts are compared in full. The ReadToc tests
 * then run the whole path against a modelled drive. Byte order ties the parts together: listing
 * converts the LBA copy in place, and the sanity check works on the converted one.
 */
#include "disc/toc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conlib/console.h"
#ifndef _WIN32
#include "tests/unit/support/capture.h"
#endif

namespace {

struct Track {
    uint8_t number;
    bool data;
    uint32_t lba;
};

// The two replies a drive gives for one disc: LBAs big-endian, MSF times
// with the 150-frame lead-in.
void MakeReplies(const std::vector<Track>& tracks, uint32_t leadout, DiscToc* lba, DiscToc* msf) {
    *lba = DiscToc{};
    *msf = DiscToc{};
    // The track range comes from the first and last rows, so `tracks` must not be empty.
    lba->firstTrack = msf->firstTrack = tracks.front().number;
    lba->lastTrack = msf->lastTrack = tracks.back().number;
    std::vector<Track> all = tracks;
    all.push_back({TOC_LEADOUT_TRACK, false, leadout});
    for (size_t i = 0; i < all.size(); ++i) {
        for (DiscToc* t : {lba, msf}) {
            // The high nibble 1 is the ADR field; bit 0x04 of the low nibble marks a data track.
            // The lead-out, appended above as not data, gets 0x10.
            t->entries[i].adrControl = all[i].data ? 0x14 : 0x10;
            t->entries[i].trackNumber = all[i].number;
        }
        uint32_t v = all[i].lba;
        uint8_t* b = lba->entries[i].address;
        b[0] = static_cast<uint8_t>(v >> 24);
        b[1] = static_cast<uint8_t>(v >> 16);
        b[2] = static_cast<uint8_t>(v >> 8);
        b[3] = static_cast<uint8_t>(v);
        // 75 frames make a second and 4500 a minute. LBA 12345 becomes frame 12495: 12495 / 4500 =
        // 2 minutes, 12495 / 75 % 60 = 46 seconds, 12495 % 75 = 45 frames, so 02:46:45. Address
        // byte 0 keeps its zero.
        uint32_t f = v + 150;
        msf->entries[i].address[1] = static_cast<uint8_t>(f / 4500);
        msf->entries[i].address[2] = static_cast<uint8_t>(f / 75 % 60);
        msf->entries[i].address[3] = static_cast<uint8_t>(f % 75);
    }
}

// `lba` is in host order afterwards, so a table from MakeReplies can be listed once and must be
// built anew for another listing. `count` leaves out the lead-out, although its entry must be
// present.
std::string Listing(DiscToc* lba, const DiscToc& msf, uint8_t count, uint32_t* length) {
    static char out[TOC_LISTING_MAX];
    *length = FormatTocListing(lba, msf, count, out);
    // Copying by the reported length lets a wrong length show up in the text, and a length of 0
    // gives an empty string. The next call overwrites the static buffer.
    return std::string(out, *length);
}

}  // namespace

// The position in `expected` is the type code. A TRACK_TYPE_COUNT above 9 would index past the end
// of the array, so a new type needs its name added here.
TEST(TrackTypeName, IsTheCueKeyword) {
    const char* expected[] = {"AUDIO",      "MODE1/2048", "MODE1/2352", "MODE2/2336", "MODE2/2048",
                              "MODE2/2324", "MODE2/2352", "CDI/2328",   "CDI/2352"};
    for (uint8_t code = 0; code < TRACK_TYPE_COUNT; ++code)
        EXPECT_STREQ(TrackTypeName(code), expected[code]) << int(code);
    EXPECT_EQ(TrackTypeName(9), nullptr);
    EXPECT_EQ(TrackTypeName(0xFF), nullptr);
}

// The expected times can be worked out by hand: lead-out 54321 is frame 54471, which is 12 minutes
// (54000), 6 seconds (450) and 21 frames, hence 12:06:21.
TEST(TocListing, Texts) {
    struct Case {
        const char* name;
        std::vector<Track> tracks;
        uint32_t leadout;
        const char* text;
    } cases[] = {
        {"single data track at LBA 0",
         {{1, true, 0}},
         20000,
         "Track 01 Data  00:02:00 LBA=000000\r\n"
         "\r\nLeadout: 04:28:50\tLBA 020000\r\n\r\n"},
        {"data then audio",
         {{1, true, 0}, {2, false, 12345}},
         54321,
         "Track 01 Data  00:02:00 LBA=000000\r\n"
         "Track 02 Audio 02:46:45 LBA=012345\r\n"
         "\r\nLeadout: 12:06:21\tLBA 054321\r\n\r\n"},
        {"first track is not track 1",
         {{3, false, 0}, {4, true, 333000}},
         333999,
         "Track 03 Audio 00:02:00 LBA=000000\r\n"
         "Track 04 Data  74:02:00 LBA=333000\r\n"
         "\r\nLeadout: 74:15:24\tLBA 333999\r\n\r\n"},
    };
    for (const Case& c : cases) {
        DiscToc lba, msf;
        MakeReplies(c.tracks, c.leadout, &lba, &msf);
        uint32_t length;
        EXPECT_EQ(Listing(&lba, msf, static_cast<uint8_t>(c.tracks.size()), &length), c.text)
            << c.name;
        EXPECT_EQ(length, std::string(c.text).size()) << c.name;
    }
}

TEST(TocListing, ConvertsEveryEntryOnceToHostOrder) {
    // 0x00012345 has four different bytes, so on a little-endian host a missing or doubled swap
    // would read back as 0x45230100.
    std::vector<Track> tracks = {{1, true, 0}, {2, false, 0x00012345}, {3, false, 300000}};
    DiscToc lba, msf;
    MakeReplies(tracks, 0x00061A80, &lba, &msf);
    uint32_t length;
    Listing(&lba, msf, 3, &length);
    ASSERT_GT(length, 0u);
    for (size_t i = 0; i < tracks.size(); ++i) EXPECT_EQ(EntryLba(lba.entries[i]), tracks[i].lba);
    // Entry 3 is the lead-out, which has to be converted along with the tracks. Track 2's MSF
    // address is 0, 16, 36, 15, so a swap of the wrong copy would put 15 in its first byte.
    EXPECT_EQ(EntryLba(lba.entries[3]), 0x00061A80u);
    // The MSF copy is only read.
    EXPECT_EQ(msf.entries[1].address[0], 0);
}

// 99 tracks plus the lead-out is the fullest table a CD can have, so this is the listing that has
// to fit in TOC_LISTING_MAX.
TEST(TocListing, NinetyNineTracksFit) {
    std::vector<Track> tracks;
    for (uint8_t n = 1; n <= 99; ++n) tracks.push_back({n, n == 1, (n - 1) * 3000u});
    DiscToc lba, msf;
    MakeReplies(tracks, 300000, &lba, &msf);
    uint32_t length;
    std::string text = Listing(&lba, msf, 99, &length);
    ASSERT_GT(length, 0u);
    EXPECT_NE(text.find("Track 99 Audio 65:22:00 LBA=294000\r\n"), std::string::npos);
    const std::string tail = "\r\nLeadout: 66:42:00\tLBA 300000\r\n\r\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // A track row is 36 characters with its line end, as "Data" is padded to the width of "Audio".
    // With the 34 of the tail that makes 99 * 36 + 34 = 3598.
    EXPECT_EQ(length, 99 * 36 + tail.size());
}

// The lead-out is expected in the entry at index `count`. A wrong number there is reported on the
// console and gives length 0; the values tried are zero, an ordinary track number and the one just
// past 0xAA.
TEST(TocListing, RejectsAMissingLeadOut) {
    struct Case {
        uint8_t found;
        const char* message;
    } cases[] = {
        {0x00, "TOC Error: The Lead-out Track is 0x00, not 0xAA as is proper\r\n"},
        {0x03, "TOC Error: The Lead-out Track is 0x03, not 0xAA as is proper\r\n"},
        {0xAB, "TOC Error: The Lead-out Track is 0xAB, not 0xAA as is proper\r\n"},
    };
    for (const Case& c : cases) {
        DiscToc lba, msf;
        MakeReplies({{1, true, 0}, {2, false, 5000}}, 9000, &lba, &msf);
        lba.entries[2].trackNumber = c.found;
        con_set_last_error(0);
        // Starts at 1 so that the 0 expected below has to be written by the call.
        uint32_t length = 1;
#ifdef _WIN32
        Listing(&lba, msf, 2, &length);
        EXPECT_EQ(length, 0u);
#else
        std::string shown;
        {
            StdoutCapture cap;
            Listing(&lba, msf, 2, &length);
            shown = cap.text();
        }
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(shown, c.message);
#endif
    }
}

namespace {

// The LBA copy as ReadToc leaves it (host order), tracks numbered from
// `first`; `tweak` then breaks what a case needs broken.
DiscToc HostToc(const std::vector<Track>& tracks, uint32_t leadout, uint8_t first = 1,
                void (*tweak)(DiscToc*) = nullptr) {
    // The rows' own `number` is not looked at; numbers run on from `first`. With `first` 3 and two
    // tracks, lastTrack is 3 + 2 - 1 = 4.
    DiscToc toc{};
    toc.firstTrack = first;
    toc.lastTrack = static_cast<uint8_t>(first + tracks.size() - 1);
    // Runs one step past the tracks to fill the lead-out entry. `end` is tested before tracks[i]
    // is touched, which keeps that step from reading beyond the vector.
    for (size_t i = 0; i <= tracks.size(); ++i) {
        TocEntry& e = toc.entries[i];
        const bool end = i == tracks.size();
        e.trackNumber = end ? TOC_LEADOUT_TRACK : static_cast<uint8_t>(first + i);
        e.adrControl = !end && tracks[i].data ? 0x14 : 0x10;
        SetEntryLba(&e, end ? leadout : tracks[i].lba);
    }
    // Comes last, or the loop would overwrite what the tweak changed.
    if (tweak) tweak(&toc);
    return toc;
}

}  // namespace

// The reason texts pin down which rule fires and on which track. A lead-out at 4000 is past tracks
// 1 and 2, so Track 03 at 5000 is named, while a lead-out at 0 already fails on Track 01. LBAs
// compare unsigned: 0xFFFFFF6A (-150) counts as 4294967146, after Track 01 but beyond the
// lead-out. LBA 449850 is frame 450000 = 100 * 60 * 75, the first one refused. A track exactly as
// long as its gap is refused too: 1225 - 1000 = 225.
TEST(TocSanity, RefusesTablesNoPlanCanUse) {
    struct Case {
        const char* name;
        std::vector<Track> tracks;
        uint32_t leadout;
        void (*tweak)(DiscToc*);
        const char* reason;
    } cases[] = {
        {"lead-out at LBA 0",
         {{1, true, 0}},
         0,
         nullptr,
         "The Lead-out (LBA 000000) is not after the start of Track 01 (LBA 000000)"},
        {"lead-out at LBA 0 behind three tracks",
         {{1, false, 0}, {2, false, 1000}, {3, true, 5000}},
         0,
         nullptr,
         "The Lead-out (LBA 000000) is not after the start of Track 01 (LBA 000000)"},
        {"lead-out before the last start",
         {{1, true, 0}, {2, false, 1000}, {3, false, 5000}},
         4000,
         nullptr,
         "The Lead-out (LBA 004000) is not after the start of Track 03 (LBA 005000)"},
        {"lead-out at the last start",
         {{1, true, 0}, {2, false, 1000}},
         1000,
         nullptr,
         "The Lead-out (LBA 001000) is not after the start of Track 02 (LBA 001000)"},
        {"descending starts",
         {{1, false, 0}, {2, false, 5000}, {3, false, 1000}},
         6000,
         nullptr,
         "Track 03 (LBA 001000) does not start after Track 02 (LBA 005000)"},
        {"two tracks at one start",
         {{1, false, 0}, {2, false, 0}},
         6000,
         nullptr,
         "Track 02 (LBA 000000) does not start after Track 01 (LBA 000000)"},
        {"a start that is a negative LBA",
         {{1, false, 0}, {2, false, 0xFFFFFF6Au}},
         6000,
         nullptr,
         "The Lead-out (LBA 006000) is not after the start of Track 02 (LBA 4294967146)"},
        {"lead-out at 100 minutes",
         {{1, true, 0}},
         449850,
         nullptr,
         "The Lead-out (LBA 449850) is not within a CD's 100 minutes (below LBA 449850)"},
        {"lead-out far beyond",
         {{1, true, 0}, {2, false, 300000}},
         0xFFFFFFFFu,
         nullptr,
         "The Lead-out (LBA 4294967295) is not within a CD's 100 minutes (below LBA 449850)"},
        {"a track number skipped",
         {{1, true, 0}, {2, false, 1000}, {3, false, 2000}},
         3000,
         [](DiscToc* t) { t->entries[1].trackNumber = 3; },
         "Track 03 is listed where Track 02 belongs"},
        {"the lead-out before the last track",
         {{1, true, 0}, {2, false, 1000}, {3, false, 2000}},
         3000,
         [](DiscToc* t) { t->entries[2].trackNumber = TOC_LEADOUT_TRACK; },
         "The Lead-out is listed where Track 03 belongs"},
        {"no lead-out after the last track",
         {{1, true, 0}, {2, false, 1000}},
         3000,
         [](DiscToc* t) { t->entries[2].trackNumber = 3; },
         "The Lead-out Track is 0x03, not 0xAA as is proper"},
        {"first track 0",
         {{1, true, 0}, {2, false, 1000}},
         3000,
         [](DiscToc* t) { t->firstTrack = 0; },
         "The First Track is 00, not 01 to 99 as is proper"},
        {"first track 100",
         {{1, true, 0}},
         3000,
         [](DiscToc* t) { t->firstTrack = t->lastTrack = 100; },
         "The First Track is 100, not 01 to 99 as is proper"},
        {"last track below the first",
         {{1, true, 0}},
         3000,
         [](DiscToc* t) {
             // The range allowed for the last track begins at the first track, hence "05 to 99" in
             // the reason.
             t->firstTrack = 5;
             t->lastTrack = 3;
         },
         "The Last Track is 03, not 05 to 99 as is proper"},
        {"last track 100",
         {{1, true, 0}},
         3000,
         [](DiscToc* t) { t->lastTrack = 100; },
         "The Last Track is 100, not 01 to 99 as is proper"},
        {"audio shorter than the gap before data",
         {{1, false, 0}, {2, true, 100}},
         3000,
         nullptr,
         "Track 01 is 100 sectors long, no longer than the 225-sector gap before Data Track 02"},
        {"audio as long as the gap before data",
         {{1, true, 0}, {2, false, 1000}, {3, true, 1225}},
         3000,
         nullptr,
         "Track 02 is 225 sectors long, no longer than the 225-sector gap before Data Track 03"},
        {"data as long as the gap before audio",
         {{1, true, 0}, {2, false, 150}},
         3000,
         nullptr,
         "Track 01 is 150 sectors long, no longer than the 150-sector gap before Audio Track 02"},
        {"numbered from 3, short data before audio",
         {{3, false, 0}, {4, true, 1000}, {5, false, 1010}},
         3000,
         nullptr,
         "Track 04 is 10 sectors long, no longer than the 150-sector gap before Audio Track 05"},
    };
    for (const Case& c : cases) {
        const DiscToc toc = HostToc(c.tracks, c.leadout, c.tracks.front().number, c.tweak);
        // Filled beforehand so that a refusal which writes no reason fails the comparison.
        char reason[TOC_REASON_MAX] = "untouched";
        EXPECT_FALSE(CheckTocSanity(toc, reason)) << c.name;
        EXPECT_STREQ(reason, c.reason) << c.name;
    }
}

// Several cases sit just on the accepted side of a limit: lead-out 449849, an audio track of 226
// sectors before data, a data track of 151 before audio. Neighbours of one kind may be a single
// sector long; in the mixed case track 3 alone, from 2 to 228, has a gap to outlast. In the
// CD-Extra case track 2 is 11800 sectors long, measured against 225.
TEST(TocSanity, PassesEveryTableAPlanCanUse) {
    struct Case {
        const char* name;
        std::vector<Track> tracks;
        uint32_t leadout;
    } cases[] = {
        {"one data track", {{1, true, 0}}, 1000},
        {"one sector", {{1, false, 0}}, 1},
        {"lead-out at the last LBA of 100 minutes", {{1, true, 0}}, 449849},
        {"audio one sector longer than the gap before data", {{1, false, 0}, {2, true, 226}}, 1000},
        {"data one sector longer than the gap before audio", {{1, true, 0}, {2, false, 151}}, 1000},
        {"tracks of one kind have no gap to keep out",
         {{1, false, 0}, {2, false, 1}, {3, false, 2}, {4, true, 228}, {5, true, 229}},
         230},
        {"a CD-Extra disc: the sessions' gap lies inside the TOC's track 2",
         {{1, false, 0}, {2, false, 500}, {3, true, 12300}},
         12600},
        {"numbered from 3", {{3, false, 0}, {4, true, 333000}}, 333999},
    };
    for (const Case& c : cases) {
        char reason[TOC_REASON_MAX] = "";
        EXPECT_TRUE(CheckTocSanity(HostToc(c.tracks, c.leadout, c.tracks.front().number), reason))
            << c.name << ": " << reason;
    }
    // A full disc passes too. Its one change of kind is after track 1, whose 3000 sectors outlast
    // the 150-sector gap.
    std::vector<Track> all;
    for (uint8_t n = 1; n <= 99; ++n) all.push_back({n, n == 1, (n - 1) * 3000u});
    char reason[TOC_REASON_MAX] = "";
    EXPECT_TRUE(CheckTocSanity(HostToc(all, 300000), reason)) << reason;
}

#ifdef QUILLON_HAVE_VDRIVE
#include "tests/unit/support/model_drive.h"

using support::HookReply;
using support::ModelDrive;
using ReadTocTest = ::testing::Test;

// The allocation length 03 24 in both CDBs is 804 bytes: a 4-byte header and 100 entries of 8, for
// 99 tracks and the lead-out. Bit 0x02 in byte 1 asks for MSF times, so the LBA copy is read
// first. Track 2 starts at 1150, not 1000, as the model's disc has 150 sectors between data and
// audio.
TEST_F(ReadTocTest, ReadsBothCopiesAndListsThem) {
    ModelDrive drive("mode1 1000 audio 500");
    drive.Attach();
    DiscToc toc;
    const char* listing = nullptr;
    uint32_t length = 0;
    // Text from an earlier call has to be cleared by a read that succeeds.
    char refusal[TOC_REASON_MAX] = "left over";
    ASSERT_EQ(ReadToc(drive.device(), &toc, &listing, &length, refusal), 2);
    EXPECT_STREQ(refusal, "");
    EXPECT_EQ(std::string(listing, length),
              "Track 01 Data  00:02:00 LBA=000000\r\n"
              "Track 02 Audio 00:17:25 LBA=001150\r\n"
              "\r\nLeadout: 00:24:00\tLBA 001650\r\n\r\n");
    EXPECT_EQ(listing[length], 0);
    EXPECT_EQ(EntryLba(toc.entries[0]), 0u);
    EXPECT_EQ(EntryLba(toc.entries[1]), 1150u);
    EXPECT_EQ(EntryLba(toc.entries[2]), 1650u);
    EXPECT_EQ(toc.firstTrack, 1);
    EXPECT_EQ(toc.lastTrack, 2);
    EXPECT_TRUE(IsDataTrack(toc.entries[0]));
    EXPECT_FALSE(IsDataTrack(toc.entries[1]));
    EXPECT_EQ(drive.log(), (std::vector<std::string>{"43 00 00 00 00 00 00 03 24 00",
                                                     "43 02 00 00 00 00 00 03 24 00"}));
}

// `commands` shows how far the read got: a failed LBA read ends it after one command, while a bad
// table is refused after both copies are in. The reason goes to the caller's buffer, except for a
// missing lead-out, which is told on the console and leaves the buffer empty.
TEST_F(ReadTocTest, Failures) {
    struct Case {
        const char* name;
        support::Hook hook;
        size_t commands;
        const char* shown;
        const char* refusal;  // null: the failure is the drive status's to tell
    } cases[] = {
        {"LBA read fails",
         [](const uint8_t*, uint8_t*, uint32_t) { return HookReply::Sense(2, 0x3A, 0); }, 1, "",
         nullptr},
        {"MSF read fails",
         [](const uint8_t* cdb, uint8_t*, uint32_t) {
             return cdb[1] & 2 ? HookReply::Sense(2, 0x3A, 0) : HookReply{};
         },
         2, "", nullptr},
        {"last track below the first",
         [](const uint8_t*, uint8_t* data, uint32_t) {
             // Bytes 2 and 3 of the reply header are the first and last track numbers.
             data[2] = 5;
             data[3] = 3;
             return HookReply{HookReply::Good};
         },
         2, "", "The Last Track is 03, not 05 to 99 as is proper"},
        {"no tracks",
         [](const uint8_t*, uint8_t* data, uint32_t) {
             data[2] = 1;
             data[3] = 0;
             return HookReply{HookReply::Good};
         },
         2, "", "The Last Track is 00, not 01 to 99 as is proper"},
        {"first 0, last 99: a hundred entries",
         [](const uint8_t*, uint8_t* data, uint32_t) {
             data[2] = 0;
             data[3] = 99;
             return HookReply{HookReply::Good};
         },
         2, "", "The First Track is 00, not 01 to 99 as is proper"},
        {"first 0, last 98: 99 entries from track 0",
         [](const uint8_t*, uint8_t* data, uint32_t) {
             data[2] = 0;
             data[3] = 98;
             return HookReply{HookReply::Good};
         },
         2, "", "The First Track is 00, not 01 to 99 as is proper"},
        {"no lead-out after the last track",
         [](const uint8_t*, uint8_t* data, uint32_t) {
             data[2] = 1;
             data[3] = 1;
             // Entries begin at byte 4 and are 8 bytes long, with the track number at offset 2.
             // The second one, at byte 12, stands where the lead-out belongs but carries 2.
             data[4 + 2] = 1;
             data[12 + 2] = 2;
             return HookReply{HookReply::Good};
         },
         2, "TOC Error: The Lead-out Track is 0x02, not 0xAA as is proper\r\n", nullptr},
        {"lead-out at LBA 0 in the LBA copy",
         [](const uint8_t* cdb, uint8_t* data, uint32_t) {
             if (cdb[1] & 2) return HookReply{};
             // Two entries and the header make 20 bytes; the length field says 18 because it does
             // not count itself. The MSF read still gets the model's answer, so the refusal rests
             // on the LBA copy.
             const uint8_t reply[] = {0, 18, 1, 1,    0,    0x14, 1, 0, 0, 0,
                                      0, 0,  0, 0x14, 0xAA, 0,    0, 0, 0, 0};
             std::memcpy(data, reply, sizeof reply);
             return HookReply{HookReply::Good};
         },
         2, "", "The Lead-out (LBA 000000) is not after the start of Track 01 (LBA 000000)"},
        {"descending starts in the LBA copy",
         [](const uint8_t* cdb, uint8_t* data, uint32_t) {
             if (cdb[1] & 2) return HookReply{};
             // The starts are 0x1388 = 5000 and 0x03E8 = 1000, the lead-out is 0x1770 = 6000. The
             // lead-out is past both tracks, which leaves their order as the fault.
             const uint8_t reply[] = {0,    26,   1,    2,    0, 0x14, 1,    0,   0,    0,
                                      0x13, 0x88, 0,    0x10, 2, 0,    0,    0,   0x03, 0xE8,
                                      0,    0x14, 0xAA, 0,    0, 0,    0x17, 0x70};
             std::memcpy(data, reply, sizeof reply);
             return HookReply{HookReply::Good};
         },
         2, "", "Track 02 (LBA 001000) does not start after Track 01 (LBA 005000)"},
    };
    for (const Case& c : cases) {
        ModelDrive drive("mode1 1000 audio 500");
        drive.Attach();
        drive.hook(c.hook);
        con_set_last_error(0);
        DiscToc toc;
        const char* listing = nullptr;
        uint32_t length = 0;
        uint8_t count;
        // What an earlier refusal left in the caller's buffer.
        char refusal[TOC_REASON_MAX] = "left over";
        std::string shown;
        {
            StdoutCapture cap;
            count = ReadToc(drive.device(), &toc, &listing, &length, refusal);
            shown = cap.text();
        }
        EXPECT_EQ(count, 0) << c.name;
        EXPECT_EQ(listing, nullptr) << c.name;
        EXPECT_EQ(drive.log().size(), c.commands) << c.name;
        EXPECT_EQ(shown, c.shown) << c.name;
        // A null `refusal` still demands an empty buffer: the old text has to go even when a
        // command failed and there is no reason to give.
        EXPECT_STREQ(refusal, c.refusal ? c.refusal : "") << c.name;
    }
    // A refusal is the last read's only: the next good table clears it.
    ModelDrive drive("mode1 1000 audio 500");
    drive.Attach();
    drive.hook([](const uint8_t*, uint8_t* data, uint32_t) {
        data[2] = 5;
        data[3] = 3;
        return HookReply{HookReply::Good};
    });
    DiscToc toc;
    const char* listing = nullptr;
    uint32_t length = 0;
    char refusal[TOC_REASON_MAX] = "";
    EXPECT_EQ(ReadToc(drive.device(), &toc, &listing, &length, refusal), 0);
    EXPECT_STREQ(refusal, "The Last Track is 03, not 05 to 99 as is proper");
    // An empty hook hands the commands back to the model. The same buffer is passed again so that
    // the clearing shows.
    drive.hook(nullptr);
    EXPECT_EQ(ReadToc(drive.device(), &toc, &listing, &length, refusal), 2);
    EXPECT_STREQ(refusal, "");
}
#endif
