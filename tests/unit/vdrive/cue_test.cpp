// CUE/BIN images: a disc written by the builder loads back byte for byte,
// libcue reads the sheets we write, and hand-written sheets of every form
// place their sectors where the sheet says.
#include "vdrive/cue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "helpers.h"

#ifdef VDRIVE_LIBCUE
#include <libcue.h>
#endif
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using vdtest::exec;

namespace {

// Callers append a file name directly, relying on TempDir ending in a path separator.
std::string dir() { return testing::TempDir(); }

// Binary mode keeps newline bytes from being translated on platforms that do so. The stream closes
// on return, so the file is complete when a load follows.
void write_bytes(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Reads one raw 2352-byte sector. The check is an EXPECT because an ASSERT cannot return from a
// function that gives back a value; after a failed read the caller still gets a full-size buffer,
// and its own comparison goes on.
std::vector<uint8_t> sector(const vd::Disc& d, int32_t lba, vd::SectorKind* kind = nullptr) {
    std::vector<uint8_t> s(2352);
    vd::SectorKind k;
    EXPECT_EQ(vd::disc_read(d, lba, s.data(), &k), vd::ReadResult::Ok) << lba;
    if (kind) *kind = k;
    return s;
}

// Marks the disc as present and resets the drive before each READ TOC, so the drive passed in is
// changed. The format goes in byte 2, and the allocation length 0x1000 leaves room for 4096 bytes
// of reply.
std::vector<uint8_t> toc_of(vd::Drive* d, int format) {
    d->has_disc = true;
    vd::drive_reset(d);
    return exec(d, {0x43, 0, static_cast<uint8_t>(format), 0, 0, 0, 0, 0x10, 0, 0}).data;
}

// One disc with most of what a sheet has to carry: both audio flags, extra indexes (sector 100,
// and 00:02:00 which is sector 150), changes between audio and data, two sessions and CD-TEXT. The
// libcue test spells out values from this text, so the two have to change together.
const char* kMixed =
    "catalog 0123456789012 title \"Disc\" performer \"Band\" genre 23 \"Rock\"\n"
    "audio 300 title \"A\" isrc USABC0000001 dcp index 100 index 00:02:00\n"
    "mode1 400 title \"B\"\n"
    "audio 200 pre title \"C\" performer \"Singer\"\n"
    "session form1 100\n"
    "form2 50\n";

}  // namespace

TEST(CueRoundTrip, BuilderDiscLoadsBackByteForByte) {
    vd::DiscSpec spec;
    // The discs live inside drives so that the same pair can answer READ TOC at the end.
    vd::Drive a, b;
    vd::drive_config_defaults(&a.config);
    vd::drive_config_defaults(&b.config);
    vd::Disc& built = a.disc;
    vd::Disc& loaded = b.disc;
    std::string error;
    ASSERT_TRUE(vd::spec_parse(kMixed, &spec, &error)) << error;
    ASSERT_TRUE(vd::disc_build(spec, &built, &error)) << error;
    ASSERT_TRUE(vd::cue_write(built, dir(), "mixed", &error)) << error;
    ASSERT_TRUE(vd::cue_load((dir() + "mixed.cue").c_str(), &loaded, &error)) << error;
    // The counts must match before the loop, which uses the built disc's track numbers to index
    // the loaded one.
    ASSERT_EQ(loaded.track_count, built.track_count);
    for (int i = 0; i < built.track_count; ++i) {
        const vd::Track& x = built.tracks[i];
        const vd::Track& y = loaded.tracks[i];
        EXPECT_EQ(y.start, x.start) << i;
        EXPECT_EQ(y.index1, x.index1) << i;
        EXPECT_EQ(y.end, x.end) << i;
        EXPECT_EQ(y.control, x.control) << i;
        EXPECT_EQ(y.session, x.session) << i;
        EXPECT_STREQ(y.isrc, x.isrc) << i;
        ASSERT_EQ(y.index_count, x.index_count) << i;
        for (uint32_t k = 0; k < x.index_count; ++k) EXPECT_EQ(y.indexes[k], x.indexes[k]) << i;
        // Runs from start, not from INDEX 01, so the pregaps are compared too. The kind is
        // compared next to the bytes because it is reported separately from them.
        for (int32_t lba = x.start; lba < x.end; ++lba) {
            vd::SectorKind kx, ky;
            auto sx = sector(built, lba, &kx);
            auto sy = sector(loaded, lba, &ky);
            ASSERT_EQ(sx, sy) << "LBA " << lba;
            ASSERT_EQ(kx, ky) << "LBA " << lba;
        }
    }
    EXPECT_STREQ(loaded.mcn, built.mcn);
    EXPECT_EQ(loaded.cdtext, built.cdtext) << "CD-TEXT of block 0, genre and ISRC included";
    // Format 0 is the track list, 1 the session information, 2 the full TOC and 5 the CD-TEXT, so
    // the loaded disc has to look the same to a host and not only in its records.
    for (int format : {0, 1, 2, 5}) EXPECT_EQ(toc_of(&b, format), toc_of(&a, format)) << format;
    vd::disc_close(&loaded);
}

#ifdef VDRIVE_LIBCUE
TEST(CueRoundTrip, LibcueReadsTheSheet) {
    vd::DiscSpec spec;
    vd::Disc built;
    std::string error;
    ASSERT_TRUE(vd::spec_parse(kMixed, &spec, &error)) << error;
    ASSERT_TRUE(vd::disc_build(spec, &built, &error)) << error;
    ASSERT_TRUE(vd::cue_write(built, dir(), "libcue", &error)) << error;
    FILE* f = std::fopen((dir() + "libcue.cue").c_str(), "r");
    ASSERT_NE(f, nullptr);
    // Parsing runs with stderr captured, and the capture ends before the first check on its
    // outcome, so a failed assertion cannot leave it on. An accepted sheet may still have drawn
    // complaints, hence the separate check for an empty text.
    testing::internal::CaptureStderr();
    Cd* cd = cue_parse_file(f);
    std::string complaints = testing::internal::GetCapturedStderr();
    std::fclose(f);
    ASSERT_NE(cd, nullptr) << "libcue rejected the sheet";
    EXPECT_EQ(complaints, "") << "libcue reports what it skipped this way";
    ASSERT_EQ(cd_get_ntrack(cd), 5);
    EXPECT_STREQ(cdtext_get(PTI_TITLE, cd_get_cdtext(cd)), "Disc");
    EXPECT_STREQ(cdtext_get(PTI_PERFORMER, cd_get_cdtext(cd)), "Band");
    const int modes[] = {MODE_AUDIO, MODE_MODE1_RAW, MODE_AUDIO, MODE_MODE2_RAW, MODE_MODE2_RAW};
    // Each track has its own file, so INDEX 01 counted from the start of that file is the pregap's
    // length: 225 going from audio to data, 150 back to audio, 150 at the start of the second
    // session and 0 between the two Mode 2 tracks.
    const long pregaps[] = {0, 225, 150, 150, 0};
    for (int i = 1; i <= 5; ++i) {
        Track* t = cd_get_track(cd, i);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(track_get_mode(t), modes[i - 1]) << i;
        EXPECT_EQ(track_get_index(t, 1), pregaps[i - 1]) << i;
        char name[64];
        std::snprintf(name, sizeof name, "libcue (Track %02d).bin", i);
        EXPECT_STREQ(track_get_filename(t), name);
    }
    EXPECT_STREQ(track_get_isrc(cd_get_track(cd, 1)), "USABC0000001");
    EXPECT_STREQ(cdtext_get(PTI_PERFORMER, track_get_cdtext(cd_get_track(cd, 3))), "Singer");
    EXPECT_TRUE(track_is_set_flag(cd_get_track(cd, 1), FLAG_COPY_PERMITTED));
    EXPECT_TRUE(track_is_set_flag(cd_get_track(cd, 3), FLAG_PRE_EMPHASIS));
    // The tracks and strings libcue handed out belong to cd, so it is released only after the last
    // check.
    cd_delete(cd);
}
#endif

TEST(CueLoad, OneFileWithGapsAndIndexes) {
    // audio 10 sectors, MODE1/2352 20 sectors with INDEX 00 at 10, INDEX 01 at 12, audio 5
    // sectors with a PREGAP of 3 and a POSTGAP of 2 that are not in the file
    std::vector<uint8_t> bin;
    for (int i = 0; i < 35; ++i) {
        std::vector<uint8_t> s(2352, 0);
        if (i >= 10 && i < 30) {
            // User data starts at byte 16, after the sync and header, and sector_finish then
            // completes the sector around it. File position and disc address are the same up to
            // sector 30, so i serves as the address. The pattern is taken at i + 1000, so its
            // number differs from the sector's own address.
            vd::pattern_data(i + 1000, s.data() + 16, 2048);
            vd::sector_finish(s.data(), i, vd::SectorKind::Mode1);
        } else {
            vd::pattern_audio(i + 1000, s.data());
        }
        bin.insert(bin.end(), s.begin(), s.end());
    }
    write_bytes(dir() + "one.bin", bin);
    write_text(
        dir() + "one.cue",
        "REM a comment\r\nFILE \"one.bin\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n"
        "  TRACK 02 MODE1/2352\r\n    INDEX 00 00:00:10\r\n    INDEX 01 00:00:12\r\n"
        "    INDEX 02 00:00:20\r\n    INDEX 03 00:00:25\r\n"
        "  TRACK 03 AUDIO\r\n    PREGAP 00:00:03\r\n    INDEX 01 00:00:30\r\n"
        "    POSTGAP 00:00:02\r\n");
    vd::Disc d;
    std::string error;
    ASSERT_TRUE(vd::cue_load((dir() + "one.cue").c_str(), &d, &error)) << error;
    struct {
        int32_t start, index1, end;
    } want[] = {{0, 0, 10}, {10, 12, 30}, {30, 33, 40}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(d.tracks[i].start, want[i].start) << i;
        EXPECT_EQ(d.tracks[i].index1, want[i].index1) << i;
        EXPECT_EQ(d.tracks[i].end, want[i].end) << i;
        // index_count leaves out INDEX 00 and INDEX 01: track 2 has four INDEX lines and counts 2.
        EXPECT_EQ(d.tracks[i].index_count, i == 1 ? 2 : 0) << i;
    }
    EXPECT_EQ(d.tracks[1].indexes[0], 20);
    EXPECT_EQ(d.tracks[1].indexes[1], 25);
    auto file_sector = [&](int i) {
        return std::vector<uint8_t>(bin.begin() + i * 2352, bin.begin() + (i + 1) * 2352);
    };
    EXPECT_EQ(sector(d, 5), file_sector(5));
    EXPECT_EQ(sector(d, 11), file_sector(11)) << "INDEX 00 sectors come from the file";
    EXPECT_EQ(sector(d, 20), file_sector(20));
    EXPECT_EQ(sector(d, 31), std::vector<uint8_t>(2352, 0)) << "PREGAP is silence";
    // The 3 sectors of PREGAP are not in the file, so from there on the disc runs 3 ahead of it:
    // LBA 35 is file sector 32.
    EXPECT_EQ(sector(d, 35), file_sector(32));
    EXPECT_EQ(sector(d, 38), std::vector<uint8_t>(2352, 0)) << "POSTGAP";
    vd::disc_close(&d);
}

TEST(CueLoad, WaveMotorolaIsoSessionsAndCdText) {
    std::vector<uint8_t> audio(3 * 2352);
    for (int i = 0; i < 3; ++i) vd::pattern_audio(i, audio.data() + i * 2352);
    // a WAVE file with an extra chunk before the data
    std::vector<uint8_t> wav = {'R',  'I',  'F', 'F', 0,    0,    0, 0, 'W', 'A', 'V', 'E',
                                'f',  'm',  't', ' ', 16,   0,    0, 0, 1,   0,   2,   0,
                                0x44, 0xAC, 0,   0,   0x10, 0xB1, 2, 0, 4,   0,   16,  0,
                                'L',  'I',  'S', 'T', 4,    0,    0, 0, 'x', 'y', 'z', 'w',
                                'd',  'a',  't', 'a', 0x90, 0x1B, 0, 0};
    // The data chunk announces 0x1B90 = 7056 bytes, exactly 3 sectors. With the LIST chunk in
    // between the samples start at byte 56, so a loader that assumed the usual 44-byte header
    // would serve header bytes as sound. The RIFF size is left at 0, and the load must still
    // succeed.
    wav.insert(wav.end(), audio.begin(), audio.end());
    write_bytes(dir() + "a.wav", wav);
    std::vector<uint8_t> swapped = audio;
    // Swaps the two bytes of each 16-bit sample, which makes the big-endian file a MOTOROLA entry
    // stands for.
    for (size_t i = 0; i < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    write_bytes(dir() + "b.raw", swapped);
    std::vector<uint8_t> iso(30 * 2048);
    vd::pattern_data(5, iso.data(), static_cast<uint32_t>(iso.size()));
    write_bytes(dir() + "c.iso", iso);
    write_text(dir() + "multi.cue",
               "CATALOG 1112223334445\n"
               "TITLE \"Album\"\nREM COMPOSER \"Writer\"\n"
               "REM SESSION 01\n"
               "FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"First\"\n    INDEX 01 00:00:00\n"
               "FILE \"b.raw\" MOTOROLA\n  TRACK 02 AUDIO\n    FLAGS DCP\n    INDEX 01 00:00:00\n"
               "REM SESSION 02\n"
               "FILE \"c.iso\" BINARY\n  TRACK 03 MODE1/2048\n    INDEX 01 00:00:00\n");
    vd::Disc d;
    std::string error;
    ASSERT_TRUE(vd::cue_load((dir() + "multi.cue").c_str(), &d, &error)) << error;
    ASSERT_EQ(d.track_count, 3);
    // Both audio files hold the same 3 sectors, one after the other on the disc. LBA 1 and LBA 4
    // are therefore each the second sector of their track and must give the same bytes.
    EXPECT_EQ(sector(d, 1), std::vector<uint8_t>(audio.begin() + 2352, audio.begin() + 4704));
    EXPECT_EQ(sector(d, 4), std::vector<uint8_t>(audio.begin() + 2352, audio.begin() + 4704))
        << "big-endian samples come out little-endian";
    EXPECT_EQ(d.tracks[1].control, vd::CTL_COPY);
    EXPECT_EQ(d.session_count, 2);
    EXPECT_EQ(d.tracks[2].index1, 6 + 11400) << "lead-out, lead-in and the 2-second pregap";
    vd::SectorKind kind;
    // Sector 7 of the ISO file. The file has only the 2048 user bytes, which must appear at offset
    // 16 of the raw sector.
    auto raw = sector(d, 6 + 11400 + 7, &kind);
    EXPECT_EQ(kind, vd::SectorKind::Mode1);
    EXPECT_EQ(0, std::memcmp(raw.data() + 16, iso.data() + 7 * 2048, 2048));
    std::vector<uint8_t> check = raw;
    // Finishing a copy again must change nothing: if the loader had left the header, EDC or parity
    // wrong, the copy would now differ from raw.
    vd::sector_finish(check.data(), 6 + 11400 + 7, vd::SectorKind::Mode1);
    EXPECT_EQ(check, raw) << "the raw sector around ISO data carries its own EDC and parity";
    EXPECT_STREQ(d.mcn, "1112223334445");
    // TITLE and REM COMPOSER stand before the first TRACK, so they belong to the disc, track 0 in
    // the lookup; the TITLE inside TRACK 01 is found under track 1.
    ASSERT_NE(vd::cdtext_find(d.text, 0, vd::CDTEXT_COMPOSER, 0), nullptr);
    EXPECT_EQ(vd::cdtext_find(d.text, 0, vd::CDTEXT_TITLE, 1)->text, "First");
    EXPECT_FALSE(d.cdtext.empty());
    vd::disc_close(&d);

    vd::Disc iso_disc;
    ASSERT_TRUE(vd::iso_image_load((dir() + "c.iso").c_str(), &iso_disc, &error)) << error;
    // Without a sheet the image is placed from LBA 0 with no gap in front, so 30 sectors of 2048
    // bytes put the lead-out at 30.
    EXPECT_EQ(vd::disc_leadout(iso_disc), 30);
    vd::disc_close(&iso_disc);
}

TEST(CueLoad, RejectsWhatItCannotServe) {
    std::vector<uint8_t> bin(2352 * 4, 0);
    write_bytes(dir() + "r.bin", bin);
    // The positions are chosen against the 4 sectors of r.bin, numbered 0 to 3: INDEX 01 at 9
    // leaves the track no sectors, and INDEX 02 at 4 is the first position past the end.
    struct {
        const char* sheet;
        const char* error_part;
    } cases[] = {
        {"FILE \"missing.bin\" BINARY\n", "cannot open"},
        {"FILE \"r.bin\" BINARY\n TRACK 01 CDG\n INDEX 01 00:00:00\n", "unsupported track type"},
        {"FILE \"r.bin\" AIFF\n", "not supported"},
        {"INDEX 01 00:00:00\n", "INDEX before TRACK"},
        {"FILE \"r.bin\" BINARY\n TRACK 01 AUDIO\n", "no INDEX 01"},
        {"FILE \"r.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n TRACK 03 AUDIO\n", "ascend"},
        {"FILE \"r.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:09\n", "no sectors"},
        {"FILE \"r.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n WOBBLE\n",
         "unknown command"},
        {"FILE \"r.wav\" WAVE\n", "RIFF"},
        {"FILE \"r.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n INDEX 03 00:00:01\n",
         "ascend by one"},
        {"FILE \"r.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:02\n INDEX 02 00:00:01\n",
         "INDEX 02 not after"},
        {"FILE \"r.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n INDEX 02 00:00:04\n",
         "INDEX 02 past"},
    };
    // 100 zero bytes open without trouble but have no RIFF mark, so the WAVE case fails on the
    // content and not on a missing file.
    write_bytes(dir() + "r.wav", std::vector<uint8_t>(100, 0));
    for (const auto& c : cases) {
        write_text(dir() + "bad.cue", c.sheet);
        vd::Disc d;
        std::string error;
        EXPECT_FALSE(vd::cue_load((dir() + "bad.cue").c_str(), &d, &error)) << c.sheet;
        EXPECT_NE(error.find(c.error_part), std::string::npos) << c.sheet << " -> " << error;
    }
}

#ifndef _WIN32
// A pipe without a writer holds an ordinary open for reading forever: the
// sheet and each of its files are refused at once, as folders and devices
// are. Should a load wait all the same, a writer opening the pipe ends the
// wait, and the load fails with another error, which the check catches.
TEST(CueLoad, PipesDevicesAndFoldersRefusedAtOnce) {
    const std::string pipe = dir() + "pipe.bin";
    const std::string folder = dir() + "folder.bin";
    ::unlink(pipe.c_str());
    // A pipe left by an earlier run would make mkfifo fail, which is why the name is unlinked
    // first.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    ::mkdir(folder.c_str(), 0755);
    struct {
        std::string sheet;  // empty: the pipe itself is loaded as the sheet
        std::string named;
    } cases[] = {
        {"", pipe},
        {"FILE \"pipe.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n", pipe},
        {"FILE \"folder.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n", folder},
        {"FILE \"/dev/zero\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n", "/dev/zero"},
        {"FILE \"pipe.bin\" WAVE\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n", pipe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named + " from " + (c.sheet.empty() ? "itself" : c.sheet));
        std::string sheet = pipe;
        if (!c.sheet.empty()) {
            sheet = dir() + "kinds.cue";
            write_text(sheet, c.sheet);
        }
        std::atomic<bool> done{false};
        std::thread writer([&] {
            while (!done.load()) {
                // With O_NONBLOCK, opening for writing fails at once while nobody has the pipe
                // open for reading, so this thread never blocks itself. Once a reader is there the
                // open succeeds, and closing it again gives that reader an end of file.
                int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    ::close(fd);
                    if (done.load()) break;
                }
                std::this_thread::yield();
            }
        });
        vd::Disc d;
        std::string error;
        // The result is kept and checked only after the join. Leaving the loop body before that
        // would destroy a running std::thread, which ends the whole process, and done has to be
        // set first or the writer would never stop.
        const bool loaded = vd::cue_load(sheet.c_str(), &d, &error);
        done.store(true);
        writer.join();
        EXPECT_FALSE(loaded);
        // The sheet names its file without a folder, yet the message must hold the full path, so
        // this also checks that names are looked up next to the sheet.
        EXPECT_NE(error.find(c.named + " is a folder, a pipe or a device, not a file"),
                  std::string::npos)
            << error;
    }
    vd::Disc d;
    std::string error;
    EXPECT_FALSE(vd::iso_image_load(pipe.c_str(), &d, &error));
    EXPECT_NE(error.find("is a folder, a pipe or a device"), std::string::npos) << error;
    ::unlink(pipe.c_str());
    ::rmdir(folder.c_str());
}
#endif

TEST(CueLoad, SectorsComeFromTheirOwnDiscInAnyOrder) {
    // Two one-track images longer than what one read of a file brings in,
    // the second ending inside its last sector. Reads run forwards,
    // backwards and across both discs; a disc loaded into the place of
    // another serves its own bytes.
    const int kSectors = 300;
    std::vector<uint8_t> bins[2];
    for (int n = 0; n < 2; ++n) {
        for (int i = 0; i < kSectors; ++i) {
            std::vector<uint8_t> s(2352);
            // The second image takes its pattern from 7000 on, so the two images draw on separate
            // ranges of pattern numbers and a sector served from the wrong disc shows up.
            vd::pattern_audio(i + 7000 * n, s.data());
            bins[n].insert(bins[n].end(), s.begin(), s.end());
        }
        const std::string name = "order" + std::to_string(n);
        write_bytes(dir() + name + ".bin", bins[n]);
        write_text(dir() + name + ".cue", "FILE \"" + name +
                                              ".bin\" BINARY\r\n  TRACK 01 AUDIO\r\n"
                                              "    INDEX 01 00:00:00\r\n");
    }
    // Takes 1000 bytes off the last sector, leaving 1352 of its 2352 in the file. The copy in
    // memory is then filled up with zeros, which is what the disc is expected to serve for the
    // missing part of sector 299.
    bins[1].resize(bins[1].size() - 1000);
    write_bytes(dir() + "order1.bin", bins[1]);
    bins[1].resize(kSectors * 2352, 0);
    auto want = [&](int n, int lba) {
        return std::vector<uint8_t>(bins[n].begin() + lba * 2352,
                                    bins[n].begin() + (lba + 1) * 2352);
    };
    const std::string cue[2] = {dir() + "order0.cue", dir() + "order1.cue"};
    std::string error;
    vd::Disc a, b;
    ASSERT_TRUE(vd::cue_load(cue[0].c_str(), &a, &error)) << error;
    ASSERT_TRUE(vd::cue_load(cue[1].c_str(), &b, &error)) << error;
    // The two discs take turns, one read from the front and the other from the back, so each read
    // follows one of a different file. The first read of b is the cut sector 299.
    for (int lba = 0; lba < kSectors; ++lba) {
        ASSERT_EQ(sector(a, lba), want(0, lba)) << "forwards " << lba;
        ASSERT_EQ(sector(b, kSectors - 1 - lba), want(1, kSectors - 1 - lba)) << "backwards";
    }
    // Jumps back and forth, with 299 and 0 as the two ends, so no read can count on the one before
    // it being its neighbour.
    for (int lba : {5, 200, 6, 299, 0, 131}) {
        ASSERT_EQ(sector(a, lba), want(0, lba)) << lba;
        ASSERT_EQ(sector(b, lba), want(1, lba)) << lba;
    }
    // the same place, the other disc's files
    vd::disc_close(&a);
    vd::disc_close(&b);
    // The same Disc object now holds the other image. Anything remembered for a from before the
    // close, such as sectors already read, would give bytes of order0 here; loading order0 again
    // below checks the opposite change.
    ASSERT_TRUE(vd::cue_load(cue[1].c_str(), &a, &error)) << error;
    for (int lba : {0, 1, 150, 299}) ASSERT_EQ(sector(a, lba), want(1, lba)) << lba;
    vd::disc_close(&a);
    ASSERT_TRUE(vd::cue_load(cue[0].c_str(), &a, &error)) << error;
    for (int lba : {0, 1, 150, 299}) ASSERT_EQ(sector(a, lba), want(0, lba)) << lba;
    vd::disc_close(&a);
}
