/*
 * Runs the APE codec from the range coder up to whole files: made-up 16-bit stereo signals are
 * encoded, decoded and compared byte for byte. The signal generators depend only on the block
 * count asked, where a block is one left and one right sample in four bytes, so a failing case can
 * be repeated exactly. The file cases share a fixture that owns a scratch directory and an encode
 * helper. The damage cases patch header fields or frame bytes of a good file and check the
 * reported status and that no WAV is left.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "apecodec/compress_api.h"
#include "apecodec/decoder.h"
#include "apecodec/encoder.h"
#include "apecodec/format.h"
#include "apecodec/frame.h"
#include "apecodec/rangecoder.h"
#include "conlib/wav.h"

#ifdef _WIN32
#include <process.h>
// The fixture puts the process id into its directory name; Windows spells the call with an
// underscore.
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

// The kernels the cases code with (test_main.cpp's --avoid-avx2 takes the
// 128-bit ones).
ape::Kernels g_kernels = ape::Kernels::Widest;

namespace {

// M_PI is not part of standard C++, so nothing here relies on it.
constexpr double kPi = 3.14159265358979323846;

// The order matters: HigherLevelsCompressMusicBetter expects each entry to give a smaller file
// than the one before it.
const int32_t kLevels[] = {APE_LEVEL_FAST, APE_LEVEL_NORMAL, APE_LEVEL_HIGH, APE_LEVEL_EXTRA_HIGH,
                           APE_LEVEL_INSANE};

// A xorshift generator: the same seed gives the same sequence on every platform. The seed must not
// be 0, because shifts and XORs of 0 stay 0 for good. From s = 1 the first value is 270369.
struct Rng {
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

using Pcm = std::vector<uint8_t>;

// Appends one block: left, then right, each low byte first. Values outside 16 bits saturate, as a
// plain cast would wrap them to the opposite sign: 40000 becomes 32767 and is stored as FF 7F.
void put_sample(Pcm* pcm, int32_t l, int32_t r) {
    auto clamp = [](int32_t v) { return v > 32767 ? 32767 : (v < -32768 ? -32768 : v); };
    for (int32_t v : {clamp(l), clamp(r)}) {
        pcm->push_back(static_cast<uint8_t>(v));
        pcm->push_back(static_cast<uint8_t>(v >> 8));
    }
}

// Test signals, `blocks` samples of both channels each.
Pcm silence(uint32_t blocks) { return Pcm(size_t{blocks} * 4, 0); }

// One 32-bit draw serves a whole block: the low half is the left sample, the high half the right
// one, so the channels have next to nothing in common to predict from.
Pcm noise(uint32_t blocks) {
    Pcm p;
    Rng rng{0x1234567};
    for (uint32_t i = 0; i < blocks; ++i) {
        const uint32_t v = rng.next();
        put_sample(&p, static_cast<int16_t>(v), static_cast<int16_t>(v >> 16));
    }
    // The extremes of the range.
    if (blocks > 4) {
        // Block 0 becomes -32768 left and 32767 right, block 1 the reverse. The difference between
        // the channels is then -65535 and 65535, which does not fit 16 bits, so the codec must
        // carry it in a wider type.
        p[0] = 0x00, p[1] = 0x80, p[2] = 0xFF, p[3] = 0x7F;
        p[4] = 0xFF, p[5] = 0x7F, p[6] = 0x00, p[7] = 0x80;
    }
    return p;
}

// A full-scale 440 Hz tone, the right channel one radian ahead of the left: closely related
// channels that are still not equal.
Pcm sine(uint32_t blocks) {
    Pcm p;
    for (uint32_t i = 0; i < blocks; ++i) {
        const double t = i / 44100.0;
        put_sample(&p, static_cast<int32_t>(32767 * std::sin(2 * kPi * 440 * t)),
                   static_cast<int32_t>(32767 * std::sin(2 * kPi * 440 * t + 1.0)));
    }
    return p;
}

// Music-like: a few notes with harmonics and decay, some noise, a stereo
// image that moves, a quiet passage and a loud one.
Pcm mix(uint32_t blocks) {
    Pcm p;
    Rng rng{99};
    const double notes[] = {220.0, 277.18, 329.63, 440.0, 554.37};
    for (uint32_t i = 0; i < blocks; ++i) {
        const double t = i / 44100.0;
        // The note changes every 11025 blocks, a quarter second, and the five repeat after 55125.
        // Block 30000 gives 30000 / 11025 = 2, the 329.63 Hz note.
        const double f = notes[(i / 11025) % 5];
        // The decay restarts every 0.25 s, in step with the notes, and falls from 1 to about 0.47.
        const double env = std::exp(-3.0 * std::fmod(t, 0.25));
        double v = 0;
        for (int h = 1; h <= 6; ++h) v += std::sin(2 * kPi * f * h * t) / h;
        // Blocks 60000 to 89999 of every 90000 are the quiet passage, so a signal of 60000 blocks
        // or fewer has none.
        const double loud = (i / 30000) % 3 == 2 ? 0.1 : 0.8;
        // The cast comes before the subtraction: in unsigned arithmetic a draw of 0 minus 1000
        // would wrap to a huge value instead of giving -1.0.
        const double hiss = (static_cast<int32_t>(rng.next() % 2001) - 1000) / 1000.0;
        // Runs between 0.1 and 0.9. The channel gains 2 * (1 - pan) and 2 * pan then add up to 2
        // at any moment, and both are 1 in the middle.
        const double pan = 0.5 + 0.4 * std::sin(2 * kPi * 0.3 * t);
        const double s = loud * (9000 * env * v + 300 * hiss);
        put_sample(&p, static_cast<int32_t>(s * (1 - pan) * 2), static_cast<int32_t>(s * pan * 2));
    }
    return p;
}

// Both channels alike.
Pcm mono(uint32_t blocks) {
    // The left sample's two bytes overwrite the right one's in each block, so the moving image of
    // mix() is left only as a slow change in level.
    Pcm p = mix(blocks);
    for (size_t i = 0; i < p.size(); i += 4) {
        p[i + 2] = p[i];
        p[i + 3] = p[i + 1];
    }
    return p;
}

// Parts follow each other without padding, so a signal can change in the middle of a frame.
Pcm concat(std::initializer_list<Pcm> parts) {
    Pcm all;
    for (const Pcm& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A file that can't be opened comes back empty, just like one with no bytes; a comparison with
// expected content then fails.
Pcm read_file(const fs::path& path) {
    Pcm data;
    FILE* f = fopen(path.string().c_str(), "rb");
    if (!f) return data;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    fclose(f);
    return data;
}

// googletest builds a new fixture for each test, and the directory name holds both the process id
// and the test's name, so tests don't see each other's files.
class ApeFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Other builds and runs of these cases work beside this one.
        dir_ =
            fs::current_path() / ("apecodec_" + std::to_string(getpid()) + "_" +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An earlier run that failed may have left this directory behind, and process ids come
        // round again. Removing a path that doesn't exist is no error.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // After a failure the files stay, so the .ape and .wav in question can be looked at.
        if (!HasFailure()) fs::remove_all(dir_);
    }
    // Only builds the name; nothing is created.
    fs::path path(const std::string& name) { return dir_ / name; }

    // Encodes through the stream interface in the ripper's call sizes.
    void encode(const fs::path& out, const Pcm& pcm, int32_t level, uint32_t blocksPerFrame = 0,
                uint32_t workers = 0) {
        // The ASSERT macros return from this helper alone, which must be void for that. The
        // calling test is marked failed but runs on.
        ape::FileEncoder e(g_kernels);
        ASSERT_EQ(e.start(out.string().c_str(), level, static_cast<int32_t>(pcm.size()),
                          blocksPerFrame, workers),
                  0);
        // 27 CD sectors of 2352 bytes make 63504 bytes or 15876 blocks. That is no multiple of the
        // 4096 and 8192 block frames used here, so calls end inside frames and the encoder has to
        // carry samples over to the next call.
        const size_t call = 27 * 2352;
        for (size_t at = 0; at < pcm.size(); at += call) {
            const size_t n = std::min(call, pcm.size() - at);
            ASSERT_EQ(e.add(pcm.data() + at, static_cast<uint32_t>(n)), 0);
        }
        ASSERT_EQ(e.finish(), 0);
    }

    fs::path dir_;
};

#ifdef QUILLON_FFMPEG
// ffmpeg's samples of the file (CRCs checked: a mismatch fails the decode).
bool ffmpeg_decode(const fs::path& ape, Pcm* out) {
    // The order of the redirections matters: 2>&1 first points the messages at the original
    // standard output, then the samples alone go to the file. The other way round, messages would
    // land among the samples. The output has no header and the same layout as Pcm. The single
    // quotes allow spaces in the path, but not a quote character.
    const std::string cmd = std::string(QUILLON_FFMPEG) +
                            " -nostdin -v error -err_detect crccheck+explode -i '" + ape.string() +
                            "' -f s16le -acodec pcm_s16le - 2>&1 >'" + ape.string() + ".raw'";
    if (std::system(cmd.c_str()) != 0) return false;
    *out = read_file(ape.string() + ".raw");
    return true;
}
#endif

}  // namespace

TEST(RangeCoder, ValuesComeBackAcrossEveryCodePath) {
    // Small values, values past the symbol table (escape), extremes, and
    // runs that drive the pivot above 16 bits and back to 1.
    std::vector<int32_t> values = {
        0, 1, -1, 2, -2, 100, -100, 65535, -65536, 1 << 20, -(1 << 24), INT32_MAX, INT32_MIN + 1,
        0, 0, 0};
    for (int i = 0; i < 300; ++i) values.push_back(i % 2 ? 40000000 : -39999999);
    for (int i = 0; i < 300; ++i) values.push_back(0);
    Rng rng{7};
    // The shift of 0 to 30 bits spreads the values over all magnitudes and keeps their sign; after
    // a shift by 30 only -2 to 1 remain.
    for (int i = 0; i < 5000; ++i)
        values.push_back(static_cast<int32_t>(rng.next()) >> (rng.next() % 31));

    std::vector<uint8_t> bytes;
    ape::RangeEncoder enc(&bytes);
    // Two models take turns on one stream, as their states must stay apart. The decoder starts
    // with fresh models and has to pass through the same states, so one wrong value throws off
    // those after it.
    ape::ValueModel a, b;
    for (size_t i = 0; i < values.size(); ++i) enc.encode_value(values[i], i % 2 ? &a : &b);
    // Must come before the decoder is made: it flushes what the coder still holds, and the decoder
    // keeps to the pointer and size it is given.
    enc.finish();

    ape::RangeDecoder dec(bytes.data(), bytes.size());
    ape::ValueModel c, d;
    for (size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(dec.decode_value(i % 2 ? &c : &d), values[i]) << "value " << i;
    }
    // Correct values alone would not show that the decoder had to read past the last byte to get
    // them.
    EXPECT_FALSE(dec.overrun());
}

TEST(FrameCodec, AFrameTooShortForItsCrcIsCorrupt) {
    // A frame holds at least its CRC word and the coder's first bytes after
    // the skipped ones; anything shorter, an empty frame too, is refused
    // before its bytes are touched.
    struct Case {
        size_t length;
        // Bytes at the front of the frame data to pass over; they count towards length.
        uint32_t skip;
    };
    // {0, 3} skips more than there is: an unsigned length - skip would wrap to a huge size. {12,
    // 3} and {16, 4} look long enough until the skip is taken off, which leaves 9 and 12 bytes.
    const Case cases[] = {{0, 0}, {0, 3}, {6, 0}, {8, 0}, {9, 3}, {12, 3}, {16, 4}};
    const uint8_t bytes[16] = {};
    ape::FrameCodec codec(APE_LEVEL_NORMAL, g_kernels);
    // Room for the 4 blocks each decode call asks for.
    uint8_t pcm[16];
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " bytes, " << c.skip << " skipped");
        // The empty cases pass a null pointer, so a read ahead of the length check would crash
        // instead of going unnoticed.
        EXPECT_EQ(codec.decode(c.length ? bytes : nullptr, c.length, c.skip, 4, pcm),
                  ape::FrameStatus::Corrupt);
    }
}

TEST(FrameCodec, BothKernelsCodeTheSameFrames) {
    // The long filters (256 and more) are where the 256-bit kernels run; on
    // a processor without them the two are the same code.
    const Pcm pcm = concat({mix(4096), noise(4096)});
    const uint32_t blocks = static_cast<uint32_t>(pcm.size() / 4);
    for (int32_t level : {APE_LEVEL_HIGH, APE_LEVEL_EXTRA_HIGH, APE_LEVEL_INSANE}) {
        SCOPED_TRACE(level);
        ape::FrameCodec wide(level, ape::Kernels::Widest);
        ape::FrameCodec narrow(level, ape::Kernels::No256Bit);
        std::vector<uint8_t> a, b;
        wide.encode(pcm.data(), blocks, &a);
        narrow.encode(pcm.data(), blocks, &b);
        EXPECT_TRUE(a == b);
        // And each decodes what the other coded.
        Pcm out(pcm.size());
        // Both codecs have just encoded, so this also needs decode() to start afresh, whatever
        // filter state the encoding left.
        ASSERT_EQ(narrow.decode(a.data(), a.size(), 0, blocks, out.data()), ape::FrameStatus::Ok);
        EXPECT_TRUE(out == pcm);
        ASSERT_EQ(wide.decode(b.data(), b.size(), 0, blocks, out.data()), ape::FrameStatus::Ok);
        EXPECT_TRUE(out == pcm);
    }
}

// The name goes into both the trace and the file names, so it has to differ between signals.
struct Signal {
    const char* name;
    Pcm (*make)(uint32_t);
};

TEST_F(ApeFiles, EveryLevelDecodesToTheExactInput) {
    // Several frames (a short frame length keeps the high levels quick),
    // the last one partial; silence makes whole silent frames, alike
    // channels frames of one channel.
    const uint32_t frame = 8192;
    // This makes 76846 blocks: nine frames of 8192 and a last one of 3118. The first silence
    // covers blocks 8292 to 24675, so the third frame, 16384 to 24575, is silent throughout.
    const Pcm pcm =
        concat({mix(frame + 100), silence(2 * frame), noise(3000), sine(frame),
                mono(frame + frame / 2), mix(5 * frame / 2), silence(17), noise(frame + 1)});
    for (int32_t level : kLevels) {
        SCOPED_TRACE(level);
        const fs::path ape = path("l" + std::to_string(level) + ".ape");
        const fs::path wav = path("l" + std::to_string(level) + ".wav");
        encode(ape, pcm, level, frame);

        const ape::DecodeReport r = ape::decode_file(ape.string().c_str(), wav.string().c_str(),
                                                     nullptr, nullptr, g_kernels);
        ASSERT_EQ(r.status, ape::DecodeStatus::Ok);
        // The whole file is compared, so a wrong size field in the WAV header or stray bytes after
        // the samples fail too.
        const WavHeader header = MakeWavHeader(static_cast<uint32_t>(pcm.size()));
        Pcm expected(header.bytes, header.bytes + WAV_HEADER_SIZE);
        expected.insert(expected.end(), pcm.begin(), pcm.end());
        EXPECT_TRUE(read_file(wav) == expected);

#ifdef QUILLON_FFMPEG
        // A mistake that the encoder and decoder here share would cancel out in the check above; a
        // decoder written independently shows it.
        Pcm decoded;
        ASSERT_TRUE(ffmpeg_decode(ape, &decoded)) << "ffmpeg refused " << ape;
        ASSERT_EQ(decoded.size(), pcm.size());
        EXPECT_TRUE(decoded == pcm) << "ffmpeg decodes other samples at level " << level;
#endif
    }
}

TEST_F(ApeFiles, EachSignalAtTheLevelsOwnFrameLength) {
    // Real frame lengths with every kind of signal, at the two levels with
    // the shortest frames (the long-frame levels are covered above and by
    // the ripper's end-to-end cases).
    const Signal signals[] = {
        {"silence", silence}, {"noise", noise}, {"sine", sine}, {"mix", mix}, {"mono", mono}};
    for (int32_t level : {APE_LEVEL_FAST, APE_LEVEL_HIGH}) {
        for (const Signal& s : signals) {
            SCOPED_TRACE(std::string(s.name) + " at " + std::to_string(level));
            const Pcm pcm = s.make(73728 + 4321);
            const fs::path ape = path(std::string(s.name) + std::to_string(level) + ".ape");
            // Without a blocksPerFrame argument the helper passes 0, which selects the level's own
            // frame length.
            encode(ape, pcm, level);
            const fs::path wav = path(std::string(s.name) + std::to_string(level) + ".wav");
            ASSERT_EQ(ape::decode_file(ape.string().c_str(), wav.string().c_str(), nullptr, nullptr,
                                       g_kernels)
                          .status,
                      ape::DecodeStatus::Ok);
            const Pcm got = read_file(wav);
            // Has to stop the test on a mismatch: std::equal below reads pcm.size() bytes from got
            // and would run past the end of a shorter one.
            ASSERT_EQ(got.size(), pcm.size() + WAV_HEADER_SIZE);
            EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), got.begin() + WAV_HEADER_SIZE));
#ifdef QUILLON_FFMPEG
            Pcm decoded;
            ASSERT_TRUE(ffmpeg_decode(ape, &decoded));
            EXPECT_TRUE(decoded == pcm);
#endif
        }
    }
}

TEST_F(ApeFiles, TheFileIsTheSameForAnyNumberOfWorkers) {
    // Short frames make many of them, more than the workers and the frames
    // in flight, with a short one at the end and a mono and a silent one
    // among them.
    const Pcm pcm = concat({mix(40000), mono(5000), silence(4096), noise(7001)});
    for (int32_t level : kLevels) {
        SCOPED_TRACE(level);
        // One worker's file is the reference. Frames that several workers finish out of order must
        // still land in the file in order, with the same seek table, to match it.
        encode(path("one.ape"), pcm, level, 4096, 1);
        const Pcm one = read_file(path("one.ape"));
        for (uint32_t workers : {2u, 3u, 8u}) {
            SCOPED_TRACE(workers);
            encode(path("many.ape"), pcm, level, 4096, workers);
            EXPECT_TRUE(read_file(path("many.ape")) == one);
        }
    }
    // And at a level's own frame length, where frames are large.
    encode(path("many.ape"), concat({pcm, pcm, pcm}), APE_LEVEL_NORMAL, 0, 1);
    // Read now, because the next encode writes to the same path.
    const Pcm three = read_file(path("many.ape"));
    encode(path("many.ape"), concat({pcm, pcm, pcm}), APE_LEVEL_NORMAL, 0, 4);
    EXPECT_TRUE(read_file(path("many.ape")) == three);
}

TEST_F(ApeFiles, HigherLevelsCompressMusicBetter) {
    const Pcm pcm = mix(3 * 44100);
    // Starting from the raw size makes the first level prove that it compresses at all.
    uintmax_t previous = pcm.size();
    for (int32_t level : kLevels) {
        const fs::path ape = path("m" + std::to_string(level) + ".ape");
        encode(ape, pcm, level);
        const uintmax_t size = fs::file_size(ape);
        EXPECT_LT(size, previous) << "level " << level;
        previous = size;
    }
}

namespace {

// Opening with "wb" empties an existing file, so a short damaged case keeps no tail of a longer
// one written to the same name before.
void write_file(const fs::path& path, const Pcm& data) {
    FILE* f = fopen(path.string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
    fclose(f);
}

// The seek table follows the descriptor and the header, four bytes per frame, and an entry is an
// offset from the start of the file. `frame` counts from 0, while DecodeReport::frame counts from
// 1: entry 1 belongs to the frame reported as 2.
uint32_t seek_entry(const Pcm& file, uint32_t frame) {
    return ape::get32(file.data() + ape::kDescriptorBytes + ape::kHeaderBytes + 4 * frame);
}

// Where the frames of a file start, from its descriptor.
uint64_t first_frame(const Pcm& file) {
    // Adds the seek table size at offset 16 and the stored WAV header size at 20. The first term
    // is 64 bits wide so that the sum can't wrap when those fields are near 4 GB.
    return uint64_t{ape::kDescriptorBytes} + ape::kHeaderBytes + ape::get32(file.data() + 16) +
           ape::get32(file.data() + 20);
}

// The file with its descriptor's frame data size and tail size replaced.
Pcm with_frame_data(const Pcm& file, uint64_t frameData, uint32_t tail) {
    // Works on a copy, as the cases all start from the same good bytes. The 64-bit size is stored
    // as two words, the low one at 24 and the high one at 28.
    Pcm d = file;
    ape::put32(d.data() + 24, static_cast<uint32_t>(frameData));
    ape::put32(d.data() + 28, static_cast<uint32_t>(frameData >> 32));
    ape::put32(d.data() + 32, tail);
    return d;
}

// `offset` counts bytes from the start of the file, and four bytes are replaced.
Pcm with_field(const Pcm& file, uint32_t offset, uint32_t value) {
    Pcm d = file;
    ape::put32(d.data() + offset, value);
    return d;
}

}  // namespace

TEST_F(ApeFiles, DamagedFilesAreReportedAndLeaveNoWav) {
    const uint32_t frame = 4096;
    // Four frames, the last of only 5 blocks.
    const Pcm pcm = mix(3 * frame + 5);
    const fs::path good = path("good.ape");
    encode(good, pcm, APE_LEVEL_NORMAL, frame);
    const Pcm bytes = read_file(good);
    const uint32_t second = seek_entry(bytes, 1);

    struct Case {
        const char* name;
        // A plain function pointer: the lambdas can't capture, so the second frame's offset is
        // handed to them.
        Pcm (*damage)(const Pcm&, uint32_t second);
        ape::DecodeStatus status;
        // The frame the report must name, counted from 1; 0 where the status belongs to no
        // particular frame.
        uint32_t frame;
    };
    const Case cases[] = {
        {"cut in the second frame",
         [](const Pcm& b, uint32_t at) { return Pcm(b.begin(), b.begin() + at + 100); },
         ape::DecodeStatus::Truncated, 0},
        {"second frame's CRC changed",
         [](const Pcm& b, uint32_t at) {
             Pcm d = b;
             d[at] ^= 0x10;  // the low byte of the CRC word
             return d;
         },
         ape::DecodeStatus::CrcMismatch, 2},
        {"samples of the first frame changed",
         [](const Pcm& b, uint32_t at) {
             Pcm d = b;
             // Forty bytes before the second frame lies in the coded samples of the first. Its
             // stored CRC stays as it was, and the samples decoded no longer match it.
             d[at - 40] ^= 0x01;
             return d;
         },
         ape::DecodeStatus::CrcMismatch, 1},
        {"another file version",
         [](const Pcm& b, uint32_t) {
             Pcm d = b;
             // The file's identifying first bytes stay valid, which is why this is Unsupported and
             // not NotApe.
             ape::put16(d.data() + 4, 3980);
             return d;
         },
         ape::DecodeStatus::Unsupported, 0},
        {"no APE file", [](const Pcm&, uint32_t) { return Pcm(200, 'x'); },
         ape::DecodeStatus::NotApe, 0},
        // Sizes a header may claim: each is held against the bytes the file
        // has, never summed where the sum could wrap.
        {"frame data whose end plus the tail wraps past 2^64",
         [](const Pcm& b, uint32_t) {
             // With the frames starting at S, the size is 2^64 - 100 - S, so the frames end at
             // 2^64 - 100 without wrapping. Adding the tail of 200 wraps to 100, which would look
             // as if it fitted the file.
             return with_frame_data(b, ~uint64_t{0} - 99 - first_frame(b), 200);
         },
         ape::DecodeStatus::Truncated, 0},
        {"frame data whose sum with the frames' start wraps",
         [](const Pcm& b, uint32_t) { return with_frame_data(b, 0 - first_frame(b) + 10, 0); },
         ape::DecodeStatus::Truncated, 0},
        {"frame data of 2^64 - 1 bytes",
         [](const Pcm& b, uint32_t) { return with_frame_data(b, ~uint64_t{0}, 0); },
         ape::DecodeStatus::Truncated, 0},
        {"a tail of 4 GB",
         [](const Pcm& b, uint32_t) {
             // The frame data ends exactly at the end of the file, so only the tail claims too
             // much.
             return with_frame_data(b, b.size() - first_frame(b), 0xFFFFFFFF);
         },
         ape::DecodeStatus::Truncated, 0},
        {"a seek table of 4 GB", [](const Pcm& b, uint32_t) { return with_field(b, 16, ~0u); },
         ape::DecodeStatus::Truncated, 0},
        {"a stored WAV header of 4 GB",
         [](const Pcm& b, uint32_t) { return with_field(b, 20, 0xFFFFFFF0); },
         ape::DecodeStatus::Truncated, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path ape = path("damaged.ape");
        const fs::path wav = path("damaged.wav");
        write_file(ape, c.damage(bytes, second));
        const ape::DecodeReport r = ape::decode_file(ape.string().c_str(), wav.string().c_str(),
                                                     nullptr, nullptr, g_kernels);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.frame, c.frame);
        // When the second frame is the bad one, the first has already decoded well, so output
        // begun by then must be gone again.
        EXPECT_FALSE(fs::exists(wav));
    }
}

TEST_F(ApeFiles, AnUnfinishedFileIsNeverTakenForAWholeOne) {
    // A rip that stops during a track leaves the blank header, with whole
    // frames after it or, stopped early, none (the samples are held back).
    // With one worker every whole frame is written when add() returns; with
    // more, abandoning drops the frames in flight, and the header is as blank.
    struct Case {
        const char* name;
        uint32_t blocks;
        // Whether whole frames reach the file with one worker: 20000 blocks hold four frames of
        // 4096, 3000 blocks none.
        bool framesWritten;
    };
    const Case cases[] = {
        {"whole frames written", 20000, true},
        {"less than a frame added", 3000, false},
        {"nothing added", 0, false},
    };
    for (uint32_t workers : {1u, 4u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(workers);
            const fs::path ape = path("unfinished.ape");
            const Pcm pcm = mix(c.blocks);
            {
                ape::FileEncoder e(g_kernels);
                // The size announced is 20000 blocks in every case, whatever is added later, so
                // the seek table has the same length each time.
                ASSERT_EQ(e.start(ape.string().c_str(), APE_LEVEL_HIGH, 20000 * 4, 4096, workers),
                          0);
                if (!pcm.empty()) {
                    ASSERT_EQ(e.add(pcm.data(), static_cast<uint32_t>(pcm.size())), 0);
                }
                e.abandon();
            }
            // The size of a file without frames: descriptor, header and 5 seek entries, as 20000
            // blocks at 4096 per frame make four whole frames and a part.
            const uint64_t blank = uint64_t{ape::kDescriptorBytes} + ape::kHeaderBytes + 4 * 5;
            // With more workers, how many frames were written before abandon() depends on timing,
            // so the size is not checked.
            if (workers == 1) {
                EXPECT_EQ(fs::file_size(ape) > blank, c.framesWritten);
            }
            const fs::path wav = path("unfinished.wav");
            EXPECT_EQ(ape::decode_file(ape.string().c_str(), wav.string().c_str(), nullptr, nullptr,
                                       g_kernels)
                          .status,
                      ape::DecodeStatus::Incomplete);
            EXPECT_FALSE(fs::exists(wav));
        }
    }
}

TEST_F(ApeFiles, NoStoredWavHeaderGivesTheBareSamples) {
    // A file whose header asks for no made WAV header and stores none of
    // its own decodes to its samples alone.
    const Pcm pcm = mix(5000);
    const fs::path made = path("made.ape");
    encode(made, pcm, APE_LEVEL_NORMAL, 4096);
    Pcm bytes = read_file(made);
    // The 16-bit field at offset 2 of the header holds the format flags. Writing 0 clears the one
    // that asks the decoder to make a WAV header.
    ape::put16(bytes.data() + ape::kDescriptorBytes + 2, 0);
    const fs::path ape = path("bare.ape");
    write_file(ape, bytes);
    const fs::path wav = path("bare.wav");
    const ape::DecodeReport r =
        ape::decode_file(ape.string().c_str(), wav.string().c_str(), nullptr, nullptr, g_kernels);
    ASSERT_EQ(r.status, ape::DecodeStatus::Ok);
    EXPECT_EQ(r.wavBytes, pcm.size());
    EXPECT_TRUE(read_file(wav) == pcm);
}

TEST_F(ApeFiles, TheWavIsNeverTheApeItself) {
    // Through a link the .wav is the .ape: opening it for writing would
    // empty the file being decoded.
    const fs::path ape = path("track.ape");
    encode(ape, mix(5000), APE_LEVEL_FAST, 4096);
    const Pcm kept = read_file(ape);
    struct Case {
        const char* name;
        // Failure comes back in ec and not as an exception, so a system that can't make the link
        // can pass over the case.
        void (*link)(const fs::path& to, const fs::path& link, std::error_code& ec);
    };
    // The symbolic link points to the bare file name, which is resolved from the link's own
    // folder; the .ape lies in the same one.
    const Case cases[] = {
        {"hard link", [](const fs::path& to, const fs::path& l,
                         std::error_code& ec) { fs::create_hard_link(to, l, ec); }},
        {"symbolic link", [](const fs::path& to, const fs::path& l,
                             std::error_code& ec) { fs::create_symlink(to.filename(), l, ec); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path wav = path("track.wav");
        std::error_code ec;
        c.link(ape, wav, ec);
#ifdef _WIN32
        if (ec) {
            // Symbolic links need a privilege (or Wine's support) that may be missing.
            printf("[   NOTE   ] no %s here: %s\n", c.name, ec.message().c_str());
            continue;
        }
#endif
        ASSERT_FALSE(ec) << ec.message();
        const ape::DecodeReport r = ape::decode_file(ape.string().c_str(), wav.string().c_str(),
                                                     nullptr, nullptr, g_kernels);
        EXPECT_EQ(r.status, ape::DecodeStatus::SameFile);
        EXPECT_TRUE(read_file(ape) == kept);
        // symlink_status looks at the link itself and doesn't follow it: a refused decode must not
        // delete it either.
        EXPECT_TRUE(fs::exists(fs::symlink_status(wav)));
        // Removes the name only, not the .ape behind it. The next case needs the name free, and
        // the last decode must find no link there.
        fs::remove(wav);
    }
    // And a .wav of its own is written.
    EXPECT_EQ(ape::decode_file(ape.string().c_str(), path("track.wav").string().c_str(), nullptr,
                               nullptr, g_kernels)
                  .status,
              ape::DecodeStatus::Ok);
}

TEST_F(ApeFiles, EncoderRefusesWhatItCannotStore) {
    const fs::path ape = path("refused.ape");
    const std::string name = ape.string();
    const Pcm pcm = sine(1000);
    ape::FileEncoder e(g_kernels);
    EXPECT_EQ(e.add(pcm.data(), 16), APE_ERROR_NOT_STARTED);
    EXPECT_EQ(e.finish(), APE_ERROR_NOT_STARTED);
    // 2500 lies between two levels and 6000 above the highest. A refused start() must leave the
    // encoder fit for the next one, as the same object goes on being used.
    EXPECT_EQ(e.start(name.c_str(), 2500, 4000, 0), APE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(e.start(name.c_str(), 6000, 4000, 0), APE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(e.start(path("no/such/folder.ape").string().c_str(), APE_LEVEL_FAST, 4000, 0),
              APE_ERROR_INVALID_OUTPUT_FILE);

    // More than the announced size no longer fits the seek table.
    ASSERT_EQ(e.start(name.c_str(), APE_LEVEL_FAST, 4000, 1000), 0);
    // 4000 bytes are 1000 blocks: exactly the announced size and exactly one frame.
    EXPECT_EQ(e.add(pcm.data(), 4000), 0);
    EXPECT_EQ(e.add(pcm.data(), 4000), APE_ERROR_TOO_MUCH_DATA);
    e.abandon();

    // Half a sample can't be coded.
    ASSERT_EQ(e.start(name.c_str(), APE_LEVEL_FAST, 4000, 0), 0);
    // One whole block and half of another. add() takes it, since the rest could come with the next
    // call; only finish() knows that the last 2 bytes stay alone.
    EXPECT_EQ(e.add(pcm.data(), 6), 0);
    EXPECT_EQ(e.finish(), APE_ERROR_INPUT_FORMAT);
    e.abandon();
}

#ifndef _WIN32
// /dev/full opens normally and fails each write with "no space left". start() must still succeed.
TEST_F(ApeFiles, AFullDiskFailsTheStream) {
    ape::FileEncoder e(g_kernels);
    const Pcm pcm = noise(8192);
    ASSERT_EQ(e.start("/dev/full", APE_LEVEL_FAST, static_cast<int32_t>(pcm.size()), 1024), 0);
    // The failure may show in add() or, where output is held back, only in finish(); either is
    // accepted as long as the code is the write error.
    int32_t r = e.add(pcm.data(), static_cast<uint32_t>(pcm.size()));
    if (r == 0) r = e.finish();
    EXPECT_EQ(r, APE_ERROR_IO_WRITE);
}
#endif

#ifdef QUILLON_APE_LIBRARY
#include "conlib/files.h"

TEST_F(ApeFiles, TheLibraryExportsTheSixFunctions) {
    void* lib = lib_load(QUILLON_APE_LIBRARY);
    ASSERT_NE(lib, nullptr);
    auto create = reinterpret_cast<ApeCompressCreateFn>(lib_symbol(lib, "c_APECompress_Create"));
    auto destroy = reinterpret_cast<ApeCompressDestroyFn>(lib_symbol(lib, "c_APECompress_Destroy"));
    auto start = reinterpret_cast<ApeCompressStartFn>(lib_symbol(lib, "c_APECompress_Start"));
    auto add = reinterpret_cast<ApeCompressAddDataFn>(lib_symbol(lib, "c_APECompress_AddData"));
    auto finish = reinterpret_cast<ApeCompressFinishFn>(lib_symbol(lib, "c_APECompress_Finish"));
    auto version = reinterpret_cast<ApeGetVersionNumberFn>(lib_symbol(lib, "GetVersionNumber"));
    ASSERT_TRUE(create && destroy && start && add && finish && version);
    EXPECT_EQ(version(), 3990);

    // Set to a value other than 0, so that a create() that never writes it is caught.
    int32_t error = -1;
    ApeCompressHandle h = create(&error);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(error, 0);
    // 16-bit stereo PCM: 4 bytes per block and 44100 * 4 = 176400 bytes per second.
    const ApeWaveFormat cd{1, 2, 44100, 176400, 4, 16, 0};
    ApeWaveFormat mono = cd;
    mono.channels = 1;
    const std::string name = path("lib.ape").string();
    Pcm pcm = mix(50000);
    const int32_t size = static_cast<int32_t>(pcm.size());
    // A null header with size -1 asks for a made WAV header, as in the good calls below, so the
    // channel count is the reason for refusal here. The next call has the right format but brings
    // a header of its own.
    EXPECT_EQ(start(h, name.c_str(), &mono, size, APE_LEVEL_NORMAL, nullptr, -1),
              APE_ERROR_INPUT_FORMAT);
    EXPECT_EQ(start(h, name.c_str(), &cd, size, APE_LEVEL_NORMAL, "RIFF", 4),
              APE_ERROR_BAD_PARAMETER);

    // One compressor serves track after track.
    for (int32_t level : {APE_LEVEL_EXTRA_HIGH, APE_LEVEL_FAST}) {
        ASSERT_EQ(start(h, name.c_str(), &cd, size, level, nullptr, -1), 0);
        // The same call size as the fixture's encode(), 27 sectors, with the remainder in the last
        // call.
        for (int32_t at = 0; at < size; at += 63504) {
            ASSERT_EQ(add(h, pcm.data() + at, std::min(63504, size - at)), 0);
        }
        ASSERT_EQ(finish(h, nullptr, 0, 0), 0);
        const fs::path wav = path("lib.wav");
        ASSERT_EQ(ape::decode_file(name.c_str(), wav.string().c_str(), nullptr, nullptr, g_kernels)
                      .status,
                  ape::DecodeStatus::Ok);
        const Pcm got = read_file(wav);
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), got.begin() + WAV_HEADER_SIZE));
    }
    // Must come before lib_free: the function's code lives in the library and is gone once that is
    // unloaded.
    destroy(h);
    lib_free(lib);
}
#endif
