#include "device/speed.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device/drive.h"
#include "device/mmc.h"
#include "device/scsi.h"
#include "tests/unit/device/fake_native.h"

TEST(SpeedConversion, XToKilobytes) {
    struct Case {
        uint32_t x, kbps;
    } cases[] = {
        {0, 0},     {1, 176},   {2, 353},   {4, 706},   {8, 1411},  {10, 1764}, {12, 2117},
        {16, 2822}, {24, 4234}, {32, 5645}, {40, 7056}, {48, 8467}, {52, 9173}, {65535, 11560374},
    };
    for (const Case& c : cases) EXPECT_EQ(SpeedToKbps(c.x), c.kbps) << c.x;
}

TEST(SpeedConversion, KilobytesToX) {
    struct Case {
        uint32_t kbps, x;
    } cases[] = {
        {1411, 8},
        {4234, 24},
        {8467, 48},
        {8556, 49},
        {176, 1},
        {0, 0},
        {88, 0},
        {89, 1},
        // Quotients that are exactly half-way in single precision go to the
        // even x.
        {441, 2},
        {2205, 12},
        {3969, 22},
        {65535, 372},
    };
    for (const Case& c : cases) EXPECT_EQ(KbpsToSpeed(c.kbps), c.x) << c.kbps;
}

TEST(SpeedConversion, EveryWholeSpeedComesBack) {
    for (uint32_t x = 0; x <= 371; ++x) EXPECT_EQ(KbpsToSpeed(SpeedToKbps(x)), x) << x;
}

namespace {

// A capabilities reply: header, `descriptors` bytes of block descriptors, a
// page 2Ah of 20 bytes with `kbps` in bytes 14-15; cut to the allocation the
// CDB asks for.
std::vector<uint8_t> CapabilitiesReply(uint32_t kbps, uint32_t descriptors) {
    std::vector<uint8_t> r(8 + descriptors + 22, 0);
    uint32_t length = static_cast<uint32_t>(r.size()) - 2;
    r[0] = static_cast<uint8_t>(length >> 8);
    r[1] = static_cast<uint8_t>(length);
    r[7] = static_cast<uint8_t>(descriptors);
    uint8_t* page = r.data() + 8 + descriptors;
    page[0] = 0x2A;
    page[1] = 20;
    page[14] = static_cast<uint8_t>(kbps >> 8);
    page[15] = static_cast<uint8_t>(kbps);
    return r;
}

class CurrentSpeed : public ::testing::Test {
protected:
    fake::Device dev;
    Drive& drive = dev.drive;
    // Answers MODE SENSE with the reply cut to the CDB's allocation.
    void Serve(uint32_t kbps, uint32_t descriptors) {
        fake::Fake().responder = [kbps, descriptors](NativeScsiRecord* record, uint32_t*) {
            std::vector<uint8_t> r = CapabilitiesReply(kbps, descriptors);
            uint32_t alloc = record->sptd.Cdb[7] << 8 | record->sptd.Cdb[8];
            uint32_t n = static_cast<uint32_t>(r.size());
            if (n > alloc) n = alloc;
            std::memcpy(record->sptd.DataBuffer, r.data(), n);
            return true;
        };
    }
};

}  // namespace

TEST_F(CurrentSpeed, FromPageBytes14And15) {
    Serve(7056, 0);
    EXPECT_EQ(GetCurrentReadSpeed(drive), 7056u);
    std::vector<fake::Request> sent = fake::Requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cdb[0], 0x5A);
    EXPECT_EQ(sent[0].cdb[2], 0x2A);
    EXPECT_EQ(sent[0].length, 30u);
}

TEST_F(CurrentSpeed, BlockDescriptorsPushTheSpeedPastThirtyBytes) {
    // The 30 bytes end inside the page; a second request makes room.
    Serve(2822, 8);
    EXPECT_EQ(GetCurrentReadSpeed(drive), 2822u);
    std::vector<fake::Request> sent = fake::Requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].length, 30u);
    EXPECT_EQ(sent[1].length, 8u + 8 + 16);
}

TEST_F(CurrentSpeed, NoPageMeansZero) {
    fake::Fake().replies.push_back(fake::Sense(5, 0x24, 0x00));
    EXPECT_EQ(GetCurrentReadSpeed(drive), 0u);
    fake::Fake().replies.push_back(fake::Data({0, 6, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(GetCurrentReadSpeed(drive), 0u);
    Serve(1411, 200);  // descriptors no allocation can hold
    EXPECT_EQ(GetCurrentReadSpeed(drive), 0u);
}
