// The running checksums: the published test vectors, the same digests
// whatever the pieces, and a file read back equal to its bytes streamed.
#include "ripper/tracksums.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Feeds the data in steps of `piece`, the last one cut to what is left. Empty data makes no
// SumsAdd call at all, so SumsFinish must give the empty digests straight after SumsStart.
SumsText sums_of(const std::string& data, size_t piece) {
    TrackSums s;
    SumsStart(&s);
    for (size_t at = 0; at < data.size(); at += piece) {
        const size_t n = data.size() - at < piece ? data.size() - at : piece;
        SumsAdd(&s, data.data() + at, static_cast<uint32_t>(n));
    }
    SumsText t;
    SumsFinish(&s, &t);
    return t;
}

TEST(TrackSumsTest, KnownDigests) {
    struct Case {
        std::string data;
        const char *crc, *md5, *sha1;
    } cases[] = {
        {"", "00000000", "d41d8cd98f00b204e9800998ecf8427e",
         "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "352441c2", "900150983cd24fb0d6963f7d28e17f72",
         "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"123456789", "cbf43926", "25f9e794323b453885f5181f1b624d0b",
         "f7c3bc1d808e04732adf679965ccc34ca7ae3441"},
        {std::string(1000000, 'a'), "dc25bfbc", "7707d6ae4e027c70eea2a935c2296f21",
         "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Case& c : cases) {
        // MD5 and SHA-1 work on 64-byte blocks: 63 leaves a part block to carry between calls, 64
        // fits exactly, 65536 brings many blocks at once. A million bytes by 63 makes 15873 full
        // pieces and one last byte.
        for (size_t piece : {size_t{1}, size_t{63}, size_t{64}, size_t{65536}}) {
            if (c.data.size() > 1000 && piece == 1) continue;  // a million calls add nothing
            SCOPED_TRACE(testing::Message() << c.data.size() << " bytes in pieces of " << piece);
            const SumsText t = sums_of(c.data, piece);
            EXPECT_STREQ(t.crc, c.crc);
            EXPECT_STREQ(t.md5, c.md5);
            EXPECT_STREQ(t.sha1, c.sha1);
        }
    }
}

TEST(TrackSumsTest, FileReadBackEqualsTheStream) {
    std::string data;
    // i * 31 alone would repeat every 256 bytes; the added i >> 8 shifts each such row, so
    // neighbouring rows differ.
    for (int i = 0; i < 200000; ++i) data += static_cast<char>(i * 31 + (i >> 8));
    const char* path = "tracksums_test.bin";
    FILE* f = std::fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
    std::fclose(f);
    SumsText fromFile;
    uint64_t bytes = 0;
    ASSERT_TRUE(SumsOfFile(path, &fromFile, &bytes));
    std::remove(path);
    // 2352 does not divide 200000: 85 full pieces, then 80 bytes.
    const SumsText streamed = sums_of(data, 2352);
    EXPECT_EQ(bytes, data.size());
    EXPECT_STREQ(fromFile.crc, streamed.crc);
    EXPECT_STREQ(fromFile.md5, streamed.md5);
    EXPECT_STREQ(fromFile.sha1, streamed.sha1);
    EXPECT_FALSE(SumsOfFile("tracksums_test.missing", &fromFile, &bytes));
}

TEST(TrackSumsTest, TailCrcFromTheWhole) {
    std::string data;
    for (int i = 0; i < 100000; ++i) data += static_cast<char>(i * 7 + (i >> 5));
    // Head 0 makes the tail the whole data; head data.size() leaves an empty tail, whose CRC must
    // equal `start`. 44 is the length of a WAV header.
    for (size_t head : {size_t{0}, size_t{44}, size_t{2352}, data.size()}) {
        const uint32_t start = Crc32Add(0, nullptr, 0);
        const uint32_t whole = Crc32Add(start, data.data(), static_cast<uint32_t>(data.size()));
        const uint32_t front = Crc32Add(start, data.data(), static_cast<uint32_t>(head));
        // The expected value is computed from the tail's own bytes, while Crc32Tail gets only the
        // two CRCs and the tail's length.
        const uint32_t tail =
            Crc32Add(start, data.data() + head, static_cast<uint32_t>(data.size() - head));
        EXPECT_EQ(Crc32Tail(whole, front, data.size() - head), tail) << head;
    }
}

}  // namespace
