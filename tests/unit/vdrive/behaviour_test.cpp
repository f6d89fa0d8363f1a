// Drive behaviours and faults switched on per drive: tray states, spin-up,
// unit attention, reads that move no data, per-LBA sense, configuration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "helpers.h"
#include "vdrive/config.h"

using vdtest::exec;
using vdtest::read_cd;

namespace {

// Outcomes in these tests read GOOD or KEY/ASC/ASCQ in hex, so 02/3A/02 is sense key 2 with
// additional sense 3A/02. In the two START STOP UNIT commands below, byte 4 carries LoEj (0x02)
// and Start (0x01): 0x03 loads the disc and 0x02 ejects it.
const std::vector<uint8_t> kTur = {0x00, 0, 0, 0, 0, 0};
const std::vector<uint8_t> kLoad = {0x1B, 0, 0, 0, 0x03, 0};
const std::vector<uint8_t> kEject = {0x1B, 0, 0, 0, 0x02, 0};

// Options are a list of pairs rather than a map because a key may repeat: several `fault` entries
// each add a rule. They are applied in order, and the reset comes after the last one, so a test
// starts from a drive reset under its full configuration. A refused option is an EXPECT failure,
// since ASSERT cannot be used in a function that returns a value.
std::unique_ptr<vd::Drive> drive_with(const char* description,
                                      std::vector<std::pair<std::string, std::string>> options) {
    auto d = support::MakeDrive(description);
    std::string error;
    for (const auto& o : options)
        EXPECT_TRUE(vd::drive_option(d.get(), o.first, o.second, "", &error)) << error;
    vd::drive_reset(d.get());
    return d;
}

// The command into a caller's buffer of `length` bytes of 0xCC, kept whole:
// what lies past the transfer shows what the drive wrote there.
struct Whole {
    vd::CommandResult r;
    std::vector<uint8_t> buffer;
    // Borrows the formatting of vdtest::Reply, so these strings compare directly with those from
    // exec().
    std::string outcome() const {
        vdtest::Reply rep;
        rep.r = r;
        return rep.outcome();
    }
    // bytes of the buffer no longer 0xCC from `from` on
    size_t changed_from(size_t from) const {
        size_t n = 0;
        for (size_t i = from; i < buffer.size(); ++i) n += buffer[i] != 0xCC;
        return n;
    }
};

// `length` is the buffer size handed to the drive and is independent of the allocation length or
// sector count inside the CDB. Tests use that to offer a buffer larger or smaller than what the
// command asks for.
Whole exec_whole(vd::Drive* d, const std::vector<uint8_t>& cdb, uint32_t length) {
    Whole w;
    w.buffer.assign(length, 0xCC);
    vd::drive_execute(d, cdb.data(), static_cast<uint32_t>(cdb.size()), w.buffer.data(), length,
                      &w.r);
    return w;
}

// READ CD with expected sector type 0 (any). Only three LBA bytes and one count byte are filled
// in, so the LBA must lie in 0 to 0xFFFFFF and the count in 0 to 255; larger values are silently
// cut. Flags 0x10 select the user data alone, 0xF8 the whole 2352-byte sector.
std::vector<uint8_t> read_cd_cdb(int32_t lba, uint32_t count, uint8_t flags) {
    return {0xBE,
            0,
            0,
            static_cast<uint8_t>(lba >> 16),
            static_cast<uint8_t>(lba >> 8),
            static_cast<uint8_t>(lba),
            0,
            0,
            static_cast<uint8_t>(count),
            flags,
            0,
            0};
}

// READ(10) with the same limits as read_cd_cdb: the top LBA byte and the high count byte stay
// zero.
std::vector<uint8_t> read10_cdb(int32_t lba, uint32_t count) {
    return {0x28,
            0,
            0,
            static_cast<uint8_t>(lba >> 16),
            static_cast<uint8_t>(lba >> 8),
            static_cast<uint8_t>(lba),
            0,
            0,
            static_cast<uint8_t>(count),
            0};
}

// The allocation length 0x0324 is 804 bytes: a 4-byte header plus 100 descriptors of 8 bytes,
// enough for 99 tracks and the lead-out.
const std::vector<uint8_t> kToc = {0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0};
const std::vector<uint8_t> kInquiry = {0x12, 0, 0, 0, 36, 0};

// Polling changes the drive: each TEST UNIT READY can use up one step of a spin-up countdown or a
// pending unit attention. The order of the results therefore matters, and so does any command sent
// between two polls.
std::vector<std::string> poll(vd::Drive* d, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(exec(d, kTur).outcome());
    return out;
}

}  // namespace

// Tells an open tray (3A/02) from a closed one without a disc (3A/01). Loading succeeds on
// "open-empty" because the tray can close, and only the next poll finds no disc; on "empty" the
// load command itself fails.
TEST(Tray, StatesAndWhatStartStopDoes) {
    struct {
        const char* tray;
        const char* before;  // TEST UNIT READY at power-on
        const char* load;    // START STOP UNIT LoEj=1 Start=1
        const char* after;   // TEST UNIT READY after it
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
    // REQUEST SENSE for 18 bytes of fixed-format sense: the key is in byte 2, ASC in byte 12 and
    // ASCQ in byte 13. It still reports the open tray although the INQUIRY just before it
    // succeeded.
    auto sense = exec(d.get(), {0x03, 0, 0, 0, 18, 0});
    EXPECT_EQ(sense.data[2], 0x02);
    EXPECT_EQ(sense.data[12], 0x3A);
    EXPECT_EQ(sense.data[13], 0x02);
}

TEST(Readiness, BecomingReadyThenUnitAttentionAfterEachLoad) {
    auto d = drive_with("mode1 100", {{"becoming_ready", "3"}, {"unit_attention", "yes"}});
    // MODE SENSE works while the disc spins up, and does not use up a poll
    EXPECT_EQ(exec(d.get(), {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 30, 0}).outcome(), "GOOD");
    // Three polls use up becoming_ready=3, the fourth collects the unit attention once, and the
    // fifth finds the drive ready.
    EXPECT_EQ(poll(d.get(), 5),
              (std::vector<std::string>{"02/04/01", "02/04/01", "02/04/01", "06/28/00", "GOOD"}));
    // Ejecting and loading again restarts both the countdown and the unit attention, which is why
    // a second round of the same answers follows.
    exec(d.get(), kEject);
    exec(d.get(), kLoad);
    EXPECT_EQ(read_cd(d.get(), 0, 1, 0, 0x10).size(), 0u);
    EXPECT_EQ(poll(d.get(), 4),
              (std::vector<std::string>{"02/04/01", "02/04/01", "06/28/00", "GOOD"}))
        << "the read above took the first poll";
}

TEST(Behaviours, ReadsThatMoveNoDataAndUnsupportedReads) {
    // The data track starts at LBA 100, right behind the audio, so LBA 250 belongs to it and LBA
    // 10 is audio.
    auto d = drive_with("audio 100, mode1 100", {{"read10", "nodata"},
                                                 {"read_cd_user", "nodata"},
                                                 {"read_cd_audio", "no"},
                                                 {"unsupported", "44"}});
    auto r10 = exec(d.get(), {0x28, 0, 0, 0, 0, 250, 0, 0, 1, 0});
    EXPECT_EQ(r10.outcome(), "GOOD");
    // The status alone does not show that nothing arrived; only the transferred count does.
    EXPECT_EQ(r10.r.transferred, 0u);
    std::string o;
    EXPECT_EQ(read_cd(d.get(), 250, 1, 0, 0x10, &o).size(), 0u);
    EXPECT_EQ(o, "GOOD");
    // read_cd_user covers reads of the user data (flags 0x10). With flags 0xF8 the same sector
    // comes back whole.
    EXPECT_EQ(read_cd(d.get(), 250, 1, 0, 0xF8, &o).size(), 2352u) << "raw reads still work";
    read_cd(d.get(), 10, 1, 1, 0xF8, &o);
    EXPECT_EQ(o, "05/64/00") << "no CD-DA through READ CD";
    // The value of `unsupported` is a hex opcode: 0x44 is now refused as an invalid operation
    // code, 05/20/00.
    EXPECT_EQ(exec(d.get(), {0x44, 0, 0, 0, 0, 250, 0, 0, 8, 0}).outcome(), "05/20/00");
}

TEST(Faults, PerLbaSenseCountsAndSkips) {
    // `times` limits how often a rule fires, `skip` lets that many matching commands through
    // first, and a rule without `times` keeps firing. Each rule keeps its own count, and commands
    // that do not match leave it alone.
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
    // skip=1 passes the first matching read, times=1 fails the second, and the rule is then spent.
    EXPECT_EQ(r10(600), "GOOD");
    EXPECT_EQ(r10(600), "04/09/00");
    EXPECT_EQ(r10(600), "GOOD");
    read_cd(d.get(), 600, 1, 0, 0x10, &o);
    EXPECT_EQ(o, "GOOD") << "other commands pass";
    // always, with a flag bit in the key byte
    for (int i = 0; i < 3; ++i) {
        // The first number of a sense triple is the whole byte 2 of the sense data, not just the
        // key: 0x23 is key 3 with the 0x20 (ILI) bit set, and it must come back unmasked. Three
        // rounds show that a rule without `times` does not run out.
        read_cd(d.get(), 701, 1, 0, 0xF8, &o);
        EXPECT_EQ(o, "23/11/00");
    }
}

TEST(Faults, BusyAndNoDataByOpcode) {
    auto d = drive_with("mode1 100",
                        {{"fault", "op=43 status=busy times=2"}, {"fault", "op=BE nodata"}});
    auto toc = [&] { return exec(d.get(), {0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0}); };
    auto first = toc();
    // Busy is a status of its own and not a check condition, so no sense comes with it and key
    // byte 2 stays 0. The status is compared directly here for that reason.
    EXPECT_EQ(first.r.status, vd::kStatusBusy);
    EXPECT_EQ(first.r.sense[2], 0);
    EXPECT_EQ(toc().r.status, vd::kStatusBusy);
    EXPECT_EQ(toc().outcome(), "GOOD");
    std::string o;
    // This rule names only the opcode, so it also catches a raw read, unlike the read_cd_user
    // setting.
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
        {"[drive]\ntransfer_mod512 = maybe\n", "line 2: transfer_mod512: yes or no"},
        {"[drive]\ntoc_raw = 00 0A 1\n", "toc_raw: hex bytes"},
        {"[drive]\ntoc_raw = 00 0G\n", "toc_raw: hex bytes"},
        {"[drive]\ntoc_raw =\n", "toc_raw: hex bytes"},
        {"[drive]\nfault = short=many\n", "byte count"},
        {"[drive]\nfault = nodata junk\n", "junk goes with a sense"},
        {"[drive]\njunk_seed = 0\n", "junk_seed: 1 to FFFFFFFF"},
        {"[drive]\nfault = junk=yes\n", "unknown item junk=yes"},
        {"[drive]\nread_offset = 88201\n", "read_offset: samples from -88200 to 88200"},
        {"[drive]\nread_offset = -88201\n", "read_offset: samples from"},
        {"[drive]\nread_offset = 6x\n", "read_offset: samples from"},
        {"[drive]\nread_offset = -\n", "read_offset: samples from"},
        {"[drive]\noverread = maybe\n", "line 2: overread: yes or no"},
    };
    for (const auto& c : cases) {
        vd::ManagerConfig cfg;
        std::string error;
        EXPECT_FALSE(vd::config_parse(c.text, "", &cfg, &error)) << c.text;
        EXPECT_NE(error.find(c.error_part), std::string::npos) << c.text << " -> " << error;
    }
    vd::ManagerConfig cfg;
    std::string error;
    // The positive counterpart: a quoted value, a disc taken from the game table and an empty
    // [drive] section. Without an address the drives get targets 0 and 1, and the section that
    // names no disc yields a drive reporting 3A/01.
    ASSERT_TRUE(
        vd::config_parse("[drive]\nvendor = \"AB\"\ngame = 93\n[drive]\n", "", &cfg, &error))
        << error;
    ASSERT_EQ(cfg.drives.size(), 2u);
    EXPECT_EQ(cfg.drives[1]->target, 1) << "drives take targets in order";
    EXPECT_TRUE(cfg.drives[0]->drive.has_disc);
    EXPECT_FALSE(cfg.drives[1]->drive.has_disc);
    EXPECT_EQ(exec(&cfg.drives[1]->drive, kTur).outcome(), "02/3A/01");
}

// `short=N` caps the data of a command that still ends GOOD: the count moved is the smaller of N
// and the normal transfer. A rule with an LBA applies when the request touches it: a READ(10) of 8
// to 15 includes 12 and is cut, one of 20 to 21 is not.
TEST(Faults, ShortTransferWithGoodLeavesTheRestOfTheBuffer) {
    struct {
        const char* fault;
        std::vector<uint8_t> cdb;
        uint32_t length;
        uint32_t moved;
    } cases[] = {
        {"op=BE short=16", read_cd_cdb(10, 27, 0xF8), 63504, 16},
        {"op=BE short=16", read_cd_cdb(10, 1, 0x10), 63504, 16},
        {"op=BE short=100000", read_cd_cdb(10, 2, 0xF8), 63504, 2 * 2352},  // never more
        {"op=BE short=0", read_cd_cdb(10, 2, 0xF8), 63504, 0},
        {"op=28 lba=12 short=2000", read10_cdb(8, 8), 65536, 2000},             // touches the range
        {"op=28 lba=12 short=2000", read10_cdb(20, 2), 65536, 2 * 2048},        // does not
        {"op=28 lba=12 short=2000", read_cd_cdb(8, 8, 0x10), 65536, 8 * 2048},  // other command
        {"op=43 short=6", kToc, 804, 6},
        {"short=20", kInquiry, 36, 20},  // any command
        {"short=100", kInquiry, 36, 36},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + ", opcode " + std::to_string(c.cdb[0]) + ", moved " +
                     std::to_string(c.moved));
        auto plain = support::MakeDrive("mode1 1000");
        auto d = drive_with("mode1 1000", {{"fault", c.fault}});
        // An identical drive without the fault supplies the reference bytes, so the part that does
        // arrive is shown to be the start of the normal reply.
        const Whole want = exec_whole(plain.get(), c.cdb, c.length);
        const Whole got = exec_whole(d.get(), c.cdb, c.length);
        EXPECT_EQ(got.outcome(), "GOOD");
        // ASSERT, because the comparison below walks `moved` bytes and makes sense only once that
        // count is right.
        ASSERT_EQ(got.r.transferred, c.moved);
        EXPECT_TRUE(
            std::equal(got.buffer.begin(), got.buffer.begin() + c.moved, want.buffer.begin()));
        EXPECT_EQ(got.changed_from(c.moved), 0u) << "nothing written past the short transfer";
    }
    // counted like the other faults
    auto d = drive_with("mode1 1000", {{"fault", "op=28 short=512 skip=1 times=2"}});
    std::vector<uint32_t> moved;
    for (int i = 0; i < 4; ++i)
        moved.push_back(exec_whole(d.get(), read10_cdb(0, 2), 4096).r.transferred);
    // Two sectors are 4096 bytes. skip=1 leaves the first read whole, times=2 cuts the next two to
    // 512, and the fourth is whole again.
    EXPECT_EQ(moved, (std::vector<uint32_t>{4096, 512, 512, 4096}));
}

// With `junk`, a failing command reports nothing transferred yet fills the host's buffer with
// arbitrary bytes. A caller that looks at the buffer instead of the status would take them for
// data.
TEST(Faults, SenseWithJunkScribblesOverTheWholeBuffer) {
    auto d = drive_with("mode1 1000", {{"fault", "op=BE sense=05/20/00 junk"},
                                       {"fault", "op=28 lba=500 sense=03/11/00 junk times=1"},
                                       {"fault", "op=55 sense=05/26/00 junk"}});
    std::vector<std::vector<uint8_t>> seen;
    int byte15_other = 0;
    for (int i = 0; i < 32; ++i) {
        const Whole w = exec_whole(d.get(), read_cd_cdb(10, 1, 0xF8), 63504);
        ASSERT_EQ(w.outcome(), "05/20/00");
        EXPECT_EQ(w.r.transferred, 0u);
        // arbitrary bytes up to the end of the buffer, not the sector asked for
        EXPECT_GT(w.changed_from(63504 - 64), 48u);
        EXPECT_GT(w.changed_from(0), 63504u * 9 / 10);
        // In a raw sector byte 15, after 12 sync and 3 address bytes, is the mode. Random bytes
        // exceed 2 in 253 of 256 cases, so about 31 or 32 of the 32 runs should count; the limit
        // of 24 leaves ample room.
        byte15_other += w.buffer[15] > 2;
        for (const auto& before : seen) EXPECT_NE(w.buffer, before) << "junk of command " << i;
        seen.push_back(w.buffer);
    }
    EXPECT_GE(byte15_other, 24) << "a mode byte of 0, 1 or 2 only by chance";
    // a read failing in the range: the sectors before it do not survive either
    const Whole r10 = exec_whole(d.get(), read10_cdb(490, 20), 65536);
    EXPECT_EQ(r10.outcome(), "03/11/00");
    EXPECT_EQ(r10.r.transferred, 0u);
    const Whole again = exec_whole(d.get(), read10_cdb(490, 20), 65536);
    EXPECT_EQ(again.outcome(), "GOOD");
    EXPECT_NE(std::vector<uint8_t>(r10.buffer.begin(), r10.buffer.begin() + 2048),
              std::vector<uint8_t>(again.buffer.begin(), again.buffer.begin() + 2048));
    // a parameter list sent out is not a buffer the drive fills
    std::vector<uint8_t> list(20, 0x5A);
    vd::CommandResult r;
    // MODE SELECT(10) with the PF bit and a parameter list of 20 bytes. The data runs from host to
    // drive, so even a failing command with `junk` must leave the list as it was.
    const uint8_t select[10] = {0x55, 0x10, 0, 0, 0, 0, 0, 0, 20, 0};
    vd::drive_execute(d.get(), select, 10, list.data(), 20, &r);
    EXPECT_EQ(r.status, vd::kStatusCheck);
    EXPECT_EQ(list, std::vector<uint8_t>(20, 0x5A));
}

// The limit comes from the buffer length, not from the amount of data: if the length is no
// multiple of 512, only length % 512 bytes can move. The result is the smaller of that and the
// normal reply. A 2352-byte buffer gives 304 (2352 - 4 * 512), while 2560 is a multiple and takes
// the whole sector.
TEST(Behaviours, ControllerThatTruncatesUnalignedTransfers) {
    auto d = drive_with("audio 100, mode1 1000", {{"transfer_mod512", "yes"}});
    auto plain = support::MakeDrive("audio 100, mode1 1000");
    struct {
        std::vector<uint8_t> cdb;
        uint32_t length;
        uint32_t moved;
    } cases[] = {
        {read10_cdb(400, 31), 63504, 16},     // 63504 = 124 * 512 + 16
        {read10_cdb(400, 31), 63488, 63488},  // a multiple of 512
        {read10_cdb(400, 1), 2048, 2048},
        {read_cd_cdb(10, 27, 0xF8), 63504, 16},  // CD-DA alike
        {read_cd_cdb(10, 1, 0xF8), 2352, 304},
        {read_cd_cdb(10, 1, 0xF8), 2560, 2352},
        {kInquiry, 36, 36},
        {kInquiry, 600, 36},  // 88 allowed, 36 asked for
        {kToc, 804, 28},
        {kToc, 20, 20},
        {kToc, 520, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("opcode " + std::to_string(c.cdb[0]) + ", length " + std::to_string(c.length));
        const Whole want = exec_whole(plain.get(), c.cdb, c.length);
        const Whole got = exec_whole(d.get(), c.cdb, c.length);
        EXPECT_EQ(got.outcome(), "GOOD");
        ASSERT_EQ(got.r.transferred, c.moved);
        EXPECT_TRUE(
            std::equal(got.buffer.begin(), got.buffer.begin() + c.moved, want.buffer.begin()));
        EXPECT_EQ(got.changed_from(c.moved), 0u);
    }
    // data out is not cut: a 20-byte parameter list sets the retry count
    auto page = exec(d.get(), {0x5A, 0, 0x01, 0, 0, 0, 0, 0, 20, 0}, 20).data;
    ASSERT_EQ(page.size(), 20u);
    page[11] = 7;
    EXPECT_EQ(exec(d.get(), {0x55, 0x10, 0, 0, 0, 0, 0, 0, 20, 0}, 0, page).outcome(), "GOOD");
    EXPECT_EQ(exec(d.get(), {0x5A, 0, 0x01, 0, 0, 0, 0, 0, 20, 0}, 20).data[11], 7);
}

// A read offset shifts what CD-DA reads return across sector boundaries: a
// positive one returns earlier samples (the silent pregap before LBA 0), a
// negative one later ones; reaching past the lead-out needs `overread`.
// Data sectors and READ CD of them are not shifted.
TEST(ReadOffset, ShiftsCdDaReads) {
    const char* disc = "audio 20, audio 10, mode1 100";
    auto plain = drive_with(disc, {});
    // The 30 audio sectors are read in two halves from a drive without an offset and joined, to
    // serve as the reference for the shifted reads.
    std::vector<uint8_t> audio = read_cd(plain.get(), 0, 15, 1, 0xF8);
    const std::vector<uint8_t> rest = read_cd(plain.get(), 15, 15, 1, 0xF8);
    audio.insert(audio.end(), rest.begin(), rest.end());
    ASSERT_EQ(audio.size(), 30u * 2352);
    // The disc's bytes from byte `from` on, zeros outside [0, 30 sectors).
    auto disc_bytes = [&](int64_t from, size_t n) {
        std::vector<uint8_t> out(n, 0);
        for (size_t i = 0; i < n; ++i) {
            const int64_t at = from + static_cast<int64_t>(i);
            if (at >= 0 && at < static_cast<int64_t>(audio.size())) out[i] = audio[at];
        }
        return out;
    };
    struct {
        const char* offset;
        int64_t samples;
        int32_t lba;
        uint32_t count;
    } cases[] = {
        {"6", 6, 0, 2},    {"+667", 667, 10, 15}, {"-1164", -1164, 0, 27},
        {"-1", -1, 19, 2}, {"588", 588, 1, 1},    {"5880", 5880, 0, 12},
    };
    // A sample is 4 bytes (two 16-bit channels), so a read at `lba` must start at byte lba * 2352
    // - 4 * samples. 588 samples are exactly one sector: LBA 1 then returns sector 0. 5880 samples
    // are ten sectors, so twelve sectors from LBA 0 are ten silent ones followed by sectors 0 and
    // 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        auto d = drive_with(disc, {{"read_offset", c.offset}});
        std::string outcome;
        EXPECT_TRUE(read_cd(d.get(), c.lba, c.count, 1, 0xF8, &outcome) ==
                    disc_bytes(c.lba * 2352 - 4 * c.samples, c.count * 2352));
        EXPECT_EQ(outcome, "GOOD");
        // a data sector reads as without the offset
        EXPECT_TRUE(read_cd(d.get(), 300, 1, 0, 0xF8) == read_cd(plain.get(), 300, 1, 0, 0xF8));
    }

    // Before the lead-out the drive needs overread; the last audio sector
    // before a data track takes the bytes of the track's first (pregap)
    // sector.
    const char* audio_only = "audio 20, audio 10";
    std::string outcome;
    // With offset -1, sector 29 needs its last 4 bytes from sector 30, which is the lead-out of
    // this disc, and the read is refused with 05/21/00. Sector 28 takes them from sector 29 and
    // passes.
    auto late = drive_with(audio_only, {{"read_offset", "-1"}});
    EXPECT_EQ(read_cd(late.get(), 29, 1, 1, 0xF8, &outcome).size(), 0u);
    EXPECT_EQ(outcome, "05/21/00");
    EXPECT_EQ(read_cd(late.get(), 28, 1, 1, 0xF8, &outcome).size(), 2352u);
    EXPECT_EQ(outcome, "GOOD");
    auto overreads = drive_with(audio_only, {{"read_offset", "-1"}, {"overread", "yes"}});
    // With overread the same read succeeds, and the 4 bytes beyond the audio are zeros.
    EXPECT_TRUE(read_cd(overreads.get(), 29, 1, 1, 0xF8, &outcome) ==
                disc_bytes(29 * 2352 + 4, 2352));
    EXPECT_EQ(outcome, "GOOD");
    auto before_data = drive_with(disc, {{"read_offset", "-1"}});
    std::vector<uint8_t> got = read_cd(before_data.get(), 29, 1, 1, 0xF8, &outcome);
    EXPECT_EQ(outcome, "GOOD");
    const std::vector<uint8_t> next = read_cd(plain.get(), 30, 1, 0, 0xF8);
    ASSERT_EQ(got.size(), 2352u);
    // The last sample, bytes 2348 to 2351, must equal the first 4 raw bytes of sector 30, where
    // the data track begins.
    EXPECT_TRUE(std::equal(got.begin() + 2348, got.end(), next.begin()));
}

TEST(Configuration, CdTextFileIsServedAsFormat5) {
    // Two packs as a dump has them (contents need not be valid to be served),
    // with and without the READ TOC header; files of no whole packs refused.
    std::vector<uint8_t> packs(36);
    for (size_t i = 0; i < packs.size(); ++i) packs[i] = static_cast<uint8_t>(0x80 + i);
    // The length field 0x0026 is 38: the 36 bytes of packs plus the 2 reserved header bytes,
    // without the field itself. In the refused case below, 0x30 does not fit the 18 bytes that
    // follow, and the 22 bytes in total are no whole number of packs either.
    const std::vector<uint8_t> header = {0x00, 0x26, 0x00, 0x00};
    std::vector<uint8_t> with_header = header;
    with_header.insert(with_header.end(), packs.begin(), packs.end());
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        const char* error_part;  // null: accepted
    } cases[] = {
        {"bare", packs, nullptr},
        {"with header", with_header, nullptr},
        {"a pack cut short", std::vector<uint8_t>(packs.begin(), packs.end() - 1), "18-byte packs"},
        {"header with a wrong length",
         {0x00, 0x30, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
         "18-byte packs"},
        {"empty", {}, "no pack"},
    };
    const std::string dir = ::testing::TempDir();
    for (const Case& c : cases) {
        const std::string path = dir + "/vdrive_packs.bin";
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        if (!c.file.empty()) std::fwrite(c.file.data(), 1, c.file.size(), f);
        // Closing the file flushes it; config_parse opens it by name right afterwards.
        std::fclose(f);
        vd::ManagerConfig cfg;
        std::string error;
        const std::string text =
            "[drive]\ndisc = audio 300, audio 300\ncdtext_file = " + path + "\n";
        const bool ok = vd::config_parse(text.c_str(), "", &cfg, &error);
        // The file is gone before the drive is asked, so the reply must come from what was loaded
        // during parsing.
        std::remove(path.c_str());
        if (c.error_part) {
            EXPECT_FALSE(ok) << c.name;
            EXPECT_NE(error.find(c.error_part), std::string::npos) << c.name << " -> " << error;
            continue;
        }
        ASSERT_TRUE(ok) << c.name << ": " << error;
        auto r = exec(&cfg.drives[0]->drive, {0x43, 0, 5, 0, 0, 0, 0, 0x98, 0x00, 0}, 0x9800);
        EXPECT_EQ(r.outcome(), "GOOD") << c.name;
        // Both accepted forms must give the same reply: a header that was in the file is not
        // served twice, and a bare dump gets one.
        std::vector<uint8_t> want = header;
        want.insert(want.end(), packs.begin(), packs.end());
        EXPECT_EQ(r.data, want) << c.name;
    }
}
