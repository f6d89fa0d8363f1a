// The rescue of a failed chunk against the drive model: every sector read on
// its own once, the ones that read kept as the disc holds them, only those
// that stay unreadable filled (zeros, or blank raw sectors that the model
// takes for its own kind), with plain and secure reads.
#include "disc/sector_rescue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/scsi.h"
#include "disc/sectors.h"
#include "disc/secure_read.h"
#include "disc/toc.h"
#include "tests/unit/support/model_drive.h"
#include "vdrive/config.h"
#include "vdrive/disc.h"
#include "vdrive/sector.h"

namespace {

using support::ModelDrive;
using Rescue = ::testing::Test;

constexpr uint8_t kReadCd = 0xBE;

// The rip's read as the rescue sees it: plain or secure, audio or raw data.
class Reads final : public ChunkReads {
public:
    Reads(SectorReader& reader, bool audio, bool secure)
        : reader_(reader), secure_(reader), audio_(audio), useSecure_(secure) {}
    bool Read(uint32_t lba, uint32_t count) override {
        if (useSecure_) return secure_.ReadSectors(audio_, RAW_SECTOR_SIZE, lba, count);
        return audio_ ? reader_.ReadAudioChunk(lba, count) : reader_.ReadRawDataChunk(lba, count);
    }
    const uint8_t* Data() const override { return reader_.Data(); }

private:
    SectorReader& reader_;
    SecureReader secure_;
    bool audio_, useSecure_;
};

std::vector<uint8_t> DiscSector(ModelDrive& drive, uint32_t lba) {
    std::vector<uint8_t> s(vd::kRawSize);
    vd::SectorKind kind;
    EXPECT_EQ(vd::disc_read(drive.disc(), static_cast<int32_t>(lba), s.data(), &kind),
              vd::ReadResult::Ok);
    return s;
}

TEST_F(Rescue, OnlyWhatStaysUnreadableIsFilled) {
    // The chunk is LBA 27-53 of the track.
    struct Pattern {
        const char* name;
        const char* fault;  // null: every single read works (a passing fault)
        uint32_t first, last;
    } patterns[] = {
        {"a passing fault", nullptr, 0, 0},
        {"one sector", "lba=40", 40, 40},
        {"four sectors mid-chunk", "lba=38-41", 38, 41},
        {"the whole chunk", "lba=27-53", 27, 53},
        {"the chunk's first sector", "lba=27", 27, 27},
        {"the chunk's last sector", "lba=53", 53, 53},
    };
    struct Kind {
        const char* disc;
        bool audio;
        bool secure;
        SectorFill fill;
    } kinds[] = {
        {"audio 100", true, false, SectorFill::Zeros},
        {"audio 100", true, true, SectorFill::Zeros},
        {"mode1 100", false, false, SectorFill::BlankMode1},
        {"form1 100", false, false, SectorFill::BlankMode2},
        {"mode1 100", false, true, SectorFill::BlankMode1},
    };
    for (const Kind& k : kinds) {
        for (const Pattern& p : patterns) {
            SCOPED_TRACE(testing::Message() << k.disc << (k.secure ? " secure, " : ", ") << p.name);
            ModelDrive drive(k.disc);
            drive.Attach();
            if (p.fault) {
                std::string error;
                vd::FaultRule rule;
                ASSERT_TRUE(vd::parse_fault(p.fault, &rule, &error)) << error;
                drive.config().faults.push_back(rule);
            }
            Reads reads(drive.reader(), k.audio, k.secure);
            auto rescue = std::make_unique<ChunkRescue>();
            const size_t before = drive.cdbs().size();
            const uint32_t bad = rescue->Rescue(reads, 27, 27, RAW_SECTOR_SIZE);
            const uint32_t want = p.fault ? p.last - p.first + 1 : 0;
            EXPECT_EQ(bad, want);
            EXPECT_EQ(rescue->Unreadable(), want);
            if (want) {
                EXPECT_EQ(rescue->FirstUnreadable(), p.first);
                EXPECT_EQ(rescue->LastUnreadable(), p.last);
            }
            if (!k.secure) {
                // Each sector once, in order, on its own.
                std::vector<uint32_t> lbas;
                const auto cdbs = drive.cdbs();
                for (size_t i = before; i < cdbs.size(); ++i) {
                    if (cdbs[i][0] != kReadCd) continue;
                    EXPECT_EQ(cdbs[i][8], 1) << i;
                    lbas.push_back(static_cast<uint32_t>(cdbs[i][4] << 8 | cdbs[i][5]));
                }
                std::vector<uint32_t> every;
                for (uint32_t lba = 27; lba < 54; ++lba) every.push_back(lba);
                EXPECT_EQ(lbas, every);
            }
            rescue->Fill(FillFor(k.audio                            ? TRACK_AUDIO
                                 : k.fill == SectorFill::BlankMode1 ? TRACK_MODE1_2352
                                                                    : TRACK_MODE2_2352,
                                 RAW_SECTOR_SIZE));
            for (uint32_t i = 0; i < 27; ++i) {
                const uint32_t lba = 27 + i;
                const bool unreadable = p.fault && lba >= p.first && lba <= p.last;
                EXPECT_EQ(rescue->Failed(i), unreadable) << lba;
                std::vector<uint8_t> got(rescue->Data() + i * RAW_SECTOR_SIZE,
                                         rescue->Data() + (i + 1) * RAW_SECTOR_SIZE);
                if (!unreadable) {
                    EXPECT_TRUE(got == DiscSector(drive, lba)) << lba;
                } else if (k.audio) {
                    EXPECT_TRUE(got == std::vector<uint8_t>(RAW_SECTOR_SIZE, 0)) << lba;
                } else {
                    // What the drive model makes of zero user data at that
                    // address: sync, header, EDC and parity of its own kind.
                    std::vector<uint8_t> blank(vd::kRawSize, 0);
                    vd::sector_finish(blank.data(), static_cast<int32_t>(lba),
                                      k.fill == SectorFill::BlankMode1
                                          ? vd::SectorKind::Mode1
                                          : vd::SectorKind::Mode2Form1);
                    EXPECT_TRUE(got == blank) << lba;
                }
            }
        }
    }
}

TEST(SectorFillOf, TrackTypeAndSectorSize) {
    EXPECT_EQ(FillFor(TRACK_AUDIO, RAW_SECTOR_SIZE), SectorFill::Zeros);
    EXPECT_EQ(FillFor(TRACK_MODE1_2048, USER_SECTOR_SIZE), SectorFill::Zeros);
    EXPECT_EQ(FillFor(TRACK_MODE1_2048, RAW_SECTOR_SIZE), SectorFill::BlankMode1);
    EXPECT_EQ(FillFor(TRACK_MODE1_2352, RAW_SECTOR_SIZE), SectorFill::BlankMode1);
    EXPECT_EQ(FillFor(TRACK_MODE2_2352, RAW_SECTOR_SIZE), SectorFill::BlankMode2);
    EXPECT_EQ(FillFor(TRACK_CDI_2352, RAW_SECTOR_SIZE), SectorFill::BlankMode2);
    // 2048-byte user data fills with zeros whatever the track is.
    uint8_t user[USER_SECTOR_SIZE];
    std::memset(user, 0xEE, sizeof user);
    FillSector(SectorFill::BlankMode1, 5, USER_SECTOR_SIZE, user);
    EXPECT_EQ(std::vector<uint8_t>(user, user + sizeof user),
              std::vector<uint8_t>(USER_SECTOR_SIZE, 0));
}

}  // namespace
