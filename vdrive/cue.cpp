/*
 * Reads a CUE sheet, or a bare image of 2048-byte sectors, into a Disc, and writes a Disc back out
 * as a sheet with one raw file per track. A sheet loads in two passes: parse_cue gathers its lines
 * into a CueState and opens the image files as they are named, then lay_out gives the tracks their
 * disc positions, because a track's length depends on the index of the track after it. Image
 * handles go into Disc::files as soon as they are open, so a load that fails later releases them
 * through disc_close. disc_finish comes last, once tracks and text are in place.
 */
#include "vdrive/cue.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "vdrive/os.h"
#include "vdrive/text_util.h"

namespace vd {
namespace {

// The position in this table is the genre code stored in the CD-TEXT genre item, so the order
// matters and entry 0 only fills the unused code. The last code is 28, a bound that cue_write
// repeats as a literal.
const char* const kGenres[] = {"",
                               "Not defined",
                               "Adult Contemporary",
                               "Alternative Rock",
                               "Childrens' Music",
                               "Classical",
                               "Contemporary Christian",
                               "Country",
                               "Dance",
                               "Easy Listening",
                               "Erotic",
                               "Folk",
                               "Gospel",
                               "Hip Hop",
                               "Jazz",
                               "Latin",
                               "Musical",
                               "New Age",
                               "Opera",
                               "Operetta",
                               "Pop Music",
                               "RAP",
                               "Reggae",
                               "Rock Music",
                               "Rhythm & Blues",
                               "Sound Effects",
                               "Sound Track",
                               "Spoken Word",
                               "World Music"};

struct CueFile {
    std::string path;
    int32_t handle;  // into Disc::files
    uint64_t data_offset;
    // Where the usable bytes end, counted from the start of the file rather than from data_offset.
    // For a WAVE file with 1000 data bytes at offset 44 it is 1044.
    uint64_t size;
    bool swap;
};

struct CueTrack {
    uint8_t number;
    uint8_t session;
    // An index into CueState::files, unlike CueFile::handle. It is set when the TRACK line is read
    // and does not follow a later FILE line.
    int32_t file;
    uint16_t sector_size;
    SectorKind kind;
    int32_t pregap, postgap;       // sectors not in the file
    int32_t index0, index1;        // sectors into the file; -1 when not given
    int32_t further[kMaxIndexes];  // INDEX 02 on, sectors into the file
    uint8_t further_count;
    uint8_t flags;
    char isrc[13];
};

// What parse_cue has gathered so far. `session` is the one the next TRACK line will join. The
// lead-out and lead-in lengths are single values that lay_out reads after the whole sheet is
// parsed, so the last REM line giving one applies at every session change.
struct CueState {
    std::vector<CueFile> files;
    std::vector<CueTrack> tracks;
    uint8_t session;
    int32_t leadout_length, leadin_length;
    std::string genre_name, genre_text;
};

// Splits a line into words; "quoted text" is one word without its quotes.
std::vector<std::string> cue_words(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        // Blanks at the end of a line would otherwise add an empty word. An empty pair of quotes
        // does yield one.
        if (i >= line.size()) break;
        std::string w;
        // A quote counts only at the start of a word; inside a bare word it is an ordinary
        // character. Without a closing quote the word runs to the end of the line.
        if (line[i] == '"') {
            size_t end = line.find('"', i + 1);
            if (end == std::string::npos) end = line.size();
            w = line.substr(i + 1, end - i - 1);
            i = end + 1;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                w.push_back(line[i++]);
        }
        out.push_back(w);
    }
    return out;
}

// Insists on a colon before parse_length sees the string, so a bare number is not taken as a time.
bool cue_time(const std::string& s, int32_t* out) {
    return std::strchr(s.c_str(), ':') && parse_length(s.c_str(), out);
}

uint32_t le32(const uint8_t* p) {
    // The top byte is widened before the shift, since a value of 0x80 or more shifted by 24 would
    // not fit a signed int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The data chunk of a 16-bit stereo 44.1 kHz PCM WAVE file.
bool wave_data(OsFile* f, uint64_t size, uint64_t* offset, uint64_t* length, std::string* error) {
    uint8_t h[12];
    uint32_t got;
    if (!os_file_read_at(f, 0, h, 12, &got) || got != 12 || std::memcmp(h, "RIFF", 4) != 0 ||
        std::memcmp(h + 8, "WAVE", 4) != 0)
        return fail(error, "not a RIFF WAVE file");
    bool fmt_ok = false;
    // Walks the chunks from just after the 12-byte RIFF header, so chunks of other kinds may stand
    // before or between "fmt " and "data". A failed read ends the walk and is reported as missing
    // data.
    for (uint64_t at = 12; at + 8 <= size;) {
        uint8_t c[24];
        if (!os_file_read_at(f, at, c, 8, &got) || got != 8) break;
        uint64_t n = le32(c + 4);
        if (std::memcmp(c, "fmt ", 4) == 0) {
            if (n < 16 || !os_file_read_at(f, at + 8, c + 8, 16, &got) || got != 16)
                return fail(error, "short fmt chunk");
            // c[8] is the first byte of the chunk's body: format tag, channels and sample rate,
            // then the bits per sample at c[22].
            fmt_ok = (c[8] | c[9] << 8) == 1 && (c[10] | c[11] << 8) == 2 &&
                     le32(c + 12) == 44100 && (c[22] | c[23] << 8) == 16;
            if (!fmt_ok) return fail(error, "WAVE files must be 16-bit stereo 44.1 kHz PCM");
        } else if (std::memcmp(c, "data", 4) == 0) {
            if (!fmt_ok) return fail(error, "data before fmt in a WAVE file");
            *offset = at + 8;
            *length = n < size - *offset ? n : size - *offset;
            // The length is cut to what the file holds: with data at offset 44 of a 544-byte file,
            // a header claiming 1000 bytes yields 500. The loop condition keeps the offset within
            // the file, so that subtraction cannot wrap.
            return true;
        }
        // Chunk bodies are padded to an even length. A 5-byte chunk at 12 puts the next header at
        // 12 + 8 + 5 + 1 = 26. The sum is done in 64 bits, so a huge chunk size ends the loop
        // instead of wrapping.
        at += 8 + n + (n & 1);
    }
    return fail(error, "WAVE file without data");
}

bool open_file(Disc* disc, CueState* st, const std::string& path, const std::string& type,
               std::string* error) {
    bool not_a_file = false;
    OsFile* f = os_file_open(path.c_str(), &not_a_file);
    if (!f && not_a_file)
        return fail(error, "%s is a folder, a pipe or a device, not a file", path.c_str());
    if (!f) return fail(error, "cannot open %s", path.c_str());
    CueFile cf{path, static_cast<int32_t>(disc->files.size()), 0, 0, false};
    // The disc owns the handle from here on, before the size and type checks, so the error returns
    // below need not close it. The handle number was taken from files.size() just above, so
    // nothing may be pushed in between.
    disc->files.push_back(f);
    if (!os_file_size(f, &cf.size)) return fail(error, "cannot size %s", path.c_str());
    if (text_iequal(type, "WAVE")) {
        std::string why;
        uint64_t length = 0;
        if (!wave_data(f, cf.size, &cf.data_offset, &length, &why))
            return fail(error, "%s: %s", path.c_str(), why.c_str());
        cf.size = cf.data_offset + length;
    } else if (text_iequal(type, "MOTOROLA")) {
        cf.swap = true;
    } else if (!text_iequal(type, "BINARY")) {
        return fail(error, "FILE type %s is not supported", type.c_str());
    }
    st->files.push_back(cf);
    return true;
}

// Sets both the spacing of the track's sectors in the file and their kind. The type is matched
// without regard to case, and `ct` stays as it was when the type is unknown.
bool track_type(const std::string& t, CueTrack* ct) {
    struct {
        const char* name;
        uint16_t size;
        SectorKind kind;
    } const types[] = {
        {"AUDIO", 2352, SectorKind::Audio},           {"MODE1/2048", 2048, SectorKind::Mode1},
        {"MODE1/2352", 2352, SectorKind::Mode1},      {"MODE2/2352", 2352, SectorKind::Mode2Form1},
        {"MODE2/2336", 2336, SectorKind::Mode2Form1},
    };
    for (const auto& x : types) {
        if (text_iequal(t, x.name)) {
            ct->sector_size = x.size;
            ct->kind = x.kind;
            return true;
        }
    }
    return false;
}

bool text_keyword(const std::string& w, uint8_t* type) {
    struct {
        const char* name;
        uint8_t type = 0;
    } const k[] = {{"TITLE", CDTEXT_TITLE},           {"PERFORMER", CDTEXT_PERFORMER},
                   {"SONGWRITER", CDTEXT_SONGWRITER}, {"COMPOSER", CDTEXT_COMPOSER},
                   {"ARRANGER", CDTEXT_ARRANGER},     {"MESSAGE", CDTEXT_MESSAGE},
                   {"DISC_ID", CDTEXT_DISC_ID},       {"UPC_EAN", CDTEXT_UPC_ISRC}};
    for (const auto& x : k) {
        if (text_iequal(w, x.name)) {
            *type = x.type;
            return true;
        }
    }
    return false;
}

// Works line by line and stops at the first error, leaving the disc partly filled for the caller
// to close. Times are only stored here; whether they make sense together is checked in lay_out.
bool parse_cue(const std::string& text, const std::string& dir, Disc* disc, CueState* st,
               std::string* error) {
    uint32_t line_no = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t eol = text.find('\n', at);
        std::string line = text.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
        at = eol == std::string::npos ? text.size() : eol + 1;
        ++line_no;
        std::vector<std::string> w = cue_words(line);
        if (w.empty()) continue;
        const std::string& cmd = w[0];
        // The track that the line applies to, or null before the first TRACK, when text belongs to
        // the whole disc. It is fetched anew for each line because adding a track may move the
        // vector's elements.
        CueTrack* t = st->tracks.empty() ? nullptr : &st->tracks.back();
        uint8_t type = 0;
        int32_t v;
        uint32_t n;
        // The reason is passed as an argument and not as the format, so a percent sign in a file
        // name is printed as it stands.
        auto bad = [&](const char* why) { return fail(error, "line %u: %s", line_no, why); };
        if (text_iequal(cmd, "REM")) {
            if (w.size() < 3) continue;
            if (text_iequal(w[1], "SESSION")) {
                if (!parse_uint(w[2].c_str(), &n) || n < 1 || n > 99)
                    return bad("REM SESSION number");
                // A session number may repeat but not fall, and the first track must be in session
                // 1.
                if (n < st->session || (st->tracks.empty() && n != 1))
                    return bad("sessions out of order");
                st->session = static_cast<uint8_t>(n);
            } else if (text_iequal(w[1], "LEAD-OUT") && cue_time(w[2], &v)) {
                // A lead-out or lead-in time that does not parse fails the condition, matches no
                // later branch and passes as an ordinary remark.
                st->leadout_length = v;
            } else if (text_iequal(w[1], "LEAD-IN") && cue_time(w[2], &v)) {
                st->leadin_length = v;
            } else if (text_iequal(w[1], "GENRE")) {
                st->genre_name = w[2];
            } else if (text_iequal(w[1], "GENRE_DESCRIPTION")) {
                st->genre_text = w[2];
            } else if (text_iequal(w[1], "UPC")) {
                cdtext_set(&disc->text, 0, CDTEXT_UPC_ISRC, 0, w[2]);
            } else if (text_keyword(w[1], &type) && type >= CDTEXT_COMPOSER &&
                       type <= CDTEXT_MESSAGE) {
                // The range test relies on the numeric order of the CD-TEXT types: composer,
                // arranger and message are taken from a REM line, while something like REM TITLE
                // stays a remark. Track 0 stands for the disc.
                cdtext_set(&disc->text, 0, type, t ? t->number : 0, w[2]);
            }
            continue;
        }
        if (text_iequal(cmd, "FILE")) {
            if (w.size() < 3) return bad("FILE \"name\" TYPE expected");
            const std::string path = path_join(dir, w[1]);
            std::string why;
            if (!open_file(disc, st, path, w[2], &why)) return bad(why.c_str());
        } else if (text_iequal(cmd, "TRACK")) {
            if (w.size() < 3 || !parse_uint(w[1].c_str(), &n) || n < 1 || n > 99)
                return bad("TRACK nn TYPE expected");
            if (st->files.empty()) return bad("TRACK before FILE");
            // The first track may carry any number from 1 to 99; only the ones after it must
            // follow on. A sheet may thus start at 05 and go on with 06.
            if (t && n != t->number + 1u) return bad("track numbers must ascend by one");
            CueTrack ct{};
            ct.number = static_cast<uint8_t>(n);
            ct.session = st->session;
            ct.file = static_cast<int32_t>(st->files.size() - 1);
            ct.index0 = ct.index1 = -1;
            if (!track_type(w[2], &ct)) return bad("unsupported track type");
            st->tracks.push_back(ct);
        } else if (text_iequal(cmd, "INDEX")) {
            if (!t) return bad("INDEX before TRACK");
            if (w.size() < 3 || !parse_uint(w[1].c_str(), &n) || !cue_time(w[2], &v))
                return bad("INDEX nn mm:ss:ff expected");
            // A FILE line between a track's TRACK and INDEX lines makes a new file current, and
            // the index would then count sectors in a file the track is not tied to.
            if (t->file != static_cast<int32_t>(st->files.size() - 1))
                return bad("a track spanning files is not supported");
            // Further indexes must come in order: with two of them stored, the next number
            // accepted is 04.
            if (n == 0) t->index0 = v;
            else if (n == 1) t->index1 = v;
            else if (n != t->further_count + 2u) return bad("INDEX numbers must ascend by one");
            else if (t->further_count == kMaxIndexes)
                return bad("at most 8 indexes after INDEX 01");
            else t->further[t->further_count++] = v;
        } else if (text_iequal(cmd, "PREGAP") || text_iequal(cmd, "POSTGAP")) {
            if (!t || w.size() < 2 || !cue_time(w[1], &v))
                return bad("PREGAP/POSTGAP mm:ss:ff expected");
            (text_iequal(cmd, "PREGAP") ? t->pregap : t->postgap) = v;
        } else if (text_iequal(cmd, "FLAGS")) {
            if (!t) return bad("FLAGS before TRACK");
            // Flags add up over several FLAGS lines, and unknown words are skipped.
            for (size_t i = 1; i < w.size(); ++i) {
                if (text_iequal(w[i], "DCP")) t->flags |= CTL_COPY;
                else if (text_iequal(w[i], "PRE")) t->flags |= CTL_PREEMPHASIS;
                else if (text_iequal(w[i], "4CH")) t->flags |= CTL_FOUR_CHANNEL;
            }
        } else if (text_iequal(cmd, "ISRC")) {
            if (!t || w.size() < 2 || w[1].size() != 12)
                return bad("ISRC of 12 characters expected");
            // Copies 13 bytes so that the terminating null comes along with the 12 characters; the
            // 14 bytes for the catalogue number below do the same for its 13.
            std::memcpy(t->isrc, w[1].c_str(), 13);
        } else if (text_iequal(cmd, "CATALOG")) {
            if (w.size() < 2) return bad("CATALOG number expected");
            // Only a 13-character number fits the disc's catalogue field. One of another length is
            // kept as the disc's CD-TEXT DISC_ID.
            if (w[1].size() == 13) std::memcpy(disc->mcn, w[1].c_str(), 14);
            else cdtext_set(&disc->text, 0, CDTEXT_DISC_ID, 0, w[1]);
        } else if (text_keyword(cmd, &type) || text_iequal(cmd, "GENRE")) {
            if (w.size() < 2) continue;
            if (text_iequal(cmd, "GENRE")) {
                // The plain GENRE command gives the free text, while REM GENRE gives a name to
                // look up in kGenres. cue_write puts them out the same way.
                st->genre_text = w[1];
                continue;
            }
            cdtext_set(&disc->text, 0, type, t ? t->number : 0, w[1]);
        } else if (text_iequal(cmd, "CDTEXTFILE")) {
            continue;
        } else {
            return fail(error, "line %u: unknown command %s", line_no, cmd.c_str());
        }
    }
    return true;
}

// Places the tracks on the disc and ties them to their files.
bool lay_out(const CueState& st, Disc* disc, std::string* error) {
    // The limit keeps the loop within the disc's track array.
    if (st.tracks.empty() || st.tracks.size() > kMaxTracks)
        return fail(error, "1 to 99 tracks expected");
    int32_t pos = 0;
    for (size_t i = 0; i < st.tracks.size(); ++i) {
        const CueTrack& ct = st.tracks[i];
        const CueFile& f = st.files[static_cast<size_t>(ct.file)];
        Track& t = disc->tracks[i];
        if (ct.index1 < 0) return fail(error, "track %02u has no INDEX 01", ct.number);
        if (ct.index0 > ct.index1)
            return fail(error, "track %02u: INDEX 00 after INDEX 01", ct.number);
        t.number = ct.number;
        t.session = ct.session;
        t.kind = ct.kind;
        // A data track keeps only the copy flag; pre-emphasis and four-channel are dropped.
        t.control = ct.kind == SectorKind::Audio
                        ? ct.flags
                        : static_cast<uint8_t>(CTL_DATA | (ct.flags & CTL_COPY));
        std::memcpy(t.isrc, ct.isrc, sizeof t.isrc);
        t.fill = Fill::File;
        t.iso = -1;
        t.file = f.handle;
        t.file_sector = ct.sector_size;
        t.swap_bytes = f.swap && ct.kind == SectorKind::Audio;
        int32_t pregap = ct.pregap;
        if (i > 0 && ct.session != st.tracks[i - 1].session) {
            // `pos` is the next free sector on the disc. A change of session leaves room for
            // lead-out and lead-in, 6750 + 4500 = 11250 sectors by default. A track there with
            // neither INDEX 00 nor a PREGAP gets two seconds of pregap, 150 sectors.
            pos += st.leadout_length + st.leadin_length;
            if (ct.index0 < 0 && ct.pregap == 0) pregap = 150;
        }
        // the file's part of this track: from its first index to the next
        // track's first index in the same file, or to the end of the file
        const int32_t first_in_file = ct.index0 >= 0 ? ct.index0 : ct.index1;
        uint64_t start_byte = f.data_offset;
        bool first_of_file = true;
        // Index times count sectors, but tracks sharing a file can differ in sector size, so the
        // byte offset is summed track by track. If track 1 is MODE1/2048 from sector 0, track 2 is
        // AUDIO from 1000 and track 3 starts at 1500, track 3 begins at 1000 * 2048 + 500 * 2352 =
        // 3224000.
        for (size_t j = 0; j < i; ++j) {
            // tracks before it in the same file, at their own sector sizes
            const CueTrack& p = st.tracks[j];
            if (p.file != ct.file) continue;
            const int32_t p_first = p.index0 >= 0 ? p.index0 : p.index1;
            if (first_of_file) start_byte += static_cast<uint64_t>(p_first) * p.sector_size;
            first_of_file = false;
            // Track j + 1 is in the same file too: file numbers never fall from one track to the
            // next, and track i, at or after it, is in that file.
            const CueTrack& q = st.tracks[j + 1];
            const int32_t next_first = q.index0 >= 0 ? q.index0 : q.index1;
            // Must come before the cast below, which would turn a negative distance into a huge
            // offset.
            if (next_first < p_first)
                return fail(error, "track %02u: indexes run backwards", q.number);
            start_byte += static_cast<uint64_t>(next_first - p_first) * p.sector_size;
        }
        if (first_of_file) start_byte += static_cast<uint64_t>(first_in_file) * ct.sector_size;
        int64_t sectors;
        if (i + 1 < st.tracks.size() && st.tracks[i + 1].file == ct.file) {
            const CueTrack& q = st.tracks[i + 1];
            sectors = (q.index0 >= 0 ? q.index0 : q.index1) - first_in_file;
        } else {
            uint64_t left = f.size > start_byte ? f.size - start_byte : 0;
            // A partial sector at the end of the file counts as a whole one: 2353 bytes left at
            // 2352 a sector make 2.
            sectors = static_cast<int64_t>((left + ct.sector_size - 1) / ct.sector_size);
        }
        // At least one sector must lie at or after INDEX 01. With INDEX 00 at 0 and INDEX 01 at
        // 150, 150 sectors are refused and 151 pass. A next track that starts before this one
        // gives a negative count and fails here as well.
        if (sectors <= ct.index1 - first_in_file)
            return fail(error, "track %02u: no sectors after INDEX 01", ct.number);
        // The order is start, file_first, index1, file_end, end; sectors outside file_first to
        // file_end are not in the file. At pos 0, a PREGAP of 150 and 1000 sectors with INDEX 01
        // at 0 give start 0, file_first and index1 150, and file_end 1150.
        t.start = pos;
        t.file_first = pos + pregap;
        t.index1 = t.file_first + (ct.index1 - first_in_file);
        t.file_end = t.file_first + static_cast<int32_t>(sectors);
        t.file_offset = start_byte;
        t.end = t.file_end + ct.postgap;
        for (uint32_t k = 0; k < ct.further_count; ++k) {
            const int32_t before = k ? ct.further[k - 1] : ct.index1;
            if (ct.further[k] <= before)
                return fail(error, "track %02u: INDEX %02u not after the index before", ct.number,
                            k + 2);
            // Moves the index from file sectors to disc sectors by its distance from INDEX 01.
            t.indexes[k] = t.index1 + (ct.further[k] - ct.index1);
            if (t.indexes[k] >= t.file_end)
                return fail(error, "track %02u: INDEX %02u past the track's sectors", ct.number,
                            k + 2);
        }
        t.index_count = ct.further_count;
        pos = t.end;
    }
    disc->track_count = static_cast<uint8_t>(st.tracks.size());
    return true;
}

}  // namespace

bool cue_load(const char* path, Disc* disc, std::string* error) {
    disc_init(disc);
    // Opened as the images are: a pipe or a device is refused, not waited on.
    bool not_a_file = false;
    OsFile* f = os_file_open(path, &not_a_file);
    if (!f && not_a_file)
        return fail(error, "%s is a folder, a pipe or a device, not a file", path);
    if (!f) return fail(error, "cannot open %s", path);
    std::string text;
    char buf[4096];
    uint32_t got = 0;
    bool read = true;
    // The bytes gathered so far are also the next read offset, so short reads do no harm. The loop
    // ends on a read of zero bytes or on a failure, which `read` tells apart.
    while ((read = os_file_read_at(f, text.size(), buf, sizeof buf, &got)) && got > 0)
        text.append(buf, got);
    os_file_close(f);
    if (!read) return fail(error, "cannot read %s", path);
    // A UTF-8 byte order mark would otherwise stick to the first word and make it an unknown
    // command.
    if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) text.erase(0, 3);
    std::string p(path), dir;
    size_t slash = p.find_last_of("/\\");
    if (slash != std::string::npos) dir = p.substr(0, slash);
    CueState st;
    // These fields have no initial values of their own, so they must be set before parsing. The
    // lengths are 90 and 60 seconds at 75 sectors a second.
    st.session = 1;
    st.leadout_length = 6750;
    st.leadin_length = 4500;
    std::string why;
    if (!parse_cue(text, dir, disc, &st, &why) || !lay_out(st, disc, &why)) {
        disc_close(disc);
        return fail(error, "%s: %s", path, why.c_str());
    }
    if (!st.genre_name.empty() || !st.genre_text.empty()) {
        // Code 1, "Not defined", stands when only free text was given or the name is not in the
        // table. Names must match exactly, case included.
        uint16_t code = 1;
        for (size_t i = 1; i < sizeof kGenres / sizeof kGenres[0]; ++i)
            if (st.genre_name == kGenres[i]) code = static_cast<uint16_t>(i);
        // The item is the code in two bytes, high byte first, then the text: "Jazz" is entry 14
        // and gives 00 0E. It holds a zero byte, so its length must come from the string and not
        // from a terminator.
        std::string g;
        g.push_back(static_cast<char>(code >> 8));
        g.push_back(static_cast<char>(code & 0xFF));
        g += st.genre_text;
        cdtext_set(&disc->text, 0, CDTEXT_GENRE, 0, g);
    }
    if (!disc_finish(disc, &why)) {
        disc_close(disc);
        return fail(error, "%s: %s", path, why.c_str());
    }
    return true;
}

// Makes a disc of one MODE1 track that begins at sector 0 without a pregap and takes 2048 bytes a
// sector from the file.
bool iso_image_load(const char* path, Disc* disc, std::string* error) {
    disc_init(disc);
    bool not_a_file = false;
    OsFile* f = os_file_open(path, &not_a_file);
    if (!f && not_a_file)
        return fail(error, "%s is a folder, a pipe or a device, not a file", path);
    if (!f) return fail(error, "cannot open %s", path);
    disc->files.push_back(f);
    uint64_t size = 0;
    os_file_size(f, &size);
    const uint64_t sectors = (size + kUserSize - 1) / kUserSize;
    // 450000 sectors are 100 minutes. The limit also keeps the count within the 32-bit sector
    // fields below.
    if (sectors == 0 || sectors > 450000) {
        disc_close(disc);
        return fail(error, "%s: not an ISO image of a CD", path);
    }
    Track& t = disc->tracks[0];
    t.number = 1;
    t.session = 1;
    t.control = CTL_DATA;
    t.kind = SectorKind::Mode1;
    t.start = t.index1 = t.file_first = 0;
    t.end = t.file_end = static_cast<int32_t>(sectors);
    t.fill = Fill::File;
    t.iso = -1;
    t.file = 0;
    t.file_offset = 0;
    t.file_sector = kUserSize;
    disc->track_count = 1;
    std::string why;
    if (!disc_finish(disc, &why)) {
        disc_close(disc);
        return fail(error, "%s: %s", path, why.c_str());
    }
    return true;
}

namespace {

// There are 75 sectors in a second and 4500 in a minute, so 11325 gives 02:31:00. `n` must not be
// negative.
void cue_time_text(char* out, size_t cap, int32_t n) {
    std::snprintf(out, cap, "%02d:%02d:%02d", n / 4500, (n / 75) % 60, n % 75);
}

// Writes the texts of block 0 for one track, or for the disc when `track` is 0. The keywords are
// those text_keyword knows, so parse_cue can read the lines back.
void text_lines(FILE* f, const Disc& disc, uint8_t track, const char* indent) {
    struct {
        uint8_t type = 0;
        const char* keyword;
    } const k[] = {{CDTEXT_TITLE, "TITLE"},           {CDTEXT_PERFORMER, "PERFORMER"},
                   {CDTEXT_SONGWRITER, "SONGWRITER"}, {CDTEXT_COMPOSER, "COMPOSER"},
                   {CDTEXT_ARRANGER, "ARRANGER"},     {CDTEXT_MESSAGE, "MESSAGE"},
                   {CDTEXT_DISC_ID, "DISC_ID"},       {CDTEXT_UPC_ISRC, "UPC_EAN"}};
    for (const auto& x : k) {
        if (track != 0 && x.type == CDTEXT_UPC_ISRC) continue;  // the ISRC line carries it
        const CdTextItem* it = cdtext_find(disc.text, 0, x.type, track);
        if (it && !it->text.empty())
            std::fprintf(f, "%s%s \"%s\"\r\n", indent, x.keyword, it->text.c_str());
    }
}

}  // namespace

// Each track's file holds all its sectors from start to end as raw 2352-byte sectors, gaps
// included, so no PREGAP or POSTGAP lines are needed. Existing files of the same names are
// overwritten, and after a failure the files written so far stay behind.
bool cue_write(const Disc& disc, const std::string& dir, const std::string& name,
               std::string* error) {
    const std::string cue_path = (dir.empty() ? "" : dir + "/") + name + ".cue";
    FILE* cue = std::fopen(cue_path.c_str(), "wb");
    if (!cue) return fail(error, "cannot create %s", cue_path.c_str());
    if (disc.mcn[0]) std::fprintf(cue, "CATALOG %s\r\n", disc.mcn);
    const CdTextItem* genre = cdtext_find(disc.text, 0, CDTEXT_GENRE, 0);
    if (genre && genre->text.size() >= 2) {
        uint8_t code = static_cast<uint8_t>(genre->text[1]);
        // Both tests keep the index within kGenres; a code outside 1 to 28 writes no name, though
        // the free text after the two code bytes is still written.
        if (genre->text[0] == 0 && code >= 1 && code <= 28)
            std::fprintf(cue, "REM GENRE \"%s\"\r\n", kGenres[code]);
        if (genre->text.size() > 2) std::fprintf(cue, "GENRE \"%s\"\r\n", genre->text.c_str() + 2);
    }
    text_lines(cue, disc, 0, "");
    bool ok = true;
    std::vector<uint8_t> raw(kRawSize);
    for (uint32_t i = 0; i < disc.track_count && ok; ++i) {
        const Track& t = disc.tracks[i];
        char bin_name[300], time[16];
        std::snprintf(bin_name, sizeof bin_name, "%s (Track %02u).bin", name.c_str(), t.number);
        // Has to come before the track's own lines, because parse_cue gives a track the session
        // current at its TRACK line.
        if (disc.session_count > 1 && (i == 0 || t.session != disc.tracks[i - 1].session))
            std::fprintf(cue, "REM SESSION %02u\r\n", t.session);
        const char* type = t.kind == SectorKind::Audio   ? "AUDIO"
                           : t.kind == SectorKind::Mode1 ? "MODE1/2352"
                                                         : "MODE2/2352";
        std::fprintf(cue, "FILE \"%s\" BINARY\r\n  TRACK %02u %s\r\n", bin_name, t.number, type);
        text_lines(cue, disc, t.number, "    ");
        uint8_t fl = t.control & (CTL_COPY | CTL_PREEMPHASIS | CTL_FOUR_CHANNEL);
        if (t.kind != SectorKind::Audio) fl &= CTL_COPY;
        if (fl)
            std::fprintf(cue, "    FLAGS%s%s%s\r\n", fl & CTL_COPY ? " DCP" : "",
                         fl & CTL_FOUR_CHANNEL ? " 4CH" : "", fl & CTL_PREEMPHASIS ? " PRE" : "");
        if (t.isrc[0]) std::fprintf(cue, "    ISRC %s\r\n", t.isrc);
        if (t.index1 > t.start) std::fprintf(cue, "    INDEX 00 00:00:00\r\n");
        // Times are counted from the track's start, where its file begins. A track from 1000 with
        // INDEX 01 at 1150 gets INDEX 00 at 00:00:00 and INDEX 01 at 00:02:00.
        cue_time_text(time, sizeof time, t.index1 - t.start);
        std::fprintf(cue, "    INDEX 01 %s\r\n", time);
        for (uint32_t k = 0; k < t.index_count; ++k) {
            cue_time_text(time, sizeof time, t.indexes[k] - t.start);
            std::fprintf(cue, "    INDEX %02u %s\r\n", k + 2, time);
        }
        const std::string bin_path = (dir.empty() ? "" : dir + "/") + bin_name;
        FILE* bin = std::fopen(bin_path.c_str(), "wb");
        if (!bin) {
            ok = fail(error, "cannot create %s", bin_path.c_str());
            break;
        }
        for (int32_t lba = t.start; lba < t.end; ++lba) {
            SectorKind kind;
            if (disc_read(disc, lba, raw.data(), &kind) != ReadResult::Ok ||
                std::fwrite(raw.data(), 1, kRawSize, bin) != kRawSize) {
                ok = fail(error, "cannot write %s", bin_path.c_str());
                break;
            }
        }
        // Buffered data may fail to reach the disk only at the close, so its result counts too.
        // The close stands first in the condition so that it happens even after an error, and the
        // test of `ok` keeps the earlier message.
        if (std::fclose(bin) != 0 && ok) ok = fail(error, "cannot write %s", bin_path.c_str());
    }
    if (std::fclose(cue) != 0 && ok) ok = fail(error, "cannot write %s", cue_path.c_str());
    return ok;
}

}  // namespace vd
