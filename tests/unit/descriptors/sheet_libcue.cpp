// libcue as the outside reader of our sheets. It reports problems on
// stderr only, so that is captured around each parse.
#include <fcntl.h>
#include <libcue.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

#include "tests/unit/descriptors/sheet_support.h"

namespace {

struct Parsed {
    bool ok = false;
    std::string complaints;  // what libcue wrote to stderr
    SheetReading reading;
};

// libcue returns null for a text the sheet doesn't have; SheetReading uses an empty string for
// that.
std::string Text(const char* s) { return s ? s : ""; }

// Parses one sheet with stderr turned into a temporary file. When libcue refuses the sheet, ok
// stays false but the complaints are still returned.
Parsed Parse(const std::string& sheet) {
    Parsed p;
    char name[] = "/tmp/descriptors_libcueXXXXXX";
    int fd = mkstemp(name);
    // The file has no name from here on and vanishes when its last descriptor is closed.
    unlink(name);
    // Text already buffered must reach the real stderr before the switch, or it would be counted
    // as a complaint.
    fflush(stderr);
    int saved = dup(2);
    dup2(fd, 2);
    Cd* cd = cue_parse_string(sheet.c_str());
    // Flushed before descriptor 2 is restored, so that libcue's output lands in the file.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    char buf[4096];
    ssize_t n;
    off_t pos = 0;
    // The duplicated descriptors share one file offset, which the writes left at the end; pread
    // reads from its own position instead.
    while ((n = pread(fd, buf, sizeof buf, pos)) > 0) {
        p.complaints.append(buf, static_cast<size_t>(n));
        pos += n;
    }
    close(fd);
    if (!cd) return p;
    p.ok = true;
    p.reading.discTitle = Text(cdtext_get(PTI_TITLE, cd_get_cdtext(cd)));
    p.reading.genre = Text(cdtext_get(PTI_GENRE, cd_get_cdtext(cd)));
    for (int i = 1; i <= cd_get_ntrack(cd); ++i) {
        Track* t = cd_get_track(cd, i);
        int flags = 0;
        // Only these three flags are collected; another flag libcue may set on a track doesn't
        // enter the comparison.
        for (TrackFlag f : {FLAG_PRE_EMPHASIS, FLAG_COPY_PERMITTED, FLAG_FOUR_CHANNEL}) {
            if (track_is_set_flag(t, f)) flags |= f;
        }
        p.reading.tracks.push_back({Text(track_get_filename(t)), track_get_mode(t),
                                    track_get_zero_pre(t), track_get_index(t, 1),
                                    Text(cdtext_get(PTI_TITLE, track_get_cdtext(t))),
                                    Text(track_get_isrc(t)), flags});
    }
    cd_delete(cd);
    return p;
}

void ExpectSame(const SheetReading& got, const SheetReading& want) {
    EXPECT_EQ(got.discTitle, want.discTitle);
    EXPECT_EQ(got.genre, want.genre);
    // A differing count ends the function here, since the loop indexes both lists by the expected
    // size.
    ASSERT_EQ(got.tracks.size(), want.tracks.size());
    for (size_t i = 0; i < want.tracks.size(); ++i) {
        EXPECT_EQ(got.tracks[i], want.tracks[i]) << "track " << i + 1;
    }
}

}  // namespace

void ExpectLibcueReads(const std::string& sheet, const SheetReading& expected) {
    static const char kGenreDescription[] = "REM GENRE_DESCRIPTION ";
    const size_t at = sheet.find(kGenreDescription);
    const Parsed full = Parse(sheet);
    ASSERT_TRUE(full.ok) << "libcue refused the sheet: " << full.complaints;
    if (at == std::string::npos) {
        EXPECT_EQ(full.complaints, "");
    } else {
        // The line is cut out whole, so it must start at a line start; end + 2 takes its CRLF
        // along.
        ASSERT_TRUE(at == 0 || sheet[at - 1] == '\n');
        const size_t end = sheet.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        std::string without = sheet;
        without.erase(at, end + 2 - at);
        ASSERT_EQ(without.find(kGenreDescription), std::string::npos) << "more than one such line";
        // regex_match has to cover the entire text, so a second message fails as well.
        EXPECT_TRUE(std::regex_match(full.complaints, std::regex("[0-9]+: syntax error\n")))
            << full.complaints;
        const Parsed bare = Parse(without);
        ASSERT_TRUE(bare.ok);
        EXPECT_EQ(bare.complaints, "");
        ExpectSame(full.reading, bare.reading);
    }
    ExpectSame(full.reading, expected);
}
