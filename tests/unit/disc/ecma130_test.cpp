// The ECMA-130 encoder against the virtual drive's sectors: the EDC and the
// parity of filled sectors of both modes, and the blank sectors the rip
// writes for unreadable ones.
#include "disc/ecma130.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vdrive/sector.h"

namespace {

std::vector<uint8_t> Finished(int32_t lba, vd::SectorKind kind, bool patterned) {
    std::vector<uint8_t> s(vd::kRawSize, 0);
    const uint32_t at = vd::user_data_offset(kind);
    if (patterned) vd::pattern_data(lba, s.data() + at, vd::user_data_size(kind));
    vd::sector_finish(s.data(), lba, kind);
    return s;
}

const int32_t kLbas[] = {0, 1, 74, 4499, 16, 222221, 359849};

TEST(Ecma130, EdcAndParityOfFilledSectors) {
    for (int32_t lba : kLbas) {
        SCOPED_TRACE(lba);
        // Mode 1: EDC over sync to user data's end, parity with the header.
        std::vector<uint8_t> m1 = Finished(lba, vd::SectorKind::Mode1, true);
        uint32_t edc = 0;
        std::memcpy(&edc, m1.data() + 2064, 4);  // little-endian hosts only
        EXPECT_EQ(EcmaEdc(m1.data(), 2064), edc);
        std::vector<uint8_t> mine = m1;
        std::memset(mine.data() + 2076, 0xA5, vd::kRawSize - 2076);
        EcmaParity(mine.data());
        EXPECT_EQ(mine, m1);

        // Mode 2 form 1: EDC from the subheader, parity of a zeroed header.
        std::vector<uint8_t> f1 = Finished(lba, vd::SectorKind::Mode2Form1, true);
        std::memcpy(&edc, f1.data() + 2072, 4);
        EXPECT_EQ(EcmaEdc(f1.data() + 16, 2056), edc);
        mine = f1;
        std::memset(mine.data() + 12, 0, 4);
        std::memset(mine.data() + 2076, 0x5A, vd::kRawSize - 2076);
        EcmaParity(mine.data());
        std::memcpy(mine.data() + 12, f1.data() + 12, 4);
        EXPECT_EQ(mine, f1);
    }
}

TEST(Ecma130, BlankSectorsAreTheDrivesOwnWithZeroUserData) {
    struct Case {
        uint8_t mode;
        vd::SectorKind kind;
    } cases[] = {{1, vd::SectorKind::Mode1}, {2, vd::SectorKind::Mode2Form1}};
    for (const Case& c : cases) {
        for (int32_t lba : kLbas) {
            SCOPED_TRACE(testing::Message() << "mode " << int{c.mode} << " lba " << lba);
            std::vector<uint8_t> blank(vd::kRawSize, 0xEE);
            BlankRawSector(blank.data(), static_cast<uint32_t>(lba), c.mode);
            EXPECT_EQ(blank, Finished(lba, c.kind, false));
            EXPECT_EQ(vd::sector_kind_of(blank.data(), vd::SectorKind::Audio), c.kind);
        }
    }
}

}  // namespace
