/*
 * Checks the commands of the MMC layer against a fake native transport. A test queues replies or
 * installs a responder in the fake, calls a command on the fixture's drive, then compares the
 * return value, the logged requests, the drive's buffer or the kept status. The later tests run
 * whole unit sequences and compare a text trace, in which an entry with ~ is a pause. The fake's
 * log is shared by the cases of a test, so loops that count or trace requests clear it first.
 */
#include "device/mmc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "device/abort_flags.h"
#include "device/drive.h"
#include "device/native.h"
#include "device/scsi.h"
#include "device/status.h"
#include "tests/unit/device/fake_native.h"
#include "tests/unit/support/stop_flags.h"

namespace {

class Mmc : public ::testing::Test {
protected:
    fake::Device dev;
    Drive& drive = dev.drive;
    static std::vector<uint8_t> Cdb(const fake::Request& r) {
        return std::vector<uint8_t>(r.cdb, r.cdb + 16);
    }
};

// Pads with zeroes to the 16 bytes that Cdb returns, so bytes past the command's own length are
// compared too and must be zero.
std::vector<uint8_t> Bytes16(std::vector<uint8_t> head) {
    head.resize(16, 0);
    return head;
}

// At namespace scope, so the captureless lambdas in the case table can name it.
uint8_t callerBuffer[2048];

}  // namespace

// Every builder: CDB bytes, CDB length, direction, buffer and length. The CDB
// area is dirtied first, so a builder that leaves old bytes shows.
TEST_F(Mmc, EveryBuilderSendsItsCdb) {
    struct Case {
        const char* name;
        std::function<void(Drive&)> run;
        std::vector<uint8_t> cdb;
        uint8_t cdbLength;
        uint8_t dataIn;
        uint32_t length;
        const void* buffer;  // null: none
    };
    const uint8_t* data = drive.Data();
    // Multi-byte CDB fields are big-endian: 804 is 0x0324 and is sent as 0x03, 0x24. It is made of
    // a 4-byte header and 100 descriptors of 8 bytes, room for 99 tracks and the lead-out.
    const Case cases[] = {
        {"TEST UNIT READY",
         [](Drive& d) { TestUnitReady(d); },
         {0x00},
         6,
         SCSI_IOCTL_DATA_UNSPECIFIED,
         0,
         nullptr},
        {"REZERO UNIT",
         [](Drive& d) { RezeroUnit(d); },
         {0x01},
         6,
         SCSI_IOCTL_DATA_UNSPECIFIED,
         0,
         nullptr},
        {"START STOP UNIT load",
         [](Drive& d) { LoadMedium(d); },
         {0x1B, 0, 0, 0, 0x03},
         6,
         SCSI_IOCTL_DATA_UNSPECIFIED,
         0,
         nullptr},
        {"INQUIRY",
         [](Drive& d) { Inquiry(d); },
         {0x12, 0, 0, 0, 36},
         6,
         SCSI_IOCTL_DATA_IN,
         36,
         data},
        {"MODE SENSE(10) 2Ah",
         [](Drive& d) { ModeSense10(d, 0x2A, callerBuffer, 30); },
         {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 30},
         10,
         SCSI_IOCTL_DATA_IN,
         30,
         callerBuffer},
        {"MODE SELECT(10)",
         [](Drive& d) { ModeSelect10(d, callerBuffer, 20); },
         {0x55, 0x10, 0, 0, 0, 0, 0, 0, 20},
         10,
         SCSI_IOCTL_DATA_OUT,
         20,
         callerBuffer},
        {"READ TOC MSF",
         [](Drive& d) { ReadTocMsf(d, callerBuffer); },
         {0x43, 0x02, 0, 0, 0, 0, 0, 0x03, 0x24},
         10,
         SCSI_IOCTL_DATA_IN,
         804,
         callerBuffer},
        {"READ TOC sessions",
         [](Drive& d) { ReadSessionInfo(d, callerBuffer); },
         {0x43, 0, 0x01, 0, 0, 0, 0, 0, 12},
         10,
         SCSI_IOCTL_DATA_IN,
         12,
         callerBuffer},
        {"READ TOC full",
         [](Drive& d) { ReadFullToc(d, callerBuffer); },
         {0x43, 0, 0x02, 0, 0, 0, 0, 0x04, 0x50},
         10,
         SCSI_IOCTL_DATA_IN,
         1104,
         callerBuffer},
        {"READ TOC CD-TEXT",
         [](Drive& d) {
             int32_t n;
             ReadCdText(d, &n);
         },
         {0x43, 0, 0x05, 0, 0, 0, 0, 0x98, 0x00},
         10,
         SCSI_IOCTL_DATA_IN,
         38912,
         data},
        {"READ HEADER",
         [](Drive& d) { ReadHeader(d, 0x12345678); },
         {0x44, 0, 0x12, 0x34, 0x56, 0x78, 0, 0, 8},
         10,
         SCSI_IOCTL_DATA_IN,
         8,
         data},
        {"SET CD SPEED 8x",
         [](Drive& d) { SetCdSpeed(d, 8); },
         {0xBB, 0, 0x05, 0x83, 0xFF, 0xFF},
         12,
         SCSI_IOCTL_DATA_UNSPECIFIED,
         0,
         nullptr},
        {"READ CD audio",
         [](Drive& d) {
             // BuildReadCd only fills the CDB; the read that follows sends it. The length is given
             // separately and has to agree with the count: 27 * 2352 = 63504.
             BuildReadCd(d, READ_CD_AUDIO, 0x00010203, 27);
             d.ReadIntoBuffer(27 * 2352);
         },
         {0xBE, 0x04, 0x00, 0x01, 0x02, 0x03, 0, 0, 27, 0xF8, 0, 0},
         12,
         SCSI_IOCTL_DATA_IN,
         27 * 2352,
         data},
        {"READ CD raw",
         [](Drive& d) {
             BuildReadCd(d, READ_CD_RAW, 150, 1);
             d.ReadIntoBuffer(2352);
         },
         {0xBE, 0x00, 0, 0, 0, 150, 0, 0, 1, 0xF8, 0, 0},
         12,
         SCSI_IOCTL_DATA_IN,
         2352,
         data},
        {"READ CD user data",
         [](Drive& d) {
             BuildReadCd(d, READ_CD_USER, 0xA0B0C0D0, 16);
             d.ReadIntoBuffer(16 * 2048);
         },
         {0xBE, 0x00, 0xA0, 0xB0, 0xC0, 0xD0, 0, 0, 16, 0x10, 0, 0},
         12,
         SCSI_IOCTL_DATA_IN,
         16 * 2048,
         data},
        {"READ(10)",
         [](Drive& d) {
             BuildRead10(d, 0x0001E000, 27);
             d.ReadIntoBuffer(27 * 2048);
         },
         {0x28, 0, 0x00, 0x01, 0xE0, 0x00, 0, 0, 27, 0},
         10,
         SCSI_IOCTL_DATA_IN,
         27 * 2048,
         data},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::Fake().log.clear();
        std::memset(drive.NewCdb(12), 0xEE, 16);
        c.run(drive);
        std::vector<fake::Request> sent = fake::Requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(Cdb(sent[0]), Bytes16(c.cdb));
        EXPECT_EQ(sent[0].cdbLength, c.cdbLength);
        EXPECT_EQ(sent[0].dataIn, c.dataIn);
        EXPECT_EQ(sent[0].length, c.length);
        EXPECT_EQ(sent[0].buffer, c.buffer);
    }
}

// The expected rates are the speed times 176.4, rounded to nearest: 8 gives 1411.2 and so 1411, 52
// gives 9172.8 and so 9173. 0xFFFF is not scaled but sent as it is. 372 gives 65621, of which
// 65621 - 65536 = 85 remains.
TEST_F(Mmc, SetCdSpeedSendsKilobytesPerSecond) {
    struct Case {
        uint16_t speed;
        uint32_t kbps;  // bytes 2-3
    } cases[] = {
        {0xFFFF, 0xFFFF}, {8, 1411}, {48, 8467}, {1, 176},
        {52, 9173},       {0, 0},    {372, 85},  // 65,621 kB/s: only the low 16 bits fit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        fake::Fake().log.clear();
        EXPECT_TRUE(SetCdSpeed(drive, c.speed));
        std::vector<fake::Request> sent = fake::Requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(static_cast<uint32_t>(sent[0].cdb[2] << 8 | sent[0].cdb[3]), c.kbps);
        EXPECT_EQ(sent[0].cdb[4], 0xFF);
        EXPECT_EQ(sent[0].cdb[5], 0xFF);
    }
}

// The drive refuses the command and the pause still follows; only the return value depends on
// success.
TEST_F(Mmc, RezeroPausesAfterTheCommand) {
    fake::Fake().replies.push_back(fake::Sense(2, 0x3A, 0x01));
    EXPECT_FALSE(RezeroUnit(drive));
    EXPECT_EQ(fake::Trace(), "REZERO ~100");
}

// The 28 characters fill bytes 8-35 of the 36-byte reply. The terminator at byte 36 has to come
// from Inquiry itself, as the buffer held x there.
TEST_F(Mmc, InquiryTerminatesTheIdentification) {
    std::memset(drive.Data(), 'x', 64);
    std::vector<uint8_t> reply(36, 0);
    std::memcpy(reply.data() + 8, "VENDOR  PRODUCT NAME    1.00", 28);
    fake::Fake().replies.push_back(fake::Data(reply));
    EXPECT_TRUE(Inquiry(drive));
    EXPECT_STREQ(reinterpret_cast<char*>(drive.Data() + 8), "VENDOR  PRODUCT NAME    1.00");

    // A drive that moves nothing leaves zeroes, not what was there before.
    std::memset(drive.Data(), 'x', 64);
    // No reply is queued, so the fake answers GOOD without data and the zeroes must be Inquiry's
    // own.
    EXPECT_TRUE(Inquiry(drive));
    EXPECT_EQ(drive.Data()[8], 0);
    EXPECT_EQ(drive.Data()[36], 0);
}

// The page is looked for behind the 8-byte header and the block descriptors, whose length is in
// bytes 6-7: 8 bytes of descriptors put it at 8 + 8 = 16. The top two bits of the code byte are
// masked off, so 0xEA matches 0x2A. With 21 bytes of descriptors the code is at 29, the last byte
// of the allocation, and its length byte would lie outside, so the result is null.
TEST_F(Mmc, ModeSenseReplyCheck) {
    struct Case {
        const char* name;
        std::vector<uint8_t> reply;
        int pageOffset;  // -1: none
    } cases[] = {
        {"page after the header", {0, 28, 0, 0, 0, 0, 0, 0, 0x2A, 20}, 8},
        {"PS and SPF bits ignored", {0, 28, 0, 0, 0, 0, 0, 0, 0xEA, 20}, 8},
        {"eight bytes of block descriptors",
         {0, 36, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 8, 0, 0x2A, 20},
         16},
        {"other page code", {0, 28, 0, 0, 0, 0, 0, 0, 0x0E, 20}, -1},
        {"page length 0", {0, 28, 0, 0, 0, 0, 0, 0, 0x2A, 0}, -1},
        {"header only: length = descriptors + 6", {0, 6, 0, 0, 0, 0, 0, 0, 0x2A, 20}, -1},
        {"descriptors beyond the allocation", {0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xF0}, -1},
        {"descriptors leave no room for the page header",
         {0, 40, 0, 0, 0, 0, 0, 21, 0, 0, 0, 0, 0, 0, 0,
          0, 0,  0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0x2A},
         -1},
        {"nothing transferred", {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 30 bytes asked for; stale bytes inside and after them must not
        // pass for a page.
        uint8_t buffer[64];
        std::memset(buffer, 0x2A, sizeof buffer);
        fake::Fake().replies.push_back(fake::Data(c.reply));
        uint8_t* page = ModeSense10(drive, 0x2A, buffer, 30);
        if (c.pageOffset < 0) {
            EXPECT_EQ(page, nullptr);
        } else {
            EXPECT_EQ(page, buffer + c.pageOffset);
        }
    }
    uint8_t buffer[30];
    fake::Fake().replies.push_back(fake::Sense(5, 0x24, 0x00));
    EXPECT_EQ(ModeSense10(drive, 0x2A, buffer, sizeof buffer), nullptr);
    EXPECT_EQ(drive.LastStatus().senseKey, 5);
}

// Counts from the page to the end of the allocation: 30 - 8 = 22. Null gives 0, so a failed
// ModeSense10 can be passed straight in.
TEST_F(Mmc, ModePageBytesWithinTheAllocation) {
    uint8_t buffer[30] = {};
    EXPECT_EQ(ModePageBytes(buffer + 8, buffer, 30), 22u);
    EXPECT_EQ(ModePageBytes(buffer + 16, buffer, 30), 14u);
    EXPECT_EQ(ModePageBytes(nullptr, buffer, 30), 0u);
}

namespace {

// A format-0 reply: descriptors for tracks first..first+controls.size()-1,
// then one with track number `after` (the lead-out when 0xAA).
std::vector<uint8_t> TocReply(uint8_t first, uint8_t last, const std::vector<uint8_t>& controls,
                              uint8_t after = 0xAA) {
    // 99 tracks end at 4 + 99 * 8 = 796, and the closing descriptor takes the last 8 bytes. The
    // data length in bytes 0-1 stays 0; ReadTocMsf counts the tracks even so.
    std::vector<uint8_t> r(804, 0);
    r[2] = first;
    r[3] = last;
    size_t at = 4;
    for (size_t i = 0; i < controls.size(); ++i, at += 8) {
        r[at + 1] = static_cast<uint8_t>(0x10 | controls[i]);
        r[at + 2] = static_cast<uint8_t>(first + i);
        r[at + 4] = 0xCC;  // stands in for an address
    }
    r[at + 1] = 0x10;
    r[at + 2] = after;
    return r;
}

}  // namespace

// Tracks count only if the range makes sense and the lead-out, 0xAA, comes right behind the last
// one. From 5 to 3 would be 3 - 5 + 1 = -1 tracks, 255 in a byte, and has to give 0.
TEST_F(Mmc, ReadTocMsfReplyCheck) {
    struct Case {
        const char* name;
        std::vector<uint8_t> reply;
        uint8_t count;
        // ReadTocMsf leaves its verdict in the first descriptor's first byte: 1 if no track has
        // control bit 0x4, else 0.
        uint8_t audioOnly;  // buffer[4] when count > 0
    } cases[] = {
        {"audio and data", TocReply(1, 2, {0x0, 0x4}), 2, 0},
        {"audio only", TocReply(1, 3, {0x0, 0x2, 0x1}), 3, 1},
        {"data bit among other control bits", TocReply(1, 1, {0x6}), 1, 0},
        {"ADR nibble is not the control nibble",
         [] {
             std::vector<uint8_t> r = TocReply(1, 1, {0x0});
             r[5] = 0x40;
             return r;
         }(),
         1, 1},
        {"99 tracks", TocReply(1, 99, std::vector<uint8_t>(99, 0)), 99, 1},
        {"last track 0", TocReply(1, 0, {}), 0, 0},
        {"last below first wraps", TocReply(5, 3, {0, 0, 0}), 0, 0},
        {"no lead-out after the last track", TocReply(1, 2, {0, 0}, 3), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t buffer[804] = {};
        fake::Fake().replies.push_back(fake::Data(c.reply));
        EXPECT_EQ(ReadTocMsf(drive, buffer), c.count);
        if (c.count > 0) {
            EXPECT_EQ(buffer[4], c.audioOnly);
        }
    }
    uint8_t buffer[804] = {};
    fake::Fake().replies.push_back(fake::Sense(2, 0x3A, 0x01));
    EXPECT_EQ(ReadTocMsf(drive, buffer), 0);
}

// The length field leaves out its own 2 bytes, and 2 more header bytes precede the packs. So 38
// means 36 bytes, two packs of 18, while 37 means 35 and gives none: fewer than two packs count as
// no text. The count is in bytes and is limited by the allocation and by what arrived, as in 58
// bytes moved, less 4, giving 54.
TEST_F(Mmc, ReadCdTextReplyCheck) {
    struct Case {
        uint32_t length;  // reply bytes 0-1
        int64_t moved;    // what the system says arrived; -1: not told
        int32_t count;
        bool packs;
    } cases[] = {
        {37, -1, 0, false},
        {38, -1, 36, true},
        {2 + 18 * 100, -1, 1800, true},
        {0, -1, 0, false},
        // Longer than the allocation: cut to what the buffer holds.
        {0xFFFF, -1, 38912 - 4, true},
        // Longer than what arrived: cut to that.
        {2 + 18 * 100, 4 + 18 * 3, 54, true},
        {2 + 18 * 100, 4 + 18, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<uint8_t> reply = {static_cast<uint8_t>(c.length >> 8),
                                      static_cast<uint8_t>(c.length), 0, 0};
        fake::Fake().replies.push_back(fake::Data(reply));
        fake::Fake().replies.back().moved = c.moved;
        // No case expects 99, so the call must write the count even when it returns null.
        int32_t count = 99;
        uint8_t* packs = ReadCdText(drive, &count);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(packs, c.packs ? drive.Data() + 4 : nullptr);
    }
    fake::Fake().replies.push_back(fake::Sense(5, 0x24, 0x00));
    int32_t count = 0;
    // Null is returned in both cases; the count separates no usable text, 0, from a failed
    // command, -1.
    EXPECT_EQ(ReadCdText(drive, &count), nullptr);
    EXPECT_EQ(count, -1);
}

// Clearing 24 bytes makes an empty transfer read as length 0 instead of a stale header. Bytes from
// 24 on keep their old contents.
TEST_F(Mmc, CdTextZeroesOnlyTheReplyHeaderArea) {
    std::memset(drive.Data(), 0x77, 64);
    int32_t count;
    ReadCdText(drive, &count);  // the fake moves nothing
    EXPECT_EQ(drive.Data()[0], 0);
    EXPECT_EQ(drive.Data()[23], 0);
    EXPECT_EQ(drive.Data()[24], 0x77);
}

// The reported size must equal the sector count times 2352. Five sectors are 11760 bytes, so
// 63504, right for 27 sectors, fails here although the call itself succeeded.
TEST_F(Mmc, RawReadControlSizes) {
    struct Case {
        uint32_t count;
        bool callOk;
        uint32_t reported;
        bool ok;
    } cases[] = {
        // Exactly what was asked for: a call that says it read more or
        // less did not read these sectors.
        {27, true, 27 * 2352, true}, {5, true, 63504, false}, {5, true, 5 * 2352, true},
        {5, true, 5 * 2048, false},  {5, true, 0, false},     {5, false, 5 * 2352, false},
        {1, true, 2352, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " reported " << c.reported);
        fake::Fake().readOk = c.callOk;
        fake::Fake().reported = c.reported;
        EXPECT_EQ(drive.RawReadControl(0x00123456, c.count), c.ok);
        // The offset counts 2048 bytes a sector, although the read returns 2352 for each.
        EXPECT_EQ(fake::Fake().lastOffset, 0x00123456ull * 2048);
        EXPECT_EQ(fake::Fake().lastCount, c.count);
    }
}

TEST_F(Mmc, SectorReadsRefuseCountsTheBufferCannotHold) {
    fake::Fake().reported = 63504;
    for (uint32_t count : {0u, 28u, 1000u}) {
        SCOPED_TRACE(count);
        fake::Fake().lastCount = 12345;
        EXPECT_FALSE(drive.RawReadControl(0, count));
        EXPECT_EQ(fake::Fake().lastCount, 12345u);  // never reached the system
    }
    // 32 * 2048 is exactly the size reported here, so the refusal must come from the count.
    // lastCount still holds the marker set in the loop above.
    fake::Fake().reported = 32 * 2048;
    EXPECT_FALSE(drive.ReadVolume(0, 32));
    EXPECT_FALSE(drive.ReadVolume(0, 0));
    EXPECT_EQ(fake::Fake().lastCount, 12345u);
}

TEST_F(Mmc, ReadVolumeNeedsEveryByte) {
    struct Case {
        uint32_t count;
        bool callOk;
        uint32_t got;
        bool ok;
    } cases[] = {
        {27, true, 27 * 2048, true},
        {1, true, 2048, true},
        {27, true, 27 * 2048 - 1, false},
        {27, false, 27 * 2048, false},
    };
    for (const Case& c : cases) {
        fake::Fake().readOk = c.callOk;
        fake::Fake().reported = c.got;
        EXPECT_EQ(drive.ReadVolume(0x00300000, c.count), c.ok);
        EXPECT_EQ(fake::Fake().lastOffset, 0x00300000ull * 2048);  // beyond 32 bits
        EXPECT_EQ(fake::Fake().lastCount, c.count * 2048);
    }
}

// --- the unit sequences -------------------------------------------------

namespace {

// Each item gets a leading space, so the result can be appended directly to a trace.
std::string Repeat(const std::string& item, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += " " + item;
    return s;
}

}  // namespace

// The first command settles two cases: GOOD means ready, and 2/3A/01 means empty with the tray
// closed. The other failures listed lead to a load, a pause of 1500 and polling. In the loop
// 2/04/01 and 6/28/00 pause 500 before the next poll, 2/3A gives up, and the rest are polled again
// at once. A GOOD poll leaves the loop and one more command gives the result, hence the double TUR
// at the end.
TEST_F(Mmc, WaitUntilReadySequences) {
    struct Case {
        const char* name;
        // One reply is used up per command, the load included, which is why a plain Reply stands
        // second in these lists.
        std::vector<fake::Reply> replies;  // GOOD once they run out
        bool ready;
        std::string trace;
    } cases[] = {
        {"ready at once", {}, true, "TUR"},
        {"empty, tray closed: nothing to load", {fake::Sense(2, 0x3A, 0x01)}, false, "TUR"},
        {"empty, tray open: closed first",
         {fake::Sense(2, 0x3A, 0x02), fake::Reply(), fake::Sense(2, 0x3A, 0x01)},
         false,
         "TUR SSU03 ~1500 TUR"},
        {"becoming ready, then medium changed",
         {fake::Sense(2, 0x04, 0x01), fake::Reply(), fake::Sense(2, 0x04, 0x01),
          fake::Sense(6, 0x28, 0x00)},
         true,
         "TUR SSU03 ~1500 TUR ~500 TUR ~500 TUR TUR"},
        {"other failures are polled without a pause",
         {fake::Sense(3, 0x02, 0x00), fake::Reply(), fake::Sense(4, 0x08, 0x00),
          fake::Sense(2, 0x04, 0x02)},
         true,
         "TUR SSU03 ~1500 TUR TUR TUR TUR"},
        {"flag bits make no known sense",
         {fake::Sense(0x22, 0x3A, 0x01), fake::Reply(), fake::Sense(0x22, 0x3A, 0x00)},
         true,
         "TUR SSU03 ~1500 TUR TUR TUR"},
    };
    // In the flag-bit case a key of 0x22 does not count as 2, so the 3A/01 that would end the wait
    // at once leads to a load and polls instead.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::Fake().log.clear();
        // Replaces the whole queue, so a reply left over from one case cannot answer the next.
        fake::Fake().replies.assign(c.replies.begin(), c.replies.end());
        EXPECT_EQ(WaitUntilReady(drive), c.ready);
        EXPECT_EQ(fake::Trace(), c.trace);
    }
}

TEST_F(Mmc, WaitUntilReadyGivesUpAfterItsPolls) {
    // Every poll says "becoming ready": 31 polls in the loop, each but the
    // last followed by a pause, then one more.
    fake::Fake().responder = [](NativeScsiRecord* record, uint32_t*) {
        record->sptd.ScsiStatus = 2;
        record->sense[2] = 2;
        record->sense[12] = 0x04;
        record->sense[13] = 0x01;
        return true;
    };
    EXPECT_FALSE(WaitUntilReady(drive));
    EXPECT_EQ(fake::Trace(), "TUR SSU03 ~1500" + Repeat("TUR ~500", 30) + " TUR" + " TUR");
}

TEST_F(Mmc, WaitUntilReadyStopsOnAbort) {
    StopFlagsGuard stopFlags;
    fake::Fake().responder = [](NativeScsiRecord* record, uint32_t*) {
        record->sptd.ScsiStatus = 2;
        record->sense[2] = 2;
        record->sense[12] = 0x04;
        record->sense[13] = 0x01;
        // The log already includes the command being answered: the first TUR, the load and this
        // poll make three.
        if (fake::Requests().size() == 3) AbortRequested = 1;  // while the first poll runs
        return true;
    };
    EXPECT_FALSE(WaitUntilReady(drive));
    // The pause after that poll still runs. The flag then ends the wait without another poll or
    // the closing command.
    EXPECT_EQ(fake::Trace(), "TUR SSU03 ~1500 TUR ~500");
}

TEST_F(Mmc, WaitUntilReadyReadsTheSenseThatTheFailedPollLeft) {
    // A poll that fails without sense data (the call itself failed) is
    // judged by what the previous failure left: medium not present.
    fake::Reply callFails;
    callFails.callFails = true;
    callFails.osError = 5;
    // 2/3A/00 does not say that the tray is closed, so the wait goes on to the load rather than
    // giving up.
    fake::Fake().replies = {fake::Sense(2, 0x3A, 0x00), fake::Reply(), callFails};
    EXPECT_FALSE(WaitUntilReady(drive));
    EXPECT_EQ(fake::Trace(), "TUR SSU03 ~1500 TUR");
    EXPECT_EQ(drive.LastStatus().osError, 5u);
}

// Stop, start and rezero are sent once each; then a pause of 500 precedes each poll, up to 31
// times.
TEST_F(Mmc, RestartUnitSequences) {
    StopFlagsGuard stopFlags;
    fake::Fake().responder = [](NativeScsiRecord* record, uint32_t*) {
        if (record->sptd.Cdb[0] == 0x00) {
            record->sptd.ScsiStatus = 2;
            record->sense[2] = 2;
        }
        return true;
    };
    RestartUnit(drive);
    EXPECT_EQ(fake::Trace(), "SSU00 SSU01 REZERO ~100" + Repeat("~500 TUR", 31));

    // Also drops the responder, which would otherwise go on failing the polls.
    fake::Fake() = fake::State{};
    // The third reply answers the rezero, whose failure does not stop the sequence. The next two
    // fail the first two polls; then the queue is empty, so the third poll gets GOOD and ends it.
    fake::Fake().replies = {fake::Reply(), fake::Reply(), fake::Sense(2, 4, 1),
                            fake::Sense(2, 4, 1), fake::Sense(2, 4, 1)};
    RestartUnit(drive);
    EXPECT_EQ(fake::Trace(), "SSU00 SSU01 REZERO ~100 ~500 TUR ~500 TUR ~500 TUR");

    fake::Fake() = fake::State{};
    // With the flag already set, the three commands and the first pause still run, but no poll is
    // sent.
    AbortRequested = 1;
    RestartUnit(drive);
    EXPECT_EQ(fake::Trace(), "SSU00 SSU01 REZERO ~100 ~500");
}
