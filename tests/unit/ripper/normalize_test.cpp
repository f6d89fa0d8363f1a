/*
 * Checks that NormalizeWave scales a 16-bit stereo WAV file in place until its peak reaches 32767.
 * Except for the missing-file case, the tests build a file image in memory, write it to a path
 * that holds the process id, run the pass and read the file back. They compare samples or, where
 * nothing may change, the whole contents.
 */
#include "ripper/normalize.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/unit/support/capture.h"

namespace {

// Writes a 44-byte little-endian header, then the samples. fmtSize changes the stated chunk size
// but adds no bytes, so the data size stays at offset 40 and the samples start at 44.
std::string wav(const std::vector<int16_t>& samples, uint16_t channels = 2, uint16_t bits = 16,
                uint32_t fmtSize = 16) {
    auto u32 = [](uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
    std::string h = "RIFF" + u32(36 + bytes) + "WAVE" + "fmt " + u32(fmtSize) + u16(1) +
                    u16(channels) + u32(44100) + u32(176400) + u16(4) + u16(bits) + "data" +
                    u32(bytes);
    for (int16_t s : samples) h += u16(static_cast<uint16_t>(s));
    return h;
}

// Needs at least the 44 header bytes, as the unsigned subtraction would wrap for a shorter file.
std::vector<int16_t> samples_of(const std::string& file) {
    std::vector<int16_t> out((file.size() - 44) / 2);
    std::memcpy(out.data(), file.data() + 44, out.size() * 2);
    return out;
}

class NormalizeTest : public ::testing::Test {
protected:
    std::string path = "/tmp/normalize_test_" + std::to_string(getpid()) + ".wav";
    void TearDown() override { unlink(path.c_str()); }
    // The temporary stream is closed at the end of the statement, so the bytes are written out
    // before NormalizeWave opens the file.
    void put(const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
    std::string get() {
        std::ifstream f(path, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};

}  // namespace

// The gain is 32767 / peak. A peak of 16384 gives about 1.99994, so 1 becomes 2; a peak of -32768
// gives just under 1, so 32767 becomes 32766.
TEST_F(NormalizeTest, ScalesToFullScaleWithExtendedPrecision) {
    struct Case {
        std::vector<int16_t> in, out;
    } cases[] = {
        {{16384, -16384, 1, 0}, {32767, -32767, 2, 0}},
        {{16384, 8192}, {32767, 16384}},     // exact tie 16383.5 goes to even
        {{1000, 500}, {32767, 16383}},       // double precision would give 16384
        {{-32768, 32767}, {-32767, 32766}},  // a -32768 peak makes it quieter
        {{0, 0, 100, 0, 0, 0}, {0, 0, 32767, 0, 0, 0}},
        {{20000, 0, 0, 0, 32767}, {20000, 0, 0, 0, 32767}},  // gain 1; odd last sample not scaled
    };
    for (const auto& c : cases) {
        put(wav(c.in));
        EXPECT_NE(NormalizeWave(path.c_str()), 0);
        EXPECT_EQ(samples_of(get()), c.out);
    }
}

TEST_F(NormalizeTest, LeavesOtherFilesUntouched) {
    std::string mono = wav({100, 200}, 1);
    std::string eight = wav({100, 200}, 2, 8);
    std::string longfmt = wav({100, 200}, 2, 16, 18);
    std::string raw(2352, '\x10');
    std::string empty = wav({});
    for (const std::string& bytes : {mono, eight, longfmt, raw, empty}) {
        put(bytes);
        StdoutCapture cap;
        EXPECT_EQ(NormalizeWave(path.c_str()), 0);
        EXPECT_EQ(get(), bytes);
    }
}

TEST_F(NormalizeTest, SilenceStaysSilent) {
    std::string silence = wav({0, 0, 0, 0});
    put(silence);
    NormalizeWave(path.c_str());  // the pass runs (infinite gain) but scales nothing
    EXPECT_EQ(get(), silence);
}

TEST_F(NormalizeTest, StaysInsideAFileShorterThanItsHeaderSays) {
    std::string bytes = wav({1000, 500, 250, 125});
    // The size field becomes 0x1000 though just 8 bytes of samples follow. The last of them must
    // still be scaled: 125 * 32.767 = 4095.875, rounded to 4096.
    bytes[40] = '\x00';
    bytes[41] = '\x10';  // claims 4096 bytes of data
    put(bytes);
    EXPECT_NE(NormalizeWave(path.c_str()), 0);
    std::string after = get();
    EXPECT_EQ(after.size(), bytes.size());
    EXPECT_EQ(samples_of(after), (std::vector<int16_t>{32767, 16383, 8192, 4096}));
}

TEST_F(NormalizeTest, MissingFileIsReported) {
    StdoutCapture cap;
    EXPECT_EQ(NormalizeWave("/tmp/no/such.wav"), 0);
    EXPECT_EQ(cap.text().rfind("Error: Can't open \"/tmp/no/such.wav\" for mapping", 0), 0u);
}
