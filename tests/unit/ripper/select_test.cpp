// Drive listing and selection against drive models behind the native
// transport, with the drive prompt answered by script.
#include "ripper/select.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "device/drive.h"
#include "device/drives.h"
#include "disc/gamedb.h"
#include "ripper/naming.h"
#include "ripper/options.h"
#include "ripper/rip_drive.h"
#include "ripper/rip_session.h"
#include "tests/unit/support/capture.h"
#include "tests/unit/support/model_drive.h"

namespace {

typedef std::vector<std::string> Ops;

const char kScanning[] = "Notice: Scanning for installed CD-ROM drives...\r\n\n";
const char kUnknownData[] = "mode1 3000, audio 2000, audio 1500";
const char kAudioOnly[] = "audio 2000, audio 1500";
const uint32_t kRowPce = 41;  // "Bomberman '94 Taikenban", PC Engine
const uint32_t kRowTg16 = 3;  // "Hawiian Island Girls", TurboGrafx-16

// A listing line of drive i at letter `letter` ("VDRIVE VIRTUAL CD-ROM").
std::string Line(int i, char letter) {
    return " " + std::to_string(i) + ") [/dev/sr" + std::to_string(letter - 'A') +
           "] VDRIVE  VIRTUAL CD-ROM  1.00  (/" + std::to_string(i) + " for this drive)\r\n";
}
std::string NotReady(int i, char letter) {
    return " " + std::to_string(i) + ") [/dev/sr" + std::to_string(letter - 'A') +
           "] VDRIVE  VIRTUAL CD-ROM  1.00  (No disc, not ready!)\r\n\r\n";
}
std::string Title(const std::string& t) { return "   ( CD Title: \"" + t + "\" )\r\n"; }
std::string CantSelect(int i) {
    return "\r\nError: Drive #" + std::to_string(i) + " can't be selected or doesn't exist\r\n\n";
}
const char kNoneGiven[] = "\r\nNo CD-ROM drive ID was specified\r\n\n";
std::string Ask(int count, char typed) {
    return "Select a CD drive from the list above (1-" + std::to_string(count) + "):> " + typed +
           "\r\n";
}
std::string Selected(int i, char letter) {
    return "\r\nNotice: Drive (#" + std::to_string(i) + ") /dev/sr" + std::to_string(letter - 'A') +
           " was selected... Continuing...\r\n";
}

// A run's session on a bay: the settings (the /NAME given, if any), the
// drive it selects, and what it settles.
struct Rig {
    explicit Rig(support::DriveBay& bay, const char* name = nullptr)
        : settings(Named(name)),
          rd(std::make_unique<RipDrive>(bay.access().Session())),
          session(std::make_unique<RipSession>(settings, bay.access(), *rd)) {
        // Whatever the disc was, SelectDrive settles it afresh.
        session->selected = SelectedDisc{true, true, CONSOLE_PC_FX, nullptr, TRANSPORT_ASPI};
    }
    static Settings Named(const char* name) {
        Settings s = DefaultSettings();
        s.baseTitle = name;
        return s;
    }
    ::Drive& drive() { return rd->drive; }
    const SelectedDisc& disc() const { return session->selected; }

    Settings settings;
    std::unique_ptr<RipDrive> rd;
    std::unique_ptr<RipSession> session;
};

class Select : public ::testing::Test {
protected:
    // Runs SelectDrive on a rig's session with the prompt's keys; the output
    // lands in out_.
    bool Run(Rig& rig, int8_t requested, bool autoScan, const std::string& keys = "") {
        StdoutCapture cap;
        StdinScript in(keys);
        bool ok = SelectDrive(*rig.session, requested, autoScan);
        out_ = cap.text();
        return ok;
    }
    bool Run(int8_t requested, bool autoScan, const std::string& keys = "") {
        return Run(rig_, requested, autoScan, keys);
    }
    const SelectedDisc& disc() const { return rig_.disc(); }
    const RipSession& session() const { return *rig_.session; }

    support::DriveBay bay_;
    Rig rig_{bay_};  // on bay_, so closed before it
    std::string out_;
};

vd::FaultRule TocFault() {
    vd::FaultRule r{};
    r.opcode = 0x43;
    r.action = vd::FaultAction::Sense;
    r.key = 0x03;
    r.asc = 0x57;
    r.ascq = 0x00;
    return r;
}

}  // namespace

TEST_F(Select, DriveNumberBeyondTheListAsks) {
    bay_.AddGame('D', kRowPce);
    bay_.Add('E', kAudioOnly);
    bay_.Power();
    ASSERT_TRUE(Run(3, false, "2"));
    EXPECT_EQ(out_, kScanning + Line(1, 'D') + Title("Bomberman '94 Taikenban (J)") + Line(2, 'E') +
                        "\r\n" + CantSelect(3) + Ask(2, '2') + Selected(2, 'E'));
    EXPECT_TRUE(disc().allAudio);
    EXPECT_FALSE(disc().matched);
    EXPECT_EQ(session().title, nullptr);
    // The chosen drive stays open and addressed; the other one is closed.
    EXPECT_EQ(bay_.OpenHandles(), 1);
    EXPECT_EQ(bay_.HandleLetter(rig_.drive()), 'E');
    EXPECT_EQ(disc().transport, TRANSPORT_NATIVE);
}

TEST_F(Select, AutoTakesTheFirstKnownGame) {
    for (const char* name : {static_cast<const char*>(nullptr), "", "xyz"}) {
        SCOPED_TRACE(name ? name : "no /NAME");
        support::DriveBay b;
        b.Add('D', kUnknownData);
        b.AddGame('E', kRowTg16);
        b.AddGame('F', kRowPce);
        b.Power();
        Rig rig(b, name);
        ASSERT_TRUE(Run(rig, 0, true));
        EXPECT_EQ(out_, kScanning + Line(1, 'D') + "\r\n" + Line(2, 'E') +
                            Title("Hawiian Island Girls (U)") + Selected(2, 'E'));
        EXPECT_TRUE(rig.disc().matched);
        EXPECT_FALSE(rig.disc().allAudio);
        EXPECT_EQ(rig.disc().console, CONSOLE_TURBOGRAFX_16);
        // A title given with /NAME stays; otherwise (an empty one is none)
        // the game's with its suffix.
        EXPECT_STREQ(rig.session->title, name && *name ? name : "Hawiian Island Girls (U)");
        // The third drive is enumerated, never listed.
        EXPECT_EQ(b.Commands('F'), (Ops{"12", "00"}));
        EXPECT_EQ(b.HandleLetter(rig.drive()), 'E');
    }
}

TEST_F(Select, AutoWithoutKnownGameAsksOrTakesTheNumber) {
    bay_.Add('D', kUnknownData);
    bay_.Add('E', kAudioOnly);
    bay_.Power();
    ASSERT_TRUE(Run(0, true, "1"));
    EXPECT_EQ(out_, kScanning + Line(1, 'D') + "\r\n" + Line(2, 'E') + "\r\n" + kNoneGiven +
                        Ask(2, '1') + Selected(1, 'D'));
    EXPECT_FALSE(disc().matched);

    ASSERT_TRUE(Run(1, true));  // the given drive is usable: no prompt
    EXPECT_EQ(out_, kScanning + Line(1, 'D') + Selected(1, 'D'));
}

TEST_F(Select, RequestedDriveStopsTheList) {
    bay_.AddGame('D', kRowPce);
    bay_.AddGame('E', kRowTg16);
    bay_.AddGame('F', kRowPce);
    bay_.Power();
    ASSERT_TRUE(Run(2, false));
    EXPECT_EQ(out_, kScanning + Line(1, 'D') + Title("Bomberman '94 Taikenban (J)") + Line(2, 'E') +
                        Title("Hawiian Island Girls (U)") + Selected(2, 'E'));
    EXPECT_EQ(bay_.Commands('F'), (Ops{"12", "00"}));
    EXPECT_STREQ(session().title, "Hawiian Island Girls (U)");
}

TEST_F(Select, DriveNotReadyCannotBeChosen) {
    bay_.Add('D', nullptr);  // empty
    bay_.AddGame('E', kRowPce);
    bay_.Power();
    ASSERT_TRUE(Run(1, false, "12"));
    EXPECT_EQ(out_, kScanning + NotReady(1, 'D') + Line(2, 'E') +
                        Title("Bomberman '94 Taikenban (J)") + CantSelect(1) + Ask(2, '1') +
                        CantSelect(1) + Ask(2, '2') + Selected(2, 'E'));
    EXPECT_TRUE(disc().matched);
    EXPECT_EQ(disc().console, CONSOLE_PC_ENGINE);
    EXPECT_EQ(bay_.Commands('D'), (Ops{"12", "00"}));  // never read
}

TEST_F(Select, TocErrorMarksTheDriveNotReady) {
    bay_.AddGame('D', kRowPce).drive.config.faults.push_back(TocFault());
    bay_.AddGame('E', kRowTg16);
    bay_.Power();
    ASSERT_TRUE(Run(1, false, "12"));
    EXPECT_EQ(out_, kScanning + Line(1, 'D') +
                        "   ( TOC Error: Unable to recover table-of-contents )\r\n" + Line(2, 'E') +
                        Title("Hawiian Island Girls (U)") + CantSelect(1) + Ask(2, '1') +
                        CantSelect(1) + Ask(2, '2') + Selected(2, 'E'));
    EXPECT_EQ(session().drives.drives[0].ready, 0);
    EXPECT_EQ(session().drives.drives[0].game, nullptr);
    // Typing 1 does not try the drive again.
    Ops d = bay_.Commands('D');
    EXPECT_EQ(std::count(d.begin(), d.end(), "43"), 1);
}

TEST_F(Select, DriveThatCannotBeReopened) {
    bay_.AddGame('D', kRowPce).opensLeft = 1;  // the scan's open only
    bay_.AddGame('E', kRowTg16);
    bay_.Power();
    // It keeps its number and can be typed: the prompt tries it again.
    ASSERT_TRUE(Run(0, false, "12"));
    EXPECT_EQ(out_, kScanning + Line(1, 'D') +
                        "Error: Can't reopen /dev/sr3 : No such device or address\r\n" +
                        Line(2, 'E') + Title("Hawiian Island Girls (U)") + kNoneGiven +
                        Ask(2, '1') + CantSelect(1) + Ask(2, '2') + Selected(2, 'E'));
    int opens = 0;
    for (const std::string& e : bay_.log()) opens += e == "D open";
    EXPECT_EQ(opens, 5);  // the scan; the listing and the prompt each try twice
}

TEST_F(Select, ListOnly) {
    bay_.AddGame('D', kRowPce);
    bay_.Add('E', nullptr);
    bay_.Add('F', kAudioOnly);
    bay_.Power();
    EXPECT_FALSE(Run(-1, false));
    EXPECT_EQ(out_, kScanning + Line(1, 'D') + Title("Bomberman '94 Taikenban (J)") +
                        NotReady(2, 'E') + Line(3, 'F') + "\r\n");
    EXPECT_EQ(bay_.OpenHandles(), 0);
    EXPECT_FALSE(disc().matched);
    EXPECT_FALSE(disc().allAudio);
    EXPECT_EQ(session().title, nullptr);
}

TEST_F(Select, NoDrivesOrNoAnswer) {
    EXPECT_FALSE(Run(0, false));
    EXPECT_EQ(out_, std::string(kScanning) + "Error: No CD-ROM drives found\r\n");

    bay_.Add('D', nullptr);
    bay_.Power();
    EXPECT_FALSE(Run(0, false, "x"));  // the input ends before a digit
    EXPECT_EQ(out_, kScanning + NotReady(1, 'D') + kNoneGiven +
                        "Select a CD drive from the list above (1-1):> \r\n");
}

TEST_F(Select, AlbumTitleFromCdText) {
    const std::string longTitle(140, 'L');
    const std::string fits(125, 'F');
    struct Case {
        const char* name;
        std::string description;
        bool titled;  // an album title pack is there
        std::string shown;
    } cases[] = {
        // Eleven packs at most: 132 of the 140 characters.
        {"longer than eleven packs",
         "title \"" + longTitle + "\" audio 2000 title \"One\", audio 1500", true,
         longTitle.substr(0, 132)},
        // The eleventh pack joins after 120 bytes; it also holds track 1's
        // title, which the zero byte ends.
        {"ends inside the eleventh pack",
         "title \"" + fits + "\" audio 2000 title \"One\", audio 1500", true, fits},
        {"ends inside the first pack", "title \"Short\" audio 2000 title \"Intro\", audio 1500",
         true, "Short"},
        // The album's pack is there, holding an empty string.
        {"track titles only", "audio 2000 title \"Intro\", audio 1500 title \"Two\"", true, ""},
        {"no CD-TEXT", kAudioOnly, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::DriveBay b;
        b.Add('D', c.description.c_str());
        b.Power();
        Rig rig(b);
        EXPECT_FALSE(Run(rig, -1, false));
        EXPECT_EQ(out_, kScanning + Line(1, 'D') + (c.titled ? Title(c.shown) : "\r\n"));
        EXPECT_TRUE(rig.session->drives.drives[0].audioOnly);
    }
}

TEST_F(Select, AlbumTitleLatinTextIsShownAsUtf8) {
    // CD-TEXT is ISO 8859-1; this console writes UTF-8, as for the game
    // titles ("Rom² Karaoke Volume IV").
    bay_.Add('D', "title \"Caf\\xE9 del Mar\" audio 2000, audio 1500");
    bay_.AddGame('E', 317);
    bay_.Power();
    EXPECT_FALSE(Run(-1, false));
    EXPECT_EQ(out_, kScanning + Line(1, 'D') + Title("Caf\xC3\xA9 del Mar") + Line(2, 'E') +
                        Title("Rom\xC2\xB2 Karaoke Volume IV (J)"));
}
