// Drive discovery through the native transport against drive models, the
// matching of ASPI drives to letters, and the capabilities block.
#include "device/drives.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device/drive.h"
#include "tests/unit/support/capture.h"
#include "tests/unit/support/model_drive.h"

using EnumerateDrivesTest = ::testing::Test;
using MatchAspiDriveLettersTest = ::testing::Test;

namespace {

// The data track comes first and the audio track second, so a drive holding this disc is expected
// to have audioOnly at 0.
const char kDataDisc[] = "mode1 3000, audio 2000";

// Pads the fields with spaces to 8, 16 and 4 characters, 28 in all, which fits the buffer with its
// terminator. The widths are minimums: a longer field would shift those after it and break the
// fixed offsets used in the matching test.
std::string Id(const char* vendor, const char* product, const char* revision) {
    char text[32];
    std::snprintf(text, sizeof text, "%-8s%-16s%-4s", vendor, product, revision);
    return text;
}

typedef std::vector<std::string> Ops;

}  // namespace

TEST_F(EnumerateDrivesTest, NativeLettersInOrder) {
    support::DriveBay b;
    support::Slot& d = b.Add('D', kDataDisc);
    support::DriveBay::Identify(&d, "QUILLON", "FIRST", "1.00");
    b.Add('E', kDataDisc).opensLeft = 0;  // the letter is there, its device won't open
    support::Slot& f = b.Add('F', nullptr);
    support::DriveBay::Identify(&f, "QUILLON", "EMPTY", "2.00");
    b.Add('G', kDataDisc).drive.config.unsupported[0x12] = true;  // INQUIRY fails
    b.Add('H', kDataDisc).drive.config.tray = vd::Tray::Open;     // closed by the wait
    b.Power();

    DriveTable table{};
    StdoutCapture cap;
    // The count covers the drives that could be opened, whether or not they are ready or answer
    // INQUIRY.
    uint32_t count = EnumerateDrives(b.access(), &table);

    ASSERT_EQ(count, 4u);  // E takes no number
    // The device number is the letter's distance from A, so E appears as sr4, and B in the next
    // test as sr1.
    EXPECT_EQ(cap.text(), "Error: Drive /dev/sr4 : No such device or address\r\n");
    struct Want {
        char letter;
        std::string id;
        uint8_t ready;
    } want[] = {
        {'D', Id("QUILLON", "FIRST", "1.00"), 1},
        {'F', Id("QUILLON", "EMPTY", "2.00"), 0},
        {'G', "", 1},  // no identification; readiness is still tested
        {'H', Id("VDRIVE", "VIRTUAL CD-ROM", "1.00"), 1},
    };
    // The index is the place in the table, not the letter: F sits directly behind D because E was
    // passed over.
    for (uint32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(want[i].letter);
        const DriveInfo& di = table.drives[i];
        EXPECT_EQ(di.letter, want[i].letter);
        EXPECT_EQ(std::string(di.identification), want[i].id);
        EXPECT_EQ(di.ready, want[i].ready);
        // The fields are joined with OR, so a nonzero value in any of them fails the check.
        EXPECT_EQ(di.hostAdapter | di.targetId | di.lun | di.audioOnly, 0);
        EXPECT_EQ(di.game, nullptr);
    }
    EXPECT_EQ(table.drives[4].letter, 0);
    // Each drive is opened, asked and closed again; nothing stays open.
    EXPECT_EQ(b.OpenHandles(), 0);
    EXPECT_EQ(b.Commands('F'), (Ops{"12", "00"}));  // empty with the tray closed: no load
    // The first readiness test (00) finds the tray open, START STOP UNIT (1B) loads it, and two
    // more tests follow.
    EXPECT_EQ(b.Commands('H'), (Ops{"12", "00", "1B", "00", "00"}));
}

TEST_F(EnumerateDrivesTest, StopsAtTheNinthDriveOpened) {
    support::DriveBay b;
    // A to K are eleven letters. With B refusing to open, ten drives could be listed, one more
    // than the nine that are taken.
    for (char letter = 'A'; letter <= 'K'; ++letter) {
        support::Slot& s = b.Add(letter, kDataDisc);
        if (letter == 'B') s.opensLeft = 0;  // takes no place
    }
    b.Power();
    DriveTable table{};
    StdoutCapture cap;
    uint32_t count = EnumerateDrives(b.access(), &table);
    ASSERT_EQ(count, 9u);
    std::string letters;
    for (uint32_t i = 0; i < count; ++i) letters += table.drives[i].letter;
    EXPECT_EQ(letters, "ACDEFGHIJ");
    EXPECT_EQ(table.drives[9].letter, 0);  // the tenth place stays empty
    EXPECT_EQ(cap.text(), "Error: Drive /dev/sr1 : No such device or address\r\n");
    for (const std::string& e : b.log()) EXPECT_NE(e[0], 'K') << e;  // never opened
}

// In the case of identical drives, D answers as the second model and goes to the third place. E
// and F both answer as the first model and go to the first place in turn, leaving F there. The
// middle place keeps its E, which gives FED.
TEST_F(MatchAspiDriveLettersTest, LettersFollowTheIdentification) {
    const std::string one = Id("QUILLON", "DRIVE ONE", "1.00");
    const std::string two = Id("QUILLON", "DRIVE TWO", "1.00");
    struct Case {
        const char* name;
        std::vector<std::string> places;  // identification of the ASPI drives
        std::string firstPass;            // their letters before the matching
        std::vector<std::string> native;  // INQUIRY text of letters D, E, ...
        bool nt;
        // Two places may end with the same letter: a place that no drive matches keeps its
        // first-pass letter even when another place has been given it, as in the cases that end in
        // EE.
        std::string letters;  // after
    } cases[] = {
        {"swapped", {one, two}, "DE", {two, one}, true, "ED"},
        // Every matching letter lands in the first of equal drives, the last
        // one wins; the second keeps its first-pass letter.
        {"identical drives", {one, one, two}, "DEF", {two, one, one}, true, "FED"},
        {"a letter whose drive answers no INQUIRY", {one, two}, "DE", {"", one}, true, "EE"},
        {"an identification found nowhere", {one, two}, "DE", {one, one}, true, "EE"},
        {"a single drive keeps its letter", {one}, "D", {two, one}, true, "D"},
        {"not the NT family", {one, two}, "DE", {two, one}, false, "DE"},
        {"a drive found beyond the letters", {one, two, two}, "D", {two}, true, "DD0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::DriveBay b;
        // The entries of native take letters from D upward in list order.
        char letter = 'D';
        for (const std::string& id : c.native) {
            support::Slot& s = b.Add(letter++, nullptr);
            if (id.empty()) {
                s.drive.config.unsupported[0x12] = true;
            } else {
                // Cuts the text at the offsets set by Id(): vendor from 0, product from 8,
                // revision from 24. The copies need all 28 characters and add no terminator.
                std::memcpy(s.drive.config.vendor, id.data(), 8);
                std::memcpy(s.drive.config.product, id.data() + 8, 16);
                std::memcpy(s.drive.config.revision, id.data() + 24, 4);
            }
        }
        b.Power();
        // With 0 the matching must leave the first-pass letters alone and send nothing to the
        // drives.
        g_con.is_nt = c.nt ? 2 : 0;
        DriveTable table{};
        for (size_t i = 0; i < c.places.size(); ++i) {
            std::memcpy(table.drives[i].identification, c.places[i].c_str(), DRIVE_ID_SIZE);
            // Places beyond the first-pass letters start with 0, meaning no letter; the check
            // below shows such a place as the character 0.
            table.drives[i].letter = i < c.firstPass.size() ? c.firstPass[i] : 0;
        }
        MatchAspiDriveLetters(b.native(), &table, static_cast<uint32_t>(c.places.size()));
        std::string letters;
        for (size_t i = 0; i < c.places.size(); ++i)
            letters += table.drives[i].letter ? table.drives[i].letter : '0';
        EXPECT_EQ(letters, c.letters);
        EXPECT_EQ(b.OpenHandles(), 0);
        // With a single drive, or outside the NT family, the log must be empty: no letter is even
        // opened to be asked for its identification.
        if (c.places.size() == 1 || !c.nt) {
            EXPECT_TRUE(b.log().empty());
        }
    }
}

TEST(PrintDriveCapabilities, Block) {
    auto text = [](const uint8_t* page) {
        StdoutCapture cap;
        PrintDriveCapabilities(page);
        return cap.text();
    };
    // 8467 kB/s and a 2048 KB buffer; every bit set.
    uint8_t page[30] = {0x2A, 0x1C, 0x08, 0x00, 0x70, 0xFF, 0, 0, 0x21, 0x13, 0, 0, 0x08, 0x00};
    // The speed is the big-endian value in bytes 8 and 9: 2113h is 8467 kB/s, and divided by 176.4
    // that gives 48x. The buffer size is in bytes 12 and 13, where 0800h is 2048 KB.
    EXPECT_EQ(text(page),
              "\r\n*** Drive Capabilities & Features ***\r\n"
              "Reads DVD-ROM Media      : Yes\r\n"
              "Reads Multi-Session Media: Yes\r\n"
              "Reads MODE2/FORM 1&2 [XA]: Yes,Yes\r\n"
              "Reads R-W SubCodes Joined: Yes\r\n"
              "Reads R-W De-Interleaved : Yes\r\n"
              "Reads C2 Error Pointers  : Yes\r\n"
              "Reads ISRC Information   : Yes\r\n"
              "Reads Media Catalog#[UPC]: Yes\r\n"
              "Reads Media Bar Codes    : Yes\r\n"
              "CD-DA Command Support    : Yes\r\n"
              "CD-DA Stream-Is-Accurate : Yes\r\n"
              "Read Buffer Size         : 2,048 KB\r\n"
              "Read Speed Max Reported  : 48x (8,467 kBps)\r\n");

    // Each line reads its own bit: byte 5 with only bit 1 clear, form 2
    // without form 1, neighbouring bits of the other bytes set.
    uint8_t other[30] = {0x2A, 0x1C, 0xF7, 0xFF, 0xA0, 0xFD, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0};
    // Byte 2 is F7h, so the DVD-ROM bit (3) alone is clear. Byte 4 is A0h: bit 5 is set for form
    // 2, while bit 4 for form 1 and bit 6 for multi-session are clear. Bytes 10 and 11 are FFh,
    // yet speed and buffer size must print as 0.
    EXPECT_EQ(text(other),
              "\r\n*** Drive Capabilities & Features ***\r\n"
              "Reads DVD-ROM Media      : No\r\n"
              "Reads Multi-Session Media: No\r\n"
              "Reads MODE2/FORM 1&2 [XA]: No,Yes\r\n"
              "Reads R-W SubCodes Joined: Yes\r\n"
              "Reads R-W De-Interleaved : Yes\r\n"
              "Reads C2 Error Pointers  : Yes\r\n"
              "Reads ISRC Information   : Yes\r\n"
              "Reads Media Catalog#[UPC]: Yes\r\n"
              "Reads Media Bar Codes    : Yes\r\n"
              "CD-DA Command Support    : Yes\r\n"
              "CD-DA Stream-Is-Accurate : No\r\n"
              "Read Buffer Size         : 0 KB\r\n"
              "Read Speed Max Reported  : 0x (0 kBps)\r\n");

    // Large values: 65535 KB and 65535 kB/s (371.5x rounds to 372).
    uint8_t large[30] = {0x2A, 0x1C, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF};
    // Both fields hold FFFFh, which must be read as an unsigned 16-bit value. The search covers
    // just the two numeric lines, since the blocks above check the capability bits.
    std::string t = text(large);
    EXPECT_NE(t.find("Read Buffer Size         : 65,535 KB\r\n"), std::string::npos) << t;
    EXPECT_NE(t.find("Read Speed Max Reported  : 372x (65,535 kBps)\r\n"), std::string::npos) << t;
}
