// Sectors that read wrong: flaky sectors (altered bytes with GOOD status, with
// or without C2 error pointers at them), C2 pointers as the READ CD error
// field returns them, and a wrong EDC.
#include <gtest/gtest.h>

#include <cstring>

#include "helpers.h"
#include "vdrive/config.h"
#include "vdrive/sector.h"

using vdtest::read_cd;

namespace {

// Builds virtual drives with fault rules, reads the same sectors several times through READ CD and
// compares the result with known bytes. Audio tests take those bytes from the pattern generator,
// the data test from a second drive that has no fault. How often a sector still reads altered
// carries over from one command to the next, so each fault case gets a drive of its own and the
// order of its reads matters. The last test checks the parsing of fault lines alone, without a
// drive.
constexpr uint8_t kAudioC2 = 0xF8 | 0x02;     // error field 01b: 294 bytes of C2 pointers
constexpr uint8_t kAudioBlock = 0xF8 | 0x04;  // 10b: the pointers, block error byte, pad

// Options are applied in the order given and the reset follows the last of them. A refused option
// is reported with EXPECT, since ASSERT cannot be used in a function that returns a value, so the
// test goes on with the drive it has.
std::unique_ptr<vd::Drive> drive_with(const char* description,
                                      std::vector<std::pair<std::string, std::string>> options) {
    auto d = support::MakeDrive(description);
    std::string error;
    for (const auto& o : options)
        EXPECT_TRUE(vd::drive_option(d.get(), o.first, o.second, "", &error)) << error;
    vd::drive_reset(d.get());
    return d;
}

std::vector<uint8_t> model_audio(int32_t lba) {
    std::vector<uint8_t> v(vd::kRawSize);
    vd::pattern_audio(lba, v.data());
    return v;
}

// The byte offsets of the 2352 where `a` and `b` differ.
std::vector<uint32_t> differing(const uint8_t* a, const uint8_t* b) {
    std::vector<uint32_t> out;
    // Offsets come out in ascending order, as they do from flagged(), so the two lists can be
    // compared directly.
    for (uint32_t i = 0; i < vd::kRawSize; ++i)
        if (a[i] != b[i]) out.push_back(i);
    return out;
}

// The bytes whose C2 bit is set, most significant bit first.
std::vector<uint32_t> flagged(const uint8_t* bits) {
    std::vector<uint32_t> out;
    // One bit stands for one byte, so 2352 bytes take 294 bytes of pointers. Byte 10, for example,
    // is bit 0x20 of bits[1].
    for (uint32_t i = 0; i < vd::kRawSize; ++i)
        if (bits[i / 8] & (0x80 >> (i % 8))) out.push_back(i);
    return out;
}

TEST(FlakySectors, AlteredReadsThenTheDiscsBytes) {
    struct {
        const char* fault;
        uint8_t flags;
        bool flags_set;  // the C2 bits point at the altered bytes
        uint32_t extra;  // bytes after the 2352
    } cases[] = {
        {"lba=5-6 flaky=2 c2=yes", kAudioC2, true, 294},
        {"lba=5-6 flaky=2 c2=yes", kAudioBlock, true, 296},
        {"lba=5-6 flaky=2 c2=no", kAudioC2, false, 294},
        {"lba=5-6 flaky=2", 0xF8, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " flags " + std::to_string(c.flags));
        auto d = drive_with("audio 20", {{"fault", c.fault}});
        // With C2 pointers a sector takes 2352 + 294 = 2646 bytes, so the error field follows its
        // own sector and the next sector starts after it.
        const uint32_t size = vd::kRawSize + c.extra;
        std::string o;
        // sectors 4-7 in one read, twice: 5 and 6 are altered both times, and
        // differently; then all of them read as on the disc
        std::vector<std::vector<uint8_t>> reads;
        // All three reads must go to the same drive: with flaky=2, reads 0 and 1 use up the
        // altered ones and read 2 gets the disc's bytes.
        for (int i = 0; i < 3; ++i) {
            reads.push_back(read_cd(d.get(), 4, 4, 1, c.flags, &o));
            ASSERT_EQ(o, "GOOD");
            ASSERT_EQ(reads.back().size(), 4 * size);
        }
        for (int32_t lba = 4; lba < 8; ++lba) {
            const auto model = model_audio(lba);
            // Sectors 4 and 7 border the faulty range and must match in every read, which catches
            // a rule that reaches one sector too far.
            const bool flaky = lba == 5 || lba == 6;
            for (int i = 0; i < 3; ++i) {
                const uint8_t* sector = reads[i].data() + (lba - 4) * size;
                const auto diff = differing(sector, model.data());
                const bool altered = flaky && i < 2;
                EXPECT_EQ(diff.empty(), !altered) << "lba " << lba << " read " << i;
                if (c.extra) {
                    const uint8_t* bits = sector + vd::kRawSize;
                    // When c2=no the sector is altered but its pointers must stay clear, so the
                    // error goes unreported. A clean read expects an empty list too.
                    EXPECT_EQ(flagged(bits),
                              altered && c.flags_set ? diff : std::vector<uint32_t>{})
                        << "lba " << lba << " read " << i;
                    if (c.extra == 296) {
                        uint8_t any = 0;
                        for (uint32_t b = 0; b < 294; ++b)
                            any = static_cast<uint8_t>(any | bits[b]);
                        EXPECT_EQ(bits[294], any) << "block error byte: the OR of the pointers";
                        EXPECT_EQ(bits[295], 0) << "pad byte";
                    }
                }
            }
            if (flaky) {
                const uint8_t* first = reads[0].data() + (lba - 4) * size;
                const uint8_t* second = reads[1].data() + (lba - 4) * size;
                // Differing bytes let a caller notice the error by comparing two reads, even where
                // no C2 pointer shows it.
                EXPECT_FALSE(differing(first, second).empty()) << "two altered reads agree";
            }
        }
    }
}

TEST(FlakySectors, C2FieldNeedsTheCapability) {
    auto d = drive_with("audio 20", {{"c2", "no"}});
    // Both forms of the error field must be refused with no data returned. The plain 0xF8 read
    // below then shows that the C2 bits alone cause the refusal.
    for (uint8_t flags : {kAudioC2, kAudioBlock}) {
        std::string o;
        EXPECT_TRUE(read_cd(d.get(), 0, 1, 1, flags, &o).empty());
        EXPECT_EQ(o, "05/24/00");
    }
    std::string o;
    EXPECT_EQ(read_cd(d.get(), 0, 1, 1, 0xF8, &o).size(), vd::kRawSize);
    EXPECT_EQ(o, "GOOD");
}

TEST(FlakySectors, DataSectorsLoseTheirEdc) {
    struct {
        const char* fault;
        int reads_bad;  // of three reads, the first ones whose EDC fails
        bool user_data_altered;
    } cases[] = {
        {"lba=3 edc=bad", 3, false},
        {"lba=3 flaky=1", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        auto clean = support::MakeDrive("mode1 10");
        auto d = drive_with("mode1 10", {{"fault", c.fault}});
        std::string o;
        const auto model = read_cd(clean.get(), 3, 1, 0, 0xF8, &o);
        ASSERT_EQ(model.size(), vd::kRawSize);
        for (int i = 0; i < 3; ++i) {
            // Reads LBA 2 to 4, so the faulty LBA 3 is s == 1 with a good neighbour on either
            // side.
            const auto raw = read_cd(d.get(), 2, 3, 0, 0xF8, &o);
            ASSERT_EQ(o, "GOOD");
            ASSERT_EQ(raw.size(), 3 * vd::kRawSize);
            for (uint32_t s = 0; s < 3; ++s) {
                const uint8_t* sector = raw.data() + s * vd::kRawSize;
                uint32_t stored;
                // The EDC of a MODE1 sector follows 12 bytes of sync, 4 of header and 2048 of user
                // data, and covers those 2064 bytes.
                std::memcpy(&stored, sector + 2064, 4);
                const bool fits = vd::edc_compute(sector, 2064) == stored;
                // With reads_bad 3 the second condition never holds for i below 3, so the EDC
                // fails every time. With 1, only read 0 fails.
                EXPECT_EQ(fits, s != 1 || i >= c.reads_bad) << "sector " << s << " read " << i;
            }
            const uint8_t* hit = raw.data() + vd::kRawSize;
            EXPECT_EQ(std::memcmp(hit, model.data(), 12), 0) << "the sync stays";
            // Tells the two faults apart: edc=bad leaves the user data as it was, while flaky
            // changes it for as long as the sector reads altered.
            EXPECT_EQ(std::memcmp(hit + 16, model.data() + 16, 2048) != 0,
                      c.user_data_altered && i < c.reads_bad);
        }
    }
}

TEST(FlakySectors, FaultLines) {
    struct {
        const char* line;
        bool ok;
    } cases[] = {
        {"lba=10-12 flaky=3 c2=yes", true},
        {"lba=10 flaky=1 c2=no", true},
        {"lba=10 edc=bad", true},
        {"flaky=2", false},  // no sectors named
        {"edc=bad", false},
        {"lba=10 flaky=0", false},  // never altered
        {"lba=10 c2=yes", false},   // pointers without a flaky read
        {"lba=10 flaky=2 c2=maybe", false},
        {"lba=10 edc=good", false},
    };
    for (const auto& c : cases) {
        // A fresh rule and error for each line keep one parse from influencing the next.
        vd::FaultRule rule;
        std::string error;
        EXPECT_EQ(vd::parse_fault(c.line, &rule, &error), c.ok) << c.line << ": " << error;
    }
    vd::FaultRule rule;
    std::string error;
    ASSERT_TRUE(vd::parse_fault("lba=10-12 flaky=3 c2=yes", &rule, &error));
    EXPECT_EQ(rule.action, vd::FaultAction::Flaky);
    EXPECT_EQ(rule.flaky, 3u);
    EXPECT_TRUE(rule.flaky_c2);
    // Both ends of the range belong to it, so 10-12 names three sectors.
    EXPECT_EQ(rule.lba_first, 10);
    EXPECT_EQ(rule.lba_last, 12);
}

}  // namespace
