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
    lba->firstTrack = msf->firstTrack = tracks.front().number;
    lba->lastTrack = msf->lastTrack = tracks.back().number;
    std::vector<Track> all = tracks;
    all.push_back({TOC_LEADOUT_TRACK, false, leadout});
    for (size_t i = 0; i < all.size(); ++i) {
        for (DiscToc* t : {lba, msf}) {
            t->entries[i].adrControl = all[i].data ? 0x14 : 0x10;
            t->entries[i].trackNumber = all[i].number;
        }
        uint32_t v = all[i].lba;
        uint8_t* b = lba->entries[i].address;
        b[0] = static_cast<uint8_t>(v >> 24);
        b[1] = static_cast<uint8_t>(v >> 16);
        b[2] = static_cast<uint8_t>(v >> 8);
        b[3] = static_cast<uint8_t>(v);
        uint32_t f = v + 150;
        msf->entries[i].address[1] = static_cast<uint8_t>(f / 4500);
        msf->entries[i].address[2] = static_cast<uint8_t>(f / 75 % 60);
        msf->entries[i].address[3] = static_cast<uint8_t>(f % 75);
    }
}

std::string Listing(DiscToc* lba, const DiscToc& msf, uint8_t count, uint32_t* length) {
    static char out[TOC_LISTING_MAX];
    *length = FormatTocListing(lba, msf, count, out);
    return std::string(out, *length);
}

}  // namespace

TEST(TrackTypeName, IsTheCueKeyword) {
    const char* expected[] = {"AUDIO",      "MODE1/2048", "MODE1/2352", "MODE2/2336", "MODE2/2048",
                              "MODE2/2324", "MODE2/2352", "CDI/2328",   "CDI/2352"};
    for (uint8_t code = 0; code < TRACK_TYPE_COUNT; ++code)
        EXPECT_STREQ(TrackTypeName(code), expected[code]) << int(code);
    EXPECT_EQ(TrackTypeName(9), nullptr);
    EXPECT_EQ(TrackTypeName(0xFF), nullptr);
}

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
    std::vector<Track> tracks = {{1, true, 0}, {2, false, 0x00012345}, {3, false, 300000}};
    DiscToc lba, msf;
    MakeReplies(tracks, 0x00061A80, &lba, &msf);
    uint32_t length;
    Listing(&lba, msf, 3, &length);
    ASSERT_GT(length, 0u);
    for (size_t i = 0; i < tracks.size(); ++i) EXPECT_EQ(EntryLba(lba.entries[i]), tracks[i].lba);
    EXPECT_EQ(EntryLba(lba.entries[3]), 0x00061A80u);
    // The MSF copy is only read.
    EXPECT_EQ(msf.entries[1].address[0], 0);
}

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
    EXPECT_EQ(length, 99 * 36 + tail.size());
}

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

#ifdef QUILLON_HAVE_VDRIVE
#include "tests/unit/disc/test_drive.h"

using disctest::HookReply;
using disctest::TestDrive;

TEST(ReadToc, ReadsBothCopiesAndListsThem) {
    TestDrive drive("mode1 1000 audio 500");
    DiscToc toc;
    const char* listing = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(ReadToc(&toc, &listing, &length), 2);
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

TEST(ReadToc, Failures) {
    struct Case {
        const char* name;
        disctest::Hook hook;
        size_t commands;
        const char* shown;
    } cases[] = {
        {"LBA read fails",
         [](const uint8_t*, uint8_t*, uint32_t) { return HookReply::Sense(2, 0x3A, 0); }, 1, ""},
        {"MSF read fails",
         [](const uint8_t* cdb, uint8_t*, uint32_t) {
             return cdb[1] & 2 ? HookReply::Sense(2, 0x3A, 0) : HookReply{};
         },
         2, ""},
        {"last track below the first",
         [](const uint8_t*, uint8_t* data, uint32_t) {
             data[2] = 5;
             data[3] = 3;
             return HookReply{HookReply::Good};
         },
         2, ""},
        {"no tracks",
         [](const uint8_t*, uint8_t* data, uint32_t) {
             data[2] = 1;
             data[3] = 0;
             return HookReply{HookReply::Good};
         },
         2, ""},
        {"first 0, last 99: a hundred entries",
         [](const uint8_t*, uint8_t* data, uint32_t) {
             data[2] = 0;
             data[3] = 99;
             return HookReply{HookReply::Good};
         },
         2, ""},
        {"no lead-out after the last track",
         [](const uint8_t*, uint8_t* data, uint32_t) {
             data[2] = 1;
             data[3] = 1;
             data[4 + 2] = 1;
             data[12 + 2] = 2;
             return HookReply{HookReply::Good};
         },
         2, "TOC Error: The Lead-out Track is 0x02, not 0xAA as is proper\r\n"},
    };
    for (const Case& c : cases) {
        TestDrive drive("mode1 1000 audio 500");
        drive.hook(c.hook);
        con_set_last_error(0);
        DiscToc toc;
        const char* listing = nullptr;
        uint32_t length = 0;
        uint8_t count;
        std::string shown;
        {
            StdoutCapture cap;
            count = ReadToc(&toc, &listing, &length);
            shown = cap.text();
        }
        EXPECT_EQ(count, 0) << c.name;
        EXPECT_EQ(listing, nullptr) << c.name;
        EXPECT_EQ(drive.log().size(), c.commands) << c.name;
        EXPECT_EQ(shown, c.shown) << c.name;
    }
}
#endif
