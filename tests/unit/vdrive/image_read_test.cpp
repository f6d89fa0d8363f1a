// Reads of a CUE/BIN image's sectors, which the drive hands out from where
// the image's read-ahead holds them: whatever the fields, the buffer and the
// read-ahead block they fall in, the bytes are the disc's, and a fault that
// alters a sector alters that read's copy only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers.h"
#include "vdrive/config.h"
#include "vdrive/cue.h"

using vdtest::exec;

namespace {

// 100 MODE1 sectors, then 100 of audio after a pregap of 150: more than one
// read-ahead block each.
const char* kDisc = "mode1 100\naudio 100";

struct Image {
    vd::Disc model;   // the disc as built, which the image's files hold
    vd::Drive drive;  // the drive, its disc loaded from the image
};

void load_image(const char* name, const std::vector<std::string>& faults, Image* im) {
    vd::DiscSpec spec;
    std::string error;
    ASSERT_TRUE(vd::spec_parse(kDisc, &spec, &error)) << error;
    ASSERT_TRUE(vd::disc_build(spec, &im->model, &error)) << error;
    const std::string dir = testing::TempDir();
    ASSERT_TRUE(vd::cue_write(im->model, dir, name, &error)) << error;
    vd::drive_config_defaults(&im->drive.config);
    ASSERT_TRUE(vd::cue_load((dir + name + ".cue").c_str(), &im->drive.disc, &error)) << error;
    for (const std::string& f : faults)
        ASSERT_TRUE(vd::drive_option(&im->drive, "fault", f, "", &error)) << error;
    im->drive.has_disc = true;
    vd::drive_reset(&im->drive);
}

std::vector<uint8_t> model_sector(const vd::Disc& d, int32_t lba) {
    std::vector<uint8_t> s(vd::kRawSize);
    vd::SectorKind kind;
    EXPECT_EQ(vd::disc_read(d, lba, s.data(), &kind), vd::ReadResult::Ok) << lba;
    return s;
}

std::vector<uint8_t> read_cmd(vd::Drive* d, uint8_t op, int32_t lba, uint32_t count, uint8_t flags,
                              uint32_t length, std::string* outcome, uint8_t sub = 0) {
    const uint32_t u = static_cast<uint32_t>(lba);
    std::vector<uint8_t> cdb;
    if (op == 0x28)
        cdb = {0x28,
               0,
               static_cast<uint8_t>(u >> 24),
               static_cast<uint8_t>(u >> 16),
               static_cast<uint8_t>(u >> 8),
               static_cast<uint8_t>(u),
               0,
               static_cast<uint8_t>(count >> 8),
               static_cast<uint8_t>(count),
               0};
    else
        cdb = {0xBE,
               0,
               static_cast<uint8_t>(u >> 24),
               static_cast<uint8_t>(u >> 16),
               static_cast<uint8_t>(u >> 8),
               static_cast<uint8_t>(u),
               static_cast<uint8_t>(count >> 16),
               static_cast<uint8_t>(count >> 8),
               static_cast<uint8_t>(count),
               flags,
               sub,
               0};
    vdtest::Reply r = exec(d, cdb, length);
    *outcome = r.outcome();
    return r.data;
}

}  // namespace

TEST(ImageReads, SectorsAsTheImageHoldsThem) {
    struct {
        const char* what;
        uint8_t op, flags;
        int32_t first, end;
        uint32_t from, size;  // the bytes of the raw sector returned
        uint32_t extra;       // zero bytes after them (C2 pointers of a clean read)
    } cases[] = {
        {"READ CD, whole sectors", 0xBE, 0xF8, 0, 350, 0, vd::kRawSize, 0},
        {"READ CD, user data", 0xBE, 0x10, 0, 100, 16, vd::kUserSize, 0},
        {"READ CD, header and user data", 0xBE, 0x30, 0, 100, 12, 4 + vd::kUserSize, 0},
        {"READ(10)", 0x28, 0, 0, 100, 16, vd::kUserSize, 0},
        {"READ CD, audio with C2 pointers", 0xBE, 0xF8 | 0x02, 250, 350, 0, vd::kRawSize, 294},
        {"READ CD, audio with the block error byte", 0xBE, 0xF8 | 0x04, 250, 350, 0, vd::kRawSize,
         296},
    };
    Image im;
    load_image("image_reads", {}, &im);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t per = c.size + c.extra;
        // 27 sectors at a time (63504 bytes of audio, a ripper's read), into a
        // buffer of just that size: the reads straddle the read-ahead blocks
        for (int32_t lba = c.first; lba < c.end; lba += 27) {
            const uint32_t count = static_cast<uint32_t>(c.end - lba < 27 ? c.end - lba : 27);
            std::string o;
            const auto got = read_cmd(&im.drive, c.op, lba, count, c.flags, count * per, &o);
            ASSERT_EQ(o, "GOOD") << "LBA " << lba;
            ASSERT_EQ(got.size(), count * per) << "LBA " << lba;
            for (uint32_t i = 0; i < count; ++i) {
                const auto model = model_sector(im.model, lba + static_cast<int32_t>(i));
                std::vector<uint8_t> want(model.begin() + c.from, model.begin() + c.from + c.size);
                want.resize(per, 0);
                const std::vector<uint8_t> sector(got.begin() + i * per,
                                                  got.begin() + (i + 1) * per);
                ASSERT_EQ(sector, want) << "LBA " << lba + static_cast<int32_t>(i);
            }
        }
    }
    vd::disc_close(&im.drive.disc);
}

TEST(ImageReads, AlteringFaultsLeaveTheImageAlone) {
    struct {
        const char* fault;
        int32_t first;  // four sectors from here, the middle two faulty
        uint8_t flags;
        uint32_t extra;     // bytes after the 2352
        int altered_reads;  // reads of a faulty sector that come back altered
        int32_t only_byte;  // the one byte altered, or -1: bytes of its own choice
    } cases[] = {
        {"lba=255-256 flaky=1 c2=yes", 254, 0xF8 | 0x02, 294, 1, -1},
        {"lba=255-256 flaky=2", 254, 0xF8, 0, 2, -1},
        {"lba=5-6 flaky=1", 4, 0xF8 | 0x04, 296, 1, -1},
        // the EDC byte is wrong on every read, never put right by a second one
        {"lba=5-6 edc=bad", 4, 0xF8, 0, 3, 2064},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        Image im;
        load_image("image_faults", {c.fault}, &im);
        // Reads of the Q frames alone deliver no sector data: they leave
        // the altered reads to the reads that follow.
        for (int read = 0; read < 2; ++read) {
            std::string o;
            ASSERT_EQ(read_cmd(&im.drive, 0xBE, c.first, 4, 0, 4 * 16, &o, 2).size(), 4u * 16);
            ASSERT_EQ(o, "GOOD");
        }
        const uint32_t per = vd::kRawSize + c.extra;
        for (int read = 0; read < 3; ++read) {
            std::string o;
            const auto got = read_cmd(&im.drive, 0xBE, c.first, 4, c.flags, 4 * per, &o);
            ASSERT_EQ(o, "GOOD");
            ASSERT_EQ(got.size(), 4 * per);
            for (int32_t i = 0; i < 4; ++i) {
                const int32_t lba = c.first + i;
                const auto model = model_sector(im.model, lba);
                std::vector<uint32_t> diff;
                for (uint32_t b = 0; b < vd::kRawSize; ++b)
                    if (got[static_cast<size_t>(i) * per + b] != model[b]) diff.push_back(b);
                const bool altered = (i == 1 || i == 2) && read < c.altered_reads;
                if (!altered) EXPECT_TRUE(diff.empty()) << "LBA " << lba << " read " << read;
                else if (c.only_byte >= 0)
                    EXPECT_EQ(diff, std::vector<uint32_t>{static_cast<uint32_t>(c.only_byte)})
                        << "LBA " << lba << " read " << read;
                else EXPECT_FALSE(diff.empty()) << "LBA " << lba << " read " << read;
            }
        }
        vd::disc_close(&im.drive.disc);
    }
}
