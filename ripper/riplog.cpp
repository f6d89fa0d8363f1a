#include "ripper/riplog.h"

#include <cstdarg>
#include <ctime>

#include "conlib/console.h"
#include "conlib/files.h"
#include "conlib/format.h"
#include "conlib/text.h"
#include "device/drives.h"
#include "device/scsi.h"
#include "disc/cdtext.h"
#include "disc/discid.h"
#include "disc/gamedb.h"
#include "disc/sectors.h"
#include "ripper/accuraterip.h"
#include "ripper/banner.h"
#include "ripper/options.h"
#include "ripper/rip_flaws.h"
#include "ripper/select.h"
#include "ripper/tracksums.h"

namespace {

#ifdef _WIN32
const char kLineEnd[] = "\r\n";
#else
const char kLineEnd[] = "\n";
#endif

constexpr uint32_t kNameSize = 300;

struct DoneTrack {
    char fileName[RIP_FILE_NAME_SIZE];
    uint64_t bytes;
    SumsText sums;
};

struct Current {
    const RipTrack* track;
    bool audio;
    bool finalFile;  // the file is hashed once complete, not as written
    TrackSums file;
    uint32_t pcmCrc;
    // A WAV or BIN track's file is its samples behind a header: their CRC
    // comes out of the file's, from the header's and the sample count.
    bool pcmInFile;
    bool headerTaken;
    uint32_t headerCrc;
    uint64_t pcmBytes;
    bool arFirst;
    bool arLast;
    uint8_t methods;  // bit per ReadDelivery
    uint32_t zeroed;
    // Recovery mode: counts, and the run of zeroed sectors being built.
    bool recovering;
    uint32_t recovered;
    uint32_t runStart;
    uint32_t runLength;
};

// A track's AccurateRip sums whose range reaches into a later file: their
// places in the log, filled in when the log closes.
struct PendingSums {
    uint8_t trackNumber;
    uint32_t v1At;
    uint32_t v2At;
};

struct Log {
    const Settings* settings;  // the run's, while the log is open
    void* file;
    uint32_t written;  // bytes in the file
    bool writeFailed;
    char name[kNameSize];
    char baseTitle[kNameSize];
    uint8_t firstAudio;  // track numbers at the disc's AccurateRip edges; 0: none
    uint8_t lastAudio;
    uint32_t cddbId;
    ArDiscIds arIds;
    ArDisc ar;
    PendingSums pending[TOC_MAX_TRACKS];
    uint32_t pendingCount;
    bool inTrack;
    Current cur;
    uint32_t planned;
    uint32_t done;
    DoneTrack doneTracks[TOC_MAX_ENTRIES];
    uint32_t doneCount;
    // /ONEFILE: the one file every track goes into, hashed as it is written.
    char imageName[RIP_FILE_NAME_SIZE];
    TrackSums image;
    char chdName[kNameSize + 8];  // empty until a CHD was made and verified
};

Log g_log;

// The log's own file operations leave the pending error as the rip left it:
// the rip's later messages report theirs, with or without /LOG.
struct KeepPendingError {
    uint32_t code = con_last_error();
    ~KeepPendingError() { con_set_last_error(code); }
};
char g_tocListing[TOC_LISTING_MAX];
char g_options[CON_FORMAT_MAX];
uint32_t g_tocLength = 0;

// Text goes out as UTF-8. On Windows our text is Latin-1 (the disc's
// CD-TEXT, names made from it); elsewhere it is UTF-8 already.
uint32_t to_utf8(const char* in, uint32_t length, char* out, uint32_t cap) {
#ifdef _WIN32
    uint32_t n = 0;
    for (uint32_t i = 0; i < length; ++i) {
        const uint8_t c = static_cast<uint8_t>(in[i]);
        if (c < 0x80) {
            if (n + 1 > cap) break;
            out[n++] = static_cast<char>(c);
        } else {
            if (n + 2 > cap) break;
            out[n++] = static_cast<char>(0xC0 | c >> 6);
            out[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return n;
#else
    if (length > cap) length = cap;
    mem_copy(length, out, in);
    return length;
#endif
}

// Where the log's next byte goes, for the sums filled in at its close.
void note_written(void* file, bool ok, uint32_t bytes) {
    if (file != g_log.file) return;
    if (ok)
        g_log.written += bytes;
    else
        g_log.writeFailed = true;
}

void write_raw(void* file, const char* text, uint32_t length) {
    char out[2 * CON_FORMAT_MAX + 8];
    uint32_t n = to_utf8(text, length, out, sizeof out - sizeof kLineEnd);
    // A log that can no longer be written (a full disk) is given up quietly:
    // the rip's own messages say what went wrong.
    if (file) note_written(file, file_write(file, out, n), n);
}

void write_line(void* file, const char* text, uint32_t length) {
    write_raw(file, text, length);
    if (file)
        note_written(file, file_write(file, kLineEnd, sizeof kLineEnd - 1), sizeof kLineEnd - 1);
}

void vline(const char* format, va_list ap) CON_PRINTF_LIKE(1, 0);
void vline(const char* format, va_list ap) {
    if (!g_log.file) return;
    char text[CON_FORMAT_MAX + 1];
    uint32_t n = con_vformat(text, sizeof text, format, ap);
    write_line(g_log.file, text, n);
}

void line(const char* format, ...) CON_PRINTF_LIKE(1, 2);
void line(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vline(format, ap);
    va_end(ap);
}

void empty_line() { line("%s", ""); }

// Text from the drive or the disc, without its control bytes and trailing
// spaces.
void clean(const char* in, uint32_t length, char* out, uint32_t cap) {
    char raw[kNameSize];
    if (length >= sizeof raw) length = sizeof raw - 1;
    mem_copy(length, raw, in);
    raw[length] = 0;
    uint32_t n = printable_text(raw, out, cap);
    while (n > 0 && out[n - 1] == ' ') out[--n] = 0;
}

const char* track_kind(const RipTrack& track) {
    const char* name = TrackTypeName(track.trackType);
    return track.trackType == TRACK_AUDIO ? "audio" : name ? name : "data";
}

void write_edges() {
    char first[4] = "-", last[4] = "-";
    if (g_log.firstAudio) con_format(first, sizeof first, "%02u", g_log.firstAudio);
    if (g_log.lastAudio) con_format(last, sizeof last, "%02u", g_log.lastAudio);
    line("accuraterip first track: %s", first);
    line("accuraterip last track: %s", last);
}

void write_head(const SelectedDisc& selected, const DiscInfo& info) {
    // "Quillon Version 1.45 (Oct 18 2025)": the title line up to its notice.
    const char* cut = str_find(kTitleLine, " - ");
    char program[128];
    uint32_t n = cut ? static_cast<uint32_t>(cut - kTitleLine) : str_length(kTitleLine);
    if (n >= sizeof program) n = sizeof program - 1;
    mem_copy(n, program, kTitleLine);
    program[n] = 0;
    line("program: %s", program);

    const std::time_t now = std::time(nullptr);
    const std::tm* t = std::gmtime(&now);
    if (t) {
        line("date: %04d-%02d-%02dT%02d:%02d:%02dZ", t->tm_year + 1900, t->tm_mon + 1, t->tm_mday,
             t->tm_hour, t->tm_min, t->tm_sec);
    }
#ifdef _WIN32
    line("platform: Windows");
#else
    line("platform: Linux");
#endif
    const DriveInfo* d = selected.drive;
    if (selected.transport == TRANSPORT_ASPI) {
        line("transport: ASPI");
        if (d) line("device: %u:%u:%u", d->hostAdapter, d->targetId, d->lun);
    } else {
        line("transport: native");
        if (d) {
            char root[16];
            DriveLabel(d->letter, root);
            line("device: %s", root);
        }
    }
    if (d) {
        char field[64];
        clean(d->identification, 8, field, sizeof field);
        line("drive vendor: %s", field);
        clean(d->identification + 8, 16, field, sizeof field);
        line("drive product: %s", field);
        clean(d->identification + 24, 4, field, sizeof field);
        line("drive revision: %s", field);
    }

    line("options: %s", g_options);

    line("toc:");
    // The listing as shown, its lines one by one with our line end.
    uint32_t start = 0;
    for (uint32_t i = 0; i < g_tocLength; ++i) {
        if (g_tocListing[i] != '\n') continue;
        uint32_t stop = i;
        while (stop > start && (g_tocListing[stop - 1] == '\r')) --stop;
        if (stop > start) {
            char text[CON_FORMAT_MAX];
            uint32_t len = stop - start < sizeof text - 3 ? stop - start : sizeof text - 3;
            text[0] = ' ';
            text[1] = ' ';
            mem_copy(len, text + 2, g_tocListing + start);
            write_line(g_log.file, text, len + 2);
        }
        start = i + 1;
    }

    line("disc id: %08x", g_log.cddbId);
    if (d && d->game) {
        // Counted from 0, as the virtual drive's "game =" counts them.
        line("game row: %u", static_cast<uint32_t>(d->game - GameTable));
        line("game title: %s%s", d->game->title, RegionSuffix(d->game->console));
    } else {
        line("game: no match");
    }
    if (info.cdTextPresent && info.cdText.disc[CDTEXT_TITLE][0]) {
        char album[CDTEXT_TEXT_SIZE];
        clean(info.cdText.disc[CDTEXT_TITLE], str_length(info.cdText.disc[CDTEXT_TITLE]), album,
              sizeof album);
        line("cd-text album title: %s", album);
    }
    write_edges();
}

// The CDDB-style id from the LBA copy, through the MSF times it is made of.
uint32_t cddb_id(const DiscToc& lba, uint32_t count) {
    DiscToc msf{};
    for (uint32_t i = 0; i <= count && i < TOC_MAX_ENTRIES; ++i) {
        const uint32_t frames = EntryLba(lba.entries[i]) + LEAD_IN_FRAMES;
        msf.entries[i].address[1] = static_cast<uint8_t>(frames / FRAMES_PER_MINUTE);
        msf.entries[i].address[2] = static_cast<uint8_t>(frames / FRAMES_PER_SECOND % 60);
        msf.entries[i].address[3] = static_cast<uint8_t>(frames % FRAMES_PER_SECOND);
    }
    return ComputeDiscId(msf, static_cast<int32_t>(count));
}

void write_xml_text(char* out, uint32_t cap, const char* text) {
    uint32_t n = 0;
    for (const char* p = text; *p; ++p) {
        const char* put = nullptr;
        switch (*p) {
            case '&':
                put = "&amp;";
                break;
            case '<':
                put = "&lt;";
                break;
            case '>':
                put = "&gt;";
                break;
            case '"':
                put = "&quot;";
                break;
            case '\'':
                put = "&apos;";
                break;
            default:
                break;
        }
        const uint32_t len = put ? str_length(put) : 1;
        if (n + len + 1 > cap) break;
        if (put) {
            mem_copy(len, out + n, put);
        } else {
            out[n] = *p;
        }
        n += len;
    }
    out[n] = 0;
}

void dat_rom(void* file, const char* name, uint64_t bytes, const SumsText& sums) {
    char escaped[kNameSize * 6];
    write_xml_text(escaped, sizeof escaped, name);
    char text[CON_FORMAT_MAX + 1];
    // Sizes of a CD's files fit 32 bits.
    uint32_t n = con_format(text, sizeof text,
                            "\t\t<rom name=\"%s\" size=\"%u\" crc=\"%s\" md5=\"%s\" sha1=\"%s\"/>",
                            escaped, static_cast<uint32_t>(bytes), sums.crc, sums.md5, sums.sha1);
    write_line(file, text, n);
}

void dat_file_entry(void* file, const char* name) {
    SumsText sums;
    uint64_t bytes = 0;
    if (SumsOfFile(name, &sums, &bytes)) dat_rom(file, name, bytes, sums);
}

// Whether the file is there at the end: /CHDONLY deletes the track files.
bool file_present(const char* name) {
    SourceFile src;
    FileError err;
    if (!open_source(name, &src, &err)) return false;
    close_source(&src);
    return true;
}

// The files holding the tracks, as they are in the folder now.
void dat_image_files(void* file) {
    if (g_log.imageName[0]) {
        // The one file of /ONEFILE. Its sums were taken as it was written;
        // a file that did not get every track whole (a stop or a failed
        // write, kept at the question) is read back as it is.
        if (!file_present(g_log.imageName)) return;
        if (g_log.planned > 0 && g_log.done == g_log.planned) {
            SumsText sums;
            const uint64_t bytes = g_log.image.bytes;
            SumsFinish(&g_log.image, &sums);
            dat_rom(file, g_log.imageName, bytes, sums);
        } else {
            dat_file_entry(file, g_log.imageName);
        }
        return;
    }
    for (uint32_t i = 0; i < g_log.doneCount; ++i) {
        const DoneTrack& t = g_log.doneTracks[i];
        if (file_present(t.fileName)) dat_rom(file, t.fileName, t.bytes, t.sums);
    }
}

void write_dat() {
    char name[kNameSize + 8];
    str_copy(str_copy(name, g_log.baseTitle), ".dat");
    void* file = file_create_sequential(name);
    if (!file) {
        line("dat file: not written");
        return;
    }
    char title[kNameSize * 6];
    write_xml_text(title, sizeof title, g_log.baseTitle);
    char text[CON_FORMAT_MAX + 1];
    const char kHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    write_line(file, kHead, sizeof kHead - 1);
    write_line(file, "<datafile>", 10);
    uint32_t n = con_format(text, sizeof text, "\t<game name=\"%s\">", title);
    write_line(file, text, n);
    dat_image_files(file);
    if (g_log.chdName[0]) dat_file_entry(file, g_log.chdName);
    char sheet[kNameSize + 8];
    str_copy(str_copy(sheet, g_log.baseTitle), ".cue");
    dat_file_entry(file, sheet);
    str_copy(str_copy(sheet, g_log.baseTitle), ".toc");
    dat_file_entry(file, sheet);
    write_line(file, "\t</game>", 8);
    write_line(file, "</datafile>", 11);
    file_close(file);
    line("dat file: %s", name);
}

void flush_zeroed_run() {
    Current& c = g_log.cur;
    if (c.runLength == 0) return;
    line("recovery: zeroed lba %u-%u (%u sectors)", c.runStart, c.runStart + c.runLength - 1,
         c.runLength);
    c.runLength = 0;
}

void close_track(const char* result) {
    Current& c = g_log.cur;
    flush_zeroed_run();
    if (c.recovering) line("recovery: %u sectors recovered", c.recovered);
    char methods[96];
    char* end = methods;
    *end = 0;
    for (uint32_t m = 1; m < READ_DELIVERY_COUNT; ++m) {
        if (!(c.methods & (1u << m))) continue;
        if (end != methods) end = str_copy(end, ", ");
        end = str_copy(end, ReadDeliveryName(static_cast<ReadDelivery>(m)));
    }
    line("read method: %s", end == methods ? "none" : methods);
    line("result: %s", result);
    g_log.inTrack = false;
}

}  // namespace

void RipLogNote(const char* format, ...) {
    KeepPendingError keep;
    va_list ap;
    va_start(ap, format);
    vline(format, ap);
    va_end(ap);
}

void RipLogKeepOptions(int count, char** options) {
    char* end = g_options;
    *end = 0;
    for (int i = 0; options && i < count && options[i]; ++i) {
        const uint32_t len = str_length(options[i]);
        if (static_cast<uint32_t>(end - g_options) + len + 2 >= sizeof g_options) break;
        if (end != g_options) *end++ = ' ';
        end = str_copy(end, options[i]);
    }
}

void RipLogKeepToc(const char* listing, uint32_t length) {
    if (length > sizeof g_tocListing) length = sizeof g_tocListing;
    mem_copy(length, g_tocListing, listing);
    g_tocLength = length;
}

void RipLogOpen(const Settings& settings, const char* baseTitle, const SelectedDisc& selected,
                const DiscToc& toc, const DiscInfo& info, const FullToc* fullToc) {
    KeepPendingError keep;
    if (!settings.ripLog || g_log.file) return;
    mem_zero(sizeof g_log, &g_log);
    g_log.settings = &settings;
    const char* title = baseTitle ? baseTitle : "";
    if (str_length(title) + 8 > kNameSize) return;
    str_copy(g_log.baseTitle, title);
    str_copy(str_copy(g_log.name, title), ".log");
    char shown[kNameSize];
    printable_text(g_log.name, shown, sizeof shown);
    g_log.file = file_create_sequential(g_log.name);
    if (!g_log.file) {
        show_error("Error: Unable to create the rip log \"%s\"", shown);
        return;
    }
    con_print("Rip Log File: \"%s\"\r\n", shown);

    g_log.cddbId = cddb_id(toc, info.trackCount);
    g_log.arIds = ComputeArDiscIds(toc, info.trackCount, fullToc, g_log.cddbId);
    // The edges are the disc's: its first track when that is audio, and
    // its last audio track.
    if (info.trackCount > 0 && !IsDataTrack(toc.entries[0]))
        g_log.firstAudio = toc.entries[0].trackNumber;
    for (uint32_t i = info.trackCount; i-- > 0;) {
        if (!IsDataTrack(toc.entries[i])) {
            g_log.lastAudio = toc.entries[i].trackNumber;
            break;
        }
    }
    write_head(selected, info);
}

void RipLogPlan(const RipTrack* first, uint32_t count, bool speedControl, int16_t readSpeed) {
    KeepPendingError keep;
    if (!g_log.file) return;
    if (speedControl)
        line("read speed: %hux", static_cast<uint16_t>(readSpeed));
    else
        line("read speed: not controlled");
    line("tracks to rip: %u", count);
    for (uint32_t i = 0; i < count; ++i) {
        if (first[i].trackType != TRACK_AUDIO && g_log.settings->mp3Only) continue;
        ++g_log.planned;
    }
}

void RipLogTrackBegin(const RipTrack& track) {
    KeepPendingError keep;
    if (!g_log.file) return;
    Current& c = g_log.cur;
    mem_zero(sizeof c, &c);
    c.track = &track;
    c.audio = track.trackType == TRACK_AUDIO;
    if (g_log.settings->oneFile && !g_log.imageName[0]) {
        str_copy(g_log.imageName, track.fileName);
        SumsStart(&g_log.image);
    }
    c.finalFile = c.audio && (g_log.settings->apeOutput || g_log.settings->normalize ||
                              (g_log.settings->mp3Output && g_log.settings->mp3Vbr));
    SumsStart(&c.file);
    c.pcmCrc = Crc32Add(0, nullptr, 0);
    c.pcmInFile = c.audio && !c.finalFile && !g_log.settings->mp3Output;
    c.arFirst = track.trackNumber == g_log.firstAudio;
    c.arLast = track.trackNumber == g_log.lastAudio;
    g_log.inTrack = true;
    empty_line();
    line("track: %02hu", static_cast<uint16_t>(track.trackNumber));
    line("type: %s", track_kind(track));
    line("file: %s", track.fileName);
    line("lba range: %u-%u", track.firstLba, track.lastLba);
    line("sectors: %u", track.sectors);
}

void RipLogTrackSkipped() {
    KeepPendingError keep;
    if (!g_log.file || !g_log.inTrack) return;
    line("result: skipped");
    g_log.inTrack = false;
}

void RipLogRead(ReadDelivery how) {
    if (!g_log.file || !g_log.inTrack) return;
    g_log.cur.methods = static_cast<uint8_t>(g_log.cur.methods | 1u << how);
}

void RipLogAudioLayout(const AudioLayout& layout) {
    if (!g_log.file) return;
    ArDiscStart(&g_log.ar, layout, g_log.firstAudio, g_log.lastAudio);
}

void RipLogAudio(uint32_t lba, const uint8_t* pcm, uint32_t bytes) {
    if (!g_log.file || !g_log.inTrack) return;
    Current& c = g_log.cur;
    if (c.pcmInFile) {
        if (!c.headerTaken) {
            c.headerCrc = c.file.crc;
            c.headerTaken = true;
        }
        c.pcmBytes += bytes;
    } else {
        c.pcmCrc = Crc32Add(c.pcmCrc, pcm, bytes);
    }
    ArDiscAdd(&g_log.ar, lba, pcm, bytes);
}

void RipLogWritten(const void* data, uint32_t bytes) {
    if (!g_log.file || !g_log.inTrack) return;
    if (g_log.imageName[0]) SumsAdd(&g_log.image, data, bytes);
    if (g_log.cur.finalFile) return;
    SumsAdd(&g_log.cur.file, data, bytes);
}

void RipLogChdMade(const char* chd, const char* sha1) {
    KeepPendingError keep;
    if (!g_log.file) return;
    line("chd: %s", chd);
    line("chd-sha1: %s", sha1);
    if (str_length(chd) < sizeof g_log.chdName) str_copy(g_log.chdName, chd);
}

void RipLogReadError(uint32_t lba, uint32_t count, const char* why) {
    KeepPendingError keep;
    if (!g_log.file) return;
    line("read error: lba %u-%u, sense: %s", lba, lba + count - 1, why ? why : "none");
}

void RipLogRescue(const ChunkRescue& rescue) {
    KeepPendingError keep;
    if (!g_log.file || !g_log.inTrack) return;
    line("rescue: sector by sector, %u of %u read", rescue.Count() - rescue.Unreadable(),
         rescue.Count());
}

void RipLogAnswer(char answer, const ChunkRescue& rescue, SectorFill fill) {
    KeepPendingError keep;
    if (!g_log.file || !g_log.inTrack) return;
    Current& c = g_log.cur;
    if (answer == 'r') {
        line("answer: retry");
    } else if (answer == 'i') {
        // Each run of unreadable sectors; the others are kept as read.
        for (uint32_t i = 0; i < rescue.Count();) {
            if (!rescue.Failed(i)) {
                ++i;
                continue;
            }
            uint32_t end = i;
            while (end < rescue.Count() && rescue.Failed(end)) ++end;
            const uint32_t first = rescue.Lba() + i, n = end - i;
            if (fill == SectorFill::Zeros) {
                line("answer: ignore, zeroed lba %u-%u (%u sectors)", first, first + n - 1, n);
            } else {
                line("answer: ignore, filled lba %u-%u with blank mode %u sectors (%u sectors)",
                     first, first + n - 1, fill == SectorFill::BlankMode1 ? 1u : 2u, n);
            }
            c.zeroed += n;
            i = end;
        }
    } else {
        line("answer: abort");
    }
}

void RipLogRecoverySector(uint32_t lba, bool recovered) {
    KeepPendingError keep;
    if (!g_log.file || !g_log.inTrack) return;
    Current& c = g_log.cur;
    if (!c.recovering) {
        c.recovering = true;
        line("answer: recovery mode, one sector at a time to the track's end");
    }
    if (recovered) {
        flush_zeroed_run();
        ++c.recovered;
        return;
    }
    if (c.runLength && c.runStart + c.runLength != lba) flush_zeroed_run();
    if (c.runLength == 0) c.runStart = lba;
    ++c.runLength;
    ++c.zeroed;
}

// The track's AccurateRip lines. Sums whose range goes on into a later
// file (its pregap, under /REDUMP) get their places, filled in at the close.
void write_ar_sums(uint8_t number) {
    const ArTrack* t = ArDiscTrack(g_log.ar, number);
    if (!t || ArTrackComplete(*t) || g_log.pendingCount >= TOC_MAX_TRACKS) {
        line("accuraterip v1: %08x", t ? t->sums.v1 : 0);
        line("accuraterip v2: %08x", t ? t->sums.v2 : 0);
        return;
    }
    PendingSums& p = g_log.pending[g_log.pendingCount++];
    const char kHead[] = "accuraterip v1: ";
    p.trackNumber = number;
    p.v1At = g_log.written + sizeof kHead - 1;
    line("accuraterip v1: ........");
    p.v2At = g_log.written + sizeof kHead - 1;
    line("accuraterip v2: ........");
}

// The pending sums into their places, with what arrived of their ranges.
void fill_pending_sums() {
    if (g_log.writeFailed) return;
    for (uint32_t i = 0; i < g_log.pendingCount; ++i) {
        const PendingSums& p = g_log.pending[i];
        const ArTrack* t = ArDiscTrack(g_log.ar, p.trackNumber);
        if (!t) continue;
        char text[9];
        FileError err;
        con_format(text, sizeof text, "%08x", t->sums.v1);
        update_file_at(g_log.name, p.v1At, text, 8, &err);
        con_format(text, sizeof text, "%08x", t->sums.v2);
        update_file_at(g_log.name, p.v2At, text, 8, &err);
    }
}

void RipLogTrackEnd() {
    KeepPendingError keep;
    if (!g_log.file || !g_log.inTrack) return;
    Current& c = g_log.cur;
    SumsText sums;
    uint64_t bytes = 0;
    if (c.finalFile) {
        const char* why = g_log.settings->apeOutput   ? "encoded by the APE library"
                          : g_log.settings->normalize ? "normalized after the rip"
                                                      : "MP3 VBR header written after the rip";
        if (!SumsOfFile(c.track->fileName, &sums, &bytes)) {
            line("hashed: final file could not be read");
            close_track("incomplete");
            return;
        }
        line("hashed: final file (%s)", why);
    } else {
        bytes = c.file.bytes;
        SumsFinish(&c.file, &sums);
        line("hashed: while written");
    }
    line("bytes: %u", static_cast<uint32_t>(bytes));
    line("crc32: %s", sums.crc);
    line("md5: %s", sums.md5);
    line("sha1: %s", sums.sha1);
    if (c.audio) {
        // Of the audio as read (zeroed sectors included), before any
        // encoding or normalizing.
        const uint32_t pcmCrc =
            c.pcmInFile ? Crc32Tail(c.file.crc, c.headerCrc, c.pcmBytes) : c.pcmCrc;
        line("pcm crc32: %08x", pcmCrc);
        write_ar_sums(c.track->trackNumber);
        const char* edge = c.arFirst && c.arLast ? "first, last"
                           : c.arFirst           ? "first"
                           : c.arLast            ? "last"
                                                 : "none";
        line("accuraterip edge: %s", edge);
    }
    DoneTrack& done = g_log.doneTracks[g_log.doneCount++];
    str_copy(done.fileName, c.track->fileName);
    done.bytes = bytes;
    done.sums = sums;
    ++g_log.done;
    if (c.zeroed) {
        char text[40];
        con_format(text, sizeof text, "%u sectors zeroed", c.zeroed);
        close_track(text);
    } else {
        close_track("ok");
    }
}

void RipLogClose(const RipFlaws& flaws) {
    KeepPendingError keep;
    if (!g_log.file) return;
    if (g_log.inTrack) {
        line("bytes written: %u", static_cast<uint32_t>(g_log.cur.file.bytes));
        close_track("incomplete");
    }
    empty_line();
    const ArDiscIds& ids = g_log.arIds;
    line("accuraterip disc id1: %08x", ids.id1);
    line("accuraterip disc id2: %08x", ids.id2);
    line("accuraterip cddb id: %08x", ids.cddb);
    // The name of the disc's entry in the AccurateRip database.
    line("accuraterip key: %03u-%08x-%08x-%08x", ids.audioTracks, ids.id1, ids.id2, ids.cddb);
    write_dat();
    if (g_log.planned == 0 || g_log.done < g_log.planned) {
        line("status: aborted (%u of %u tracks ripped)", g_log.done, g_log.planned);
    } else if (flaws.Any()) {
        char what[CON_FORMAT_MAX - 16];
        flaws.Describe(what, sizeof what);
        line("status: %s", what);
    } else {
        line("status: all tracks read without errors");
    }
    file_close(g_log.file);
    g_log.file = nullptr;
    fill_pending_sums();
}
