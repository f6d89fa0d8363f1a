/*
 * Runs a SecureReader against a model drive with scripted faults, and checks both the bytes left
 * in the drive reader's buffer and the READ CD commands that were sent to get them. The helpers
 * change the model's configuration, build the expected audio and decode the command log.
 * Configuration has to be in place before the first ReadSectors, because the reader asks for the
 * capabilities page then and keeps the answer until Restart. Audio is proved by C2 pointers or by
 * comparing repeated reads, raw data sectors by their EDC.
 */
#include "disc/secure_read.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/scsi.h"
#include "device/scsi_codes.h"
#include "device/sense.h"
#include "disc/sectors.h"
#include "tests/unit/support/model_drive.h"
#include "vdrive/config.h"
#include "vdrive/sector.h"

namespace {

using support::HookReply;
using support::ModelDrive;
using SecureRead = ::testing::Test;

constexpr uint8_t kReadCd = 0xBE;
constexpr uint8_t kC2Field = READ_CD_RAW_C2_FIELDS;

// ASSERT_TRUE works here because the function returns void. On a rule that does not parse it
// leaves this helper only: the test is marked as failed, with the parser's message, and goes on.
void AddFault(ModelDrive& drive, const char* line) {
    vd::FaultRule rule;
    std::string error;
    ASSERT_TRUE(vd::parse_fault(line, &rule, &error)) << error;
    drive.config().faults.push_back(rule);
}

void SetC2(ModelDrive& drive, bool on) {
    // Only bit 0x10 of this byte changes, so the other capabilities in it keep their values. A
    // reader that has already asked for the page sees the change only after Restart.
    uint8_t& b = drive.config().cap[3];
    b = static_cast<uint8_t>(on ? (b | 0x10) : (b & ~0x10));
}

// The pattern depends on the LBA, so a sector delivered from the wrong place differs from the
// model too. Sector i lies at i * RAW_SECTOR_SIZE, the layout of the reader's buffer.
std::vector<uint8_t> Model(int32_t lba, uint32_t count) {
    std::vector<uint8_t> v(count * RAW_SECTOR_SIZE);
    for (uint32_t i = 0; i < count; ++i)
        vd::pattern_audio(lba + static_cast<int32_t>(i), v.data() + i * RAW_SECTOR_SIZE);
    return v;
}

// The READ CD commands sent: (LBA, count, byte 9).
struct ReadCmd {
    uint32_t lba, count;
    uint8_t fields;
    bool operator==(const ReadCmd& o) const {
        return lba == o.lba && count == o.count && fields == o.fields;
    }
};
// Lets a failed comparison print readable commands: 24 sectors from LBA 27 begin with "27+24/",
// then byte 9 in hex. The stream is set back to decimal so that the next LBA is not printed in
// hex.
std::ostream& operator<<(std::ostream& os, const ReadCmd& r) {
    return os << r.lba << "+" << r.count << "/" << std::hex << int(r.fields) << std::dec;
}

std::vector<ReadCmd> Reads(const ModelDrive& drive) {
    std::vector<ReadCmd> out;
    for (const auto& c : drive.cdbs()) {
        if (c[0] != kReadCd) continue;
        // The LBA is big-endian in bytes 2 to 5. The count is taken from byte 8 alone, the lowest
        // of its three bytes, so it holds for reads of up to 255 sectors; the longest here is 27.
        out.push_back(
            {static_cast<uint32_t>(c[2] << 24 | c[3] << 16 | c[4] << 8 | c[5]), c[8], c[9]});
    }
    return out;
}

std::vector<uint32_t> Uncertain(SecureReader& secure) {
    uint32_t lbas[SECURE_UNCERTAIN_KEPT];
    const uint32_t n = secure.TakeUncertain(lbas, SECURE_UNCERTAIN_KEPT);
    // The returned count is cut to the array's size before it is used as the end of the range, so
    // a larger count cannot lead past the array.
    return std::vector<uint32_t>(lbas,
                                 lbas + (n < SECURE_UNCERTAIN_KEPT ? n : SECURE_UNCERTAIN_KEPT));
}

TEST_F(SecureRead, FlakySectorsComeBackAsOnTheDisc) {
    const uint8_t plain = READ_CD_RAW_FIELDS;
    // The chunk covers LBA 27 to 53. With pointers it goes out as 24 + 3 sectors, the second read
    // starting at 27 + 24 = 51; without them the whole chunk is read twice. A flaky=2 sector with
    // pointers spends one bad read in the chunk and one alone, hence three single reads until two
    // clean ones agree.
    struct {
        bool c2;
        const char* fault;
        std::vector<ReadCmd> reads;  // after the chunk's own
        std::vector<uint32_t> uncertain;
    } cases[] = {
        // C2 pointers: flagged twice, then two clean reads agree
        {true,
         "lba=30 flaky=2 c2=yes",
         {{27, 24, kC2Field},
          {51, 3, kC2Field},
          {30, 1, kC2Field},
          {30, 1, kC2Field},
          {30, 1, kC2Field}},
         {}},
        // compared: the two chunk reads differ, then two single reads agree
        {false,
         "lba=30 flaky=2 c2=no",
         {{27, 27, plain}, {27, 27, plain}, {30, 1, plain}, {30, 1, plain}},
         {}},
        // never settles: the bound of reads, then uncertain
        {true,
         "lba=31 flaky=100 c2=yes",
         [] {
             std::vector<ReadCmd> v{{27, 24, kC2Field}, {51, 3, kC2Field}};
             // The bound counts single reads only; the chunk's own read of LBA 31 comes on top.
             for (uint32_t i = 0; i < SECURE_READS_PER_SECTOR; ++i) v.push_back({31, 1, kC2Field});
             return v;
         }(),
         {31}},
        {false,
         "lba=31 flaky=100",
         [] {
             std::vector<ReadCmd> v{{27, 27, plain}, {27, 27, plain}};
             // Here too, the two compared chunk reads are not counted towards the bound.
             for (uint32_t i = 0; i < SECURE_READS_PER_SECTOR; ++i) v.push_back({31, 1, plain});
             return v;
         }(),
         {31}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + (c.c2 ? " C2 drive" : " no C2"));
        ModelDrive drive("audio 60");  // a new drive, with a reader of its own
        drive.Attach();
        SetC2(drive, c.c2);
        AddFault(drive, c.fault);
        SecureReader secure(drive.reader());
        ASSERT_TRUE(secure.ReadSectors(true, RAW_SECTOR_SIZE, 27, 27));
        EXPECT_EQ(Reads(drive), c.reads);
        EXPECT_EQ(Uncertain(secure), c.uncertain);
        const auto model = Model(27, 27);
        for (uint32_t i = 0; i < 27; ++i) {
            const bool same = std::memcmp(drive.reader().Data() + i * RAW_SECTOR_SIZE,
                                          model.data() + i * RAW_SECTOR_SIZE, RAW_SECTOR_SIZE) == 0;
            // A case lists one uncertain LBA at most, so looking at the first is enough.
            const bool uncertain = !c.uncertain.empty() && 27 + i == c.uncertain[0];
            // Checks both directions: settled sectors must equal the model, and the sector
            // reported as uncertain must really differ from it.
            EXPECT_EQ(same, !uncertain) << "sector " << 27 + i;
        }
    }
}

TEST_F(SecureRead, CleanChunkIsReadOnce) {
    for (bool c2 : {true, false}) {
        SCOPED_TRACE(c2);
        ModelDrive drive("audio 60");  // a new drive, with a reader of its own
        drive.Attach();
        SetC2(drive, c2);
        SecureReader secure(drive.reader());
        ASSERT_TRUE(secure.ReadSectors(true, RAW_SECTOR_SIZE, 0, 20));
        // One read is enough when the pointers flag nothing; without pointers a second read is
        // needed to compare with. 20 sectors fit into one command, so nothing is split.
        EXPECT_EQ(Reads(drive).size(), c2 ? 1u : 2u);
        EXPECT_EQ(std::memcmp(drive.reader().Data(), Model(0, 20).data(), 20 * RAW_SECTOR_SIZE), 0);
        // The second read of a compared chunk does not count as a re-read.
        EXPECT_EQ(secure.Record().rereadSectors, 0u);
    }
}

TEST_F(SecureRead, PointersRefusedThoughThePageHasThem) {
    ModelDrive drive("audio 60");
    drive.Attach();
    SetC2(drive, true);
    AddFault(drive, "lba=5 flaky=1");
    // The page still promises pointers, but the command that asks for them is refused. An empty
    // HookReply leaves the command to the model.
    drive.hook([](const uint8_t* cdb, uint8_t*, uint32_t) {
        if (cdb[0] == kReadCd && cdb[9] == kC2Field)
            return HookReply::Sense(SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_CDB);
        return HookReply{};
    });
    SecureReader secure(drive.reader());
    ASSERT_TRUE(secure.ReadSectors(true, RAW_SECTOR_SIZE, 0, 10));
    EXPECT_FALSE(drive.reader().C2Method().usable);
    EXPECT_EQ(std::memcmp(drive.reader().Data(), Model(0, 10).data(), 10 * RAW_SECTOR_SIZE), 0);
    // one refusal, then compared reads only
    const auto reads = Reads(drive);
    // The refused read and two compared reads make three; the flaky LBA 5 may add more.
    ASSERT_GE(reads.size(), 3u);
    EXPECT_EQ(reads[0].fields, kC2Field);
    for (size_t i = 1; i < reads.size(); ++i) EXPECT_EQ(reads[i].fields, READ_CD_RAW_FIELDS) << i;
    // The refusal is remembered: the next chunk goes straight to plain reads.
    ASSERT_TRUE(secure.ReadSectors(true, RAW_SECTOR_SIZE, 10, 10));
    EXPECT_EQ(Reads(drive).back().fields, READ_CD_RAW_FIELDS);
}

TEST_F(SecureRead, RawDataSectorsMustFitTheirEdc) {
    struct {
        const char* fault;
        bool ok;
    } cases[] = {{nullptr, true}, {"lba=12 edc=bad", false}, {"lba=12 flaky=1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault ? c.fault : "clean");
        ModelDrive drive("mode1 40");  // a new drive, with a reader of its own
        drive.Attach();
        if (c.fault) AddFault(drive, c.fault);
        SecureReader secure(drive.reader());
        // LBA 12 is the third of the five sectors. A single bad read, flaky=1, is already enough
        // to fail the call.
        EXPECT_EQ(secure.ReadSectors(false, RAW_SECTOR_SIZE, 10, 5), c.ok);
        if (!c.ok) {
            EXPECT_STREQ(DescribeDeviceError(drive.device().LastStatus(), "Failure"),
                         "Drive returned a data sector whose EDC does not match");
        }
        // user data: the drive's own check, taken as it is
        EXPECT_TRUE(secure.ReadSectors(false, USER_SECTOR_SIZE, 10, 5));
        // An image of the disc as it is takes the sectors as delivered (a
        // flaky sector has settled by now).
        secure.KeepBadEdc(true);
        EXPECT_TRUE(secure.ReadSectors(false, RAW_SECTOR_SIZE, 10, 5));
        if (!c.ok && std::strstr(c.fault, "edc=bad")) {
            // LBA 12 lies two sectors into a read from LBA 10. Its EDC must still be wrong, which
            // shows that the sector was handed over unrepaired.
            EXPECT_FALSE(RawSectorEdcFits(drive.reader().Data() + 2 * RAW_SECTOR_SIZE));
        }
    }
}

// A new secure reader has found nothing and asks the capabilities page once;
// Restart takes it back there: the uncertain sectors go and the page is
// asked again, so a drive whose answer changed is read the new way.
TEST_F(SecureRead, ProbesOncePerStartAndRestartForgets) {
    ModelDrive drive("audio 60");
    drive.Attach();
    SetC2(drive, true);
    AddFault(drive, "lba=31 flaky=100 c2=yes");
    SecureReader secure(drive.reader());
    EXPECT_FALSE(secure.Record().probed);
    EXPECT_FALSE(secure.Record().c2);
    EXPECT_EQ(secure.Record().rereadSectors, 0u);
    EXPECT_EQ(secure.Record().uncertainCount, 0u);
    // Counts MODE SENSE(10), opcode 0x5A, over the drive's whole log, so the result after Restart
    // is a running total: 1, then 2.
    auto modeSenses = [&drive] {
        size_t n = 0;
        for (uint8_t op : drive.opcodes()) n += op == 0x5A;
        return n;
    };

    ASSERT_TRUE(secure.ReadSectors(true, RAW_SECTOR_SIZE, 27, 27));
    // This chunk is clean and lies away from LBA 31, so the counts checked below must still be
    // those of the first chunk.
    ASSERT_TRUE(secure.ReadSectors(true, RAW_SECTOR_SIZE, 0, 10));
    EXPECT_EQ(modeSenses(), 1u);
    EXPECT_TRUE(secure.Record().probed);
    EXPECT_TRUE(secure.Record().c2);
    EXPECT_EQ(secure.Record().rereadSectors, 1u);
    EXPECT_EQ(secure.Record().uncertainCount, 1u);
    EXPECT_EQ(Reads(drive).back().fields, kC2Field);

    secure.Restart();
    EXPECT_FALSE(secure.Record().probed);
    EXPECT_FALSE(secure.Record().c2);
    EXPECT_EQ(secure.Record().rereadSectors, 0u);
    EXPECT_EQ(Uncertain(secure), std::vector<uint32_t>{});

    // Takes effect only because Restart came first; otherwise the reader would go on with the
    // answer it had.
    SetC2(drive, false);
    ASSERT_TRUE(secure.ReadSectors(true, RAW_SECTOR_SIZE, 0, 10));
    EXPECT_EQ(modeSenses(), 2u);
    EXPECT_TRUE(secure.Record().probed);
    EXPECT_FALSE(secure.Record().c2);
    EXPECT_EQ(Reads(drive).back().fields, READ_CD_RAW_FIELDS);
}

}  // namespace
