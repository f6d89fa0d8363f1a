// Drive behaviours and faults switched on per drive: tray states, spin-up,
// unit attention, reads that move no data, per-LBA sense, configuration.
#include <gtest/gtest.h>

#include "helpers.h"
#include "vdrive/config.h"

using vdtest::exec;
using vdtest::make_drive;
using vdtest::read_cd;

namespace {

const std::vector<uint8_t> kTur = {0x00, 0, 0, 0, 0, 0};
const std::vector<uint8_t> kLoad = {0x1B, 0, 0, 0, 0x03, 0};
const std::vector<uint8_t> kEject = {0x1B, 0, 0, 0, 0x02, 0};

std::unique_ptr<vd::Drive> drive_with(const char* description,
                                      std::vector<std::pair<std::string, std::string>> options) {
    auto d = make_drive(description);
    std::string error;
    for (const auto& o : options)
        EXPECT_TRUE(vd::drive_option(d.get(), o.first, o.second, "", &error)) << error;
    vd::drive_reset(d.get());
    return d;
}

std::vector<std::string> poll(vd::Drive* d, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(exec(d, kTur).outcome());
    return out;
}

}  // namespace

TEST(Tray, StatesAndWhatStartStopDoes) {
    struct {
        const char* tray;
        const char* before;     // TEST UNIT READY at power-on
        const char* load;       // START STOP UNIT LoEj=1 Start=1
        const char* after;      // TEST UNIT READY after it
    } cases[] = {
        {"closed", "GOOD", "GOOD", "GOOD"},
        {"open", "02/3A/02", "GOOD", "GOOD"},
        {"empty", "02/3A/01", "02/3A/01", "02/3A/01"},
        {"open-empty", "02/3A/02", "GOOD", "02/3A/01"},
    };
    for (const auto& c : cases) {
        auto d = drive_with("mode1 100", {{"tray", c.tray}});
        EXPECT_EQ(exec(d.get(), kTur).outcome(), c.before) << c.tray;
        EXPECT_EQ(exec(d.get(), kLoad).outcome(), c.load) << c.tray;
        EXPECT_EQ(exec(d.get(), kTur).outcome(), c.after) << c.tray;
    }
    auto d = drive_with("mode1 100", {});
    EXPECT_EQ(exec(d.get(), kEject).outcome(), "GOOD");
    EXPECT_EQ(exec(d.get(), kTur).outcome(), "02/3A/02");
    EXPECT_EQ(exec(d.get(), {0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0}).outcome(), "02/3A/02");
    EXPECT_EQ(exec(d.get(), {0x12, 0, 0, 0, 36, 0}).outcome(), "GOOD") << "INQUIRY still answers";
    auto sense = exec(d.get(), {0x03, 0, 0, 0, 18, 0});
    EXPECT_EQ(sense.data[2], 0x02);
    EXPECT_EQ(sense.data[12], 0x3A);
    EXPECT_EQ(sense.data[13], 0x02);
}

TEST(Readiness, BecomingReadyThenUnitAttentionAfterEachLoad) {
    auto d = drive_with("mode1 100", {{"becoming_ready", "3"}, {"unit_attention", "yes"}});
    // MODE SENSE works while the disc spins up, and does not use up a poll
    EXPECT_EQ(exec(d.get(), {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 30, 0}).outcome(), "GOOD");
    EXPECT_EQ(poll(d.get(), 5),
              (std::vector<std::string>{"02/04/01", "02/04/01", "02/04/01", "06/28/00", "GOOD"}));
    exec(d.get(), kEject);
    exec(d.get(), kLoad);
    EXPECT_EQ(read_cd(d.get(), 0, 1, 0, 0x10).size(), 0u);
    EXPECT_EQ(poll(d.get(), 4), (std::vector<std::string>{"02/04/01", "02/04/01", "06/28/00",
                                                          "GOOD"}))
        << "the read above took the first poll";
}

TEST(Behaviours, ReadsThatMoveNoDataAndUnsupportedReads) {
    auto d = drive_with("audio 100, mode1 100",
                        {{"read10", "nodata"}, {"read_cd_user", "nodata"}, {"read_cd_audio", "no"},
                         {"unsupported", "44"}});
    auto r10 = exec(d.get(), {0x28, 0, 0, 0, 0, 250, 0, 0, 1, 0});
    EXPECT_EQ(r10.outcome(), "GOOD");
    EXPECT_EQ(r10.r.transferred, 0u);
    std::string o;
    EXPECT_EQ(read_cd(d.get(), 250, 1, 0, 0x10, &o).size(), 0u);
    EXPECT_EQ(o, "GOOD");
    EXPECT_EQ(read_cd(d.get(), 250, 1, 0, 0xF8, &o).size(), 2352u) << "raw reads still work";
    read_cd(d.get(), 10, 1, 1, 0xF8, &o);
    EXPECT_EQ(o, "05/64/00") << "no CD-DA through READ CD";
    EXPECT_EQ(exec(d.get(), {0x44, 0, 0, 0, 0, 250, 0, 0, 8, 0}).outcome(), "05/20/00");
}

TEST(Faults, PerLbaSenseCountsAndSkips) {
    auto d = drive_with("mode1 1000", {{"fault", "lba=500-509 times=2"},
                                       {"fault", "op=28 lba=600 sense=04/09/00 skip=1 times=1"},
                                       {"fault", "lba=700-701 sense=23/11/00"}});
    std::string o;
    // default triple 03/11/00, the first two reads that touch the range
    EXPECT_EQ(read_cd(d.get(), 490, 27, 0, 0x10, &o).size(), 10u * 2048) << "up to the bad one";
    EXPECT_EQ(o, "03/11/00");
    read_cd(d.get(), 509, 1, 0, 0x10, &o);
    EXPECT_EQ(o, "03/11/00");
    EXPECT_EQ(read_cd(d.get(), 490, 27, 0, 0x10, &o).size(), 27u * 2048);
    EXPECT_EQ(o, "GOOD");
    read_cd(d.get(), 495, 1, 0, 0x10, &o);
    EXPECT_EQ(o, "GOOD") << "outside the range";
    // READ(10) only, the second touching read fails
    auto r10 = [&](int lba) {
        return exec(d.get(), {0x28, 0, 0, 0, static_cast<uint8_t>(lba >> 8),
                              static_cast<uint8_t>(lba), 0, 0, 1, 0})
            .outcome();
    };
    EXPECT_EQ(r10(600), "GOOD");
    EXPECT_EQ(r10(600), "04/09/00");
    EXPECT_EQ(r10(600), "GOOD");
    read_cd(d.get(), 600, 1, 0, 0x10, &o);
    EXPECT_EQ(o, "GOOD") << "other commands pass";
    // always, with a flag bit in the key byte
    for (int i = 0; i < 3; ++i) {
        read_cd(d.get(), 701, 1, 0, 0xF8, &o);
        EXPECT_EQ(o, "23/11/00");
    }
}

TEST(Faults, BusyAndNoDataByOpcode) {
    auto d = drive_with("mode1 100", {{"fault", "op=43 status=busy times=2"},
                                      {"fault", "op=BE nodata"}});
    auto toc = [&] { return exec(d.get(), {0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0}); };
    auto first = toc();
    EXPECT_EQ(first.r.status, vd::kStatusBusy);
    EXPECT_EQ(first.r.sense[2], 0);
    EXPECT_EQ(toc().r.status, vd::kStatusBusy);
    EXPECT_EQ(toc().outcome(), "GOOD");
    std::string o;
    EXPECT_EQ(read_cd(d.get(), 0, 1, 0, 0xF8, &o).size(), 0u);
    EXPECT_EQ(o, "GOOD");
}

TEST(Configuration, RejectsBadSettingsWithTheirLine) {
    struct {
        const char* text;
        const char* error_part;
    } cases[] = {
        {"[drive]\ntray = ajar\n", "line 2: tray"},
        {"[drive]\nfault = lba=9-3\n", "runs backwards"},
        {"[drive]\nfault = sense=3/11\n", "KEY/ASC/ASCQ"},
        {"[drive]\nfault = op=ZZ\n", "not an opcode"},
        {"[drive]\nfault = times=0\n", "1 or more"},
        {"[drive]\nspeeds = 8 16\n", "fall from the highest"},
        {"[drive]\naddress = 0:1\n", "ADAPTER:TARGET:LUN"},
        {"[drive]\ncue = /nonexistent.cue\n", "cannot open"},
        {"[drive]\ngame = 38\n", "no layout"},
        {"bogus = 1\n", "unknown setting bogus"},
        {"[drive]\naddress = 0:0:0\n[drive]\naddress = 0:0:0\n", "two drives at 0:0:0"},
        {"[drive]\nwhatever\n", "KEY = VALUE"},
    };
    for (const auto& c : cases) {
        vd::ManagerConfig cfg;
        std::string error;
        EXPECT_FALSE(vd::config_parse(c.text, "", &cfg, &error)) << c.text;
        EXPECT_NE(error.find(c.error_part), std::string::npos) << c.text << " -> " << error;
    }
    vd::ManagerConfig cfg;
    std::string error;
    ASSERT_TRUE(vd::config_parse("[drive]\nvendor = \"AB\"\ngame = 93\n[drive]\n", "", &cfg, &error))
        << error;
    ASSERT_EQ(cfg.drives.size(), 2u);
    EXPECT_EQ(cfg.drives[1]->target, 1) << "drives take targets in order";
    EXPECT_TRUE(cfg.drives[0]->drive.has_disc);
    EXPECT_FALSE(cfg.drives[1]->drive.has_disc);
    EXPECT_EQ(exec(&cfg.drives[1]->drive, kTur).outcome(), "02/3A/01");
}
