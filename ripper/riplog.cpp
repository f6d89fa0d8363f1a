/*
 * Builds the rip log as a text file while the rip's events arrive, and a DAT file from the same
 * sums when the run ends. Open creates the log and writes its head, so the options and the TOC
 * listing must be kept before it; while no log is open the event handlers return at once. A track
 * goes from TrackBegin through Read, Audio and Written to TrackEnd or TrackSkipped, sharing one
 * record of the current track. RunEnd closes a track left open, writes the DAT and the status, and
 * patches the sums still pending only after the log is closed.
 */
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

// What the DAT needs of a finished track, kept as text so that its file need not be read again at
// the end.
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
    // Fed only when the file does not hold the plain samples (pcmInFile false).
    uint32_t pcmCrc;
    // A WAV or BIN track's file is its samples behind a header: their CRC
    // comes out of the file's, from the header's and the sample count.
    bool pcmInFile;
    // Set by the first Audio call, when the file's CRC covers just what was written ahead of the
    // samples.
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
    // Byte offsets in the log of the eight characters to overwrite.
    uint32_t v1At;
    uint32_t v2At;
};

}  // namespace

struct RipLogRecord {
    const Settings* settings;  // the run's, while the log is open
    void* file;
    uint32_t written;  // bytes in the file
    // Once set, `written` can no longer be relied on as a position, so the pending sums stay
    // unfilled.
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
    // True from TrackBegin until the track's result line; track events outside that span are
    // dropped.
    bool inTrack;
    Current cur;
    // Tracks expected against tracks completed: the two decide the closing status and whether the
    // /ONEFILE sums taken on the way can be used.
    uint32_t planned;
    uint32_t done;
    DoneTrack doneTracks[TOC_MAX_ENTRIES];
    uint32_t doneCount;
    // /ONEFILE: the one file every track goes into, hashed as it is written.
    char imageName[RIP_FILE_NAME_SIZE];
    TrackSums image;
    char chdName[kNameSize + 8];  // empty until a CHD was made and verified
};

namespace {

// The log's own file operations leave the pending error as the rip left it:
// the rip's later messages report theirs, with or without /LOG.
struct KeepPendingError {
    // Taken when the guard is declared and put back on every return path, so it must be declared
    // before the first file operation. Handlers that only count or hash go without it.
    uint32_t code = con_last_error();
    ~KeepPendingError() { con_set_last_error(code); }
};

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
            // A two-byte character goes in whole or not at all, so the output can't end in half of
            // one. 0xE9 becomes 0xC3 0xA9: the top two bits go into the first byte, the low six
            // into the second.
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
void note_written(RipLogRecord& log, void* file, bool ok, uint32_t bytes) {
    // The DAT file goes through the same writers, but only the log's own bytes may move the
    // position the pending sums are placed by.
    if (file != log.file) return;
    if (ok)
        log.written += bytes;
    else
        log.writeFailed = true;
}

void write_raw(RipLogRecord& log, void* file, const char* text, uint32_t length) {
    // Twice the text's limit, because a Latin-1 character can become two bytes.
    char out[2 * CON_FORMAT_MAX + 8];
    uint32_t n = to_utf8(text, length, out, sizeof out - sizeof kLineEnd);
    // A log that can no longer be written (a full disk) is given up quietly:
    // the rip's own messages say what went wrong.
    if (file) note_written(log, file, file_write(file, out, n), n);
}

void write_line(RipLogRecord& log, void* file, const char* text, uint32_t length) {
    write_raw(log, file, text, length);
    if (file)
        note_written(log, file, file_write(file, kLineEnd, sizeof kLineEnd - 1),
                     sizeof kLineEnd - 1);
}

void vline(RipLogRecord& log, const char* format, va_list ap) CON_PRINTF_LIKE(2, 0);
void vline(RipLogRecord& log, const char* format, va_list ap) {
    if (!log.file) return;
    char text[CON_FORMAT_MAX + 1];
    uint32_t n = con_vformat(text, sizeof text, format, ap);
    write_line(log, log.file, text, n);
}

void line(RipLogRecord& log, const char* format, ...) CON_PRINTF_LIKE(2, 3);
void line(RipLogRecord& log, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vline(log, format, ap);
    va_end(ap);
}

void empty_line(RipLogRecord& log) { line(log, "%s", ""); }

// Text from the drive or the disc, without its control bytes and trailing
// spaces.
void clean(const char* in, uint32_t length, char* out, uint32_t cap) {
    // The drive's fields are cut out of one buffer by length and have no terminator of their own,
    // so a terminated copy is made before printable_text sees them.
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

void write_edges(RipLogRecord& log) {
    char first[4] = "-", last[4] = "-";
    // A zero track number leaves the "-". The first can be missing while the last is there: a disc
    // that opens with a data track and has audio after it.
    if (log.firstAudio) con_format(first, sizeof first, "%02u", log.firstAudio);
    if (log.lastAudio) con_format(last, sizeof last, "%02u", log.lastAudio);
    line(log, "accuraterip first track: %s", first);
    line(log, "accuraterip last track: %s", last);
}

// Open calls this once the ids and the edges are in the record, since they are printed from there.
// A null drive only drops the lines about the drive.
void write_head(RipLogRecord& log, const SelectedDisc& selected, const DiscInfo& info,
                const char* options, const char* tocListing, uint32_t tocLength) {
    // "Quillon Version 1.45 (Oct 18 2025)": the title line up to its notice.
    const char* cut = str_find(kTitleLine, " - ");
    char program[128];
    uint32_t n = cut ? static_cast<uint32_t>(cut - kTitleLine) : str_length(kTitleLine);
    if (n >= sizeof program) n = sizeof program - 1;
    mem_copy(n, program, kTitleLine);
    program[n] = 0;
    line(log, "program: %s", program);

    const std::time_t now = std::time(nullptr);
    const std::tm* t = std::gmtime(&now);
    if (t) {
        // gmtime gives UTC, hence the "Z". Its years count from 1900 and its months from 0, so 125
        // and 9 print as 2025-10. When it fails, the log has no date line.
        line(log, "date: %04d-%02d-%02dT%02d:%02d:%02dZ", t->tm_year + 1900, t->tm_mon + 1,
             t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec);
    }
#ifdef _WIN32
    line(log, "platform: Windows");
#else
    line(log, "platform: Linux");
#endif
    const DriveInfo* d = selected.drive;
    if (selected.transport == TRANSPORT_ASPI) {
        line(log, "transport: ASPI");
        if (d) line(log, "device: %u:%u:%u", d->hostAdapter, d->targetId, d->lun);
    } else {
        line(log, "transport: native");
        if (d) {
            char root[16];
            DriveLabel(d->letter, root);
            line(log, "device: %s", root);
        }
    }
    if (d) {
        char field[64];
        clean(d->identification, 8, field, sizeof field);
        line(log, "drive vendor: %s", field);
        clean(d->identification + 8, 16, field, sizeof field);
        line(log, "drive product: %s", field);
        clean(d->identification + 24, 4, field, sizeof field);
        line(log, "drive revision: %s", field);
    }

    line(log, "options: %s", options);

    line(log, "toc:");
    // The listing as shown, its lines one by one with our line end.
    uint32_t start = 0;
    // A line is written when its '\n' is met, so the listing has to end in one. Trailing '\r' is
    // cut because write_line adds the line end, blank lines are dropped, and the rest is indented
    // by two spaces to stand under "toc:".
    for (uint32_t i = 0; i < tocLength; ++i) {
        if (tocListing[i] != '\n') continue;
        uint32_t stop = i;
        while (stop > start && (tocListing[stop - 1] == '\r')) --stop;
        if (stop > start) {
            char text[CON_FORMAT_MAX];
            uint32_t len = stop - start < sizeof text - 3 ? stop - start : sizeof text - 3;
            text[0] = ' ';
            text[1] = ' ';
            mem_copy(len, text + 2, tocListing + start);
            write_line(log, log.file, text, len + 2);
        }
        start = i + 1;
    }

    line(log, "disc id: %08x", log.cddbId);
    // The row number is a pointer difference, so `game` must point into GameTable itself and not
    // at a copy of an entry.
    if (d && d->game) {
        // Counted from 0, as the virtual drive's "game =" counts them.
        line(log, "game row: %u", static_cast<uint32_t>(d->game - GameTable));
        line(log, "game title: %s%s", d->game->title, RegionSuffix(d->game->console));
    } else {
        line(log, "game: no match");
    }
    if (info.cdTextPresent && info.cdText.disc[CDTEXT_TITLE][0]) {
        char album[CDTEXT_TEXT_SIZE];
        clean(info.cdText.disc[CDTEXT_TITLE], str_length(info.cdText.disc[CDTEXT_TITLE]), album,
              sizeof album);
        line(log, "cd-text album title: %s", album);
    }
    write_edges(log);
}

// The CDDB-style id from the LBA copy, through the MSF times it is made of.
uint32_t cddb_id(const DiscToc& lba, uint32_t count) {
    DiscToc msf{};
    // The bound is inclusive: the entry after the last track is the lead-out, whose time the id
    // needs for the disc's length.
    for (uint32_t i = 0; i <= count && i < TOC_MAX_ENTRIES; ++i) {
        // With the usual 150 lead-in frames and 75 frames a second, LBA 16000 becomes 16150
        // frames, which is 3 minutes, 35 seconds and 25 frames. Byte 0 of the address stays zero,
        // as MSF addresses use the other three.
        const uint32_t frames = EntryLba(lba.entries[i]) + LEAD_IN_FRAMES;
        msf.entries[i].address[1] = static_cast<uint8_t>(frames / FRAMES_PER_MINUTE);
        msf.entries[i].address[2] = static_cast<uint8_t>(frames / FRAMES_PER_SECOND % 60);
        msf.entries[i].address[3] = static_cast<uint8_t>(frames % FRAMES_PER_SECOND);
    }
    return ComputeDiscId(msf, static_cast<int32_t>(count));
}

// Escapes the five characters XML reserves: "R&B" becomes "R&amp;B", 7 bytes and a terminator. An
// entity that doesn't fit ends the text before it, so none is cut in half. Callers allow six bytes
// for each byte of a kNameSize name, the length of the longest entities, &quot; and &apos;.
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

void dat_rom(RipLogRecord& log, void* file, const char* name, uint64_t bytes,
             const SumsText& sums) {
    char escaped[kNameSize * 6];
    write_xml_text(escaped, sizeof escaped, name);
    char text[CON_FORMAT_MAX + 1];
    // Sizes of a CD's files fit 32 bits.
    uint32_t n = con_format(text, sizeof text,
                            "\t\t<rom name=\"%s\" size=\"%u\" crc=\"%s\" md5=\"%s\" sha1=\"%s\"/>",
                            escaped, static_cast<uint32_t>(bytes), sums.crc, sums.md5, sums.sha1);
    write_line(log, file, text, n);
}

// Hashes the file as it is on disk now. One that can't be read gets no entry and no message, which
// is how write_dat can ask for both a .cue and a .toc without knowing which exist.
void dat_file_entry(RipLogRecord& log, void* file, const char* name) {
    SumsText sums;
    uint64_t bytes = 0;
    if (SumsOfFile(name, &sums, &bytes)) dat_rom(log, file, name, bytes, sums);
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
void dat_image_files(RipLogRecord& log, void* file) {
    if (log.imageName[0]) {
        // The one file of /ONEFILE. Its sums were taken as it was written;
        // a file that did not get every track whole (a stop or a failed
        // write, kept at the question) is read back as it is.
        if (!file_present(log.imageName)) return;
        // The test for zero keeps a run without a plan from passing as complete through 0 == 0.
        if (log.planned > 0 && log.done == log.planned) {
            SumsText sums;
            const uint64_t bytes = log.image.bytes;
            SumsFinish(&log.image, &sums);
            dat_rom(log, file, log.imageName, bytes, sums);
        } else {
            dat_file_entry(log, file, log.imageName);
        }
        return;
    }
    // Only tracks that reached TrackEnd with their sums are listed here; a file deleted since then
    // is passed over.
    for (uint32_t i = 0; i < log.doneCount; ++i) {
        const DoneTrack& t = log.doneTracks[i];
        if (file_present(t.fileName)) dat_rom(log, file, t.fileName, t.bytes, t.sums);
    }
}

// Has to run while the log is still open, because its outcome is a line in the log. It also
// finishes the /ONEFILE sums, so it can run only once. A DAT that can't be created is noted there
// and the run's end goes on.
void write_dat(RipLogRecord& log) {
    char name[kNameSize + 8];
    str_copy(str_copy(name, log.baseTitle), ".dat");
    void* file = file_create_sequential(name);
    if (!file) {
        line(log, "dat file: not written");
        return;
    }
    char title[kNameSize * 6];
    write_xml_text(title, sizeof title, log.baseTitle);
    char text[CON_FORMAT_MAX + 1];
    const char kHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    write_line(log, file, kHead, sizeof kHead - 1);
    // The lengths of these fixed lines are counted by hand ("<datafile>" is 10, "\t</game>" is 8
    // with its tab), so a changed text needs a changed number.
    write_line(log, file, "<datafile>", 10);
    uint32_t n = con_format(text, sizeof text, "\t<game name=\"%s\">", title);
    write_line(log, file, text, n);
    dat_image_files(log, file);
    if (log.chdName[0]) dat_file_entry(log, file, log.chdName);
    char sheet[kNameSize + 8];
    str_copy(str_copy(sheet, log.baseTitle), ".cue");
    dat_file_entry(log, file, sheet);
    str_copy(str_copy(sheet, log.baseTitle), ".toc");
    dat_file_entry(log, file, sheet);
    write_line(log, file, "\t</game>", 8);
    write_line(log, file, "</datafile>", 11);
    file_close(file);
    line(log, "dat file: %s", name);
}

// Writes the run of zeroed sectors gathered so far as one line and empties it: start 1000 and
// length 3 give "1000-1002 (3 sectors)". With no run it does nothing, so callers needn't check.
void flush_zeroed_run(RipLogRecord& log) {
    Current& c = log.cur;
    if (c.runLength == 0) return;
    line(log, "recovery: zeroed lba %u-%u (%u sectors)", c.runStart, c.runStart + c.runLength - 1,
         c.runLength);
    c.runLength = 0;
}

void close_track(RipLogRecord& log, const char* result) {
    Current& c = log.cur;
    // The last run has no later sector to end it, so it is flushed here, ahead of the result line.
    flush_zeroed_run(log);
    if (c.recovering) line(log, "recovery: %u sectors recovered", c.recovered);
    char methods[96];
    char* end = methods;
    *end = 0;
    // Names the bits that Read collected, in the order of the enum and not of the reads: bits 1
    // and 3 give two names joined by a comma. Value 0 is left out, so a track with only that bit,
    // or none, shows "none". The buffer must hold all the names together, as str_copy is given no
    // limit.
    for (uint32_t m = 1; m < READ_DELIVERY_COUNT; ++m) {
        if (!(c.methods & (1u << m))) continue;
        if (end != methods) end = str_copy(end, ", ");
        end = str_copy(end, ReadDeliveryName(static_cast<ReadDelivery>(m)));
    }
    line(log, "read method: %s", end == methods ? "none" : methods);
    line(log, "result: %s", result);
    log.inTrack = false;
}

}  // namespace

void KeptOptions::Keep(int count, char** options) {
    char* end = text;
    *end = 0;
    for (int i = 0; options && i < count && options[i]; ++i) {
        const uint32_t len = str_length(options[i]);
        // The 2 covers a space and the terminator. The first option that doesn't fit ends the
        // list, so what is kept is an unbroken run of whole options from the start.
        if (static_cast<uint32_t>(end - text) + len + 2 >= sizeof text) break;
        if (end != text) *end++ = ' ';
        end = str_copy(end, options[i]);
    }
}

// The parentheses zero the record, so `file` is null and events that come before Open are ignored.
RipLog::RipLog() : log_(new RipLogRecord()) {}

RipLog::~RipLog() { delete log_; }

void RipLog::KeepOptions(const KeptOptions& options) { str_copy(options_, options.text); }

void RipLog::KeepToc(const char* listing, uint32_t length) {
    // The copy gets no terminator; tocLength_ is what marks its end.
    if (length > sizeof tocListing_) length = sizeof tocListing_;
    mem_copy(length, tocListing_, listing);
    tocLength_ = length;
}

void RipLog::Note(const char* text, uint32_t length) {
    KeepPendingError keep;
    // Notes are taken between tracks as well, so only the open file is asked for and not inTrack.
    if (!log_->file) return;
    write_line(*log_, log_->file, text, length);
}

void RipLog::Open(const Settings& settings, const char* baseTitle, const SelectedDisc& selected,
                  const DiscToc& toc, const DiscInfo& info, const FullToc* fullToc) {
    RipLogRecord& log = *log_;
    KeepPendingError keep;
    // Without /LOG nothing is created. A log already open must be caught before the record is
    // zeroed below, or its file handle and sums would be lost.
    if (!settings.ripLog || log.file) return;
    mem_zero(sizeof log, &log);
    log.settings = &settings;
    const char* title = baseTitle ? baseTitle : "";
    // The 8 leaves room for the extension and the terminator: the longest title taken is 292
    // bytes, and ".log" with its terminator makes 297 of the 300. A longer one means no log.
    if (str_length(title) + 8 > kNameSize) return;
    str_copy(log.baseTitle, title);
    str_copy(str_copy(log.name, title), ".log");
    char shown[kNameSize];
    printable_text(log.name, shown, sizeof shown);
    log.file = file_create_sequential(log.name);
    if (!log.file) {
        // `file` stays null after this, so the rip runs on without a log.
        show_error("Error: Unable to create the rip log \"%s\"", shown);
        return;
    }
    con_print("Rip Log File: \"%s\"\r\n", shown);

    log.cddbId = cddb_id(toc, info.trackCount);
    log.arIds = ComputeArDiscIds(toc, info.trackCount, fullToc, log.cddbId);
    // The edges are the disc's: its first track when that is audio, and
    // its last audio track.
    if (info.trackCount > 0 && !IsDataTrack(toc.entries[0]))
        log.firstAudio = toc.entries[0].trackNumber;
    // Counts down without wrapping below zero: three tracks are visited as 2, 1, 0, and an empty
    // disc not at all. For audio, audio, data the last audio track is the second.
    for (uint32_t i = info.trackCount; i-- > 0;) {
        if (!IsDataTrack(toc.entries[i])) {
            log.lastAudio = toc.entries[i].trackNumber;
            break;
        }
    }
    write_head(log, selected, info, options_, tocListing_, tocLength_);
}

void RipLog::Plan(const RipTrack* first, uint32_t count, bool speedControl, int16_t readSpeed) {
    RipLogRecord& log = *log_;
    KeepPendingError keep;
    if (!log.file) return;
    if (speedControl)
        line(log, "read speed: %hux", static_cast<uint16_t>(readSpeed));
    else
        line(log, "read speed: not controlled");
    line(log, "tracks to rip: %u", count);
    for (uint32_t i = 0; i < count; ++i) {
        // Data tracks are not ripped when only MP3s are wanted. Counted here, they would keep
        // `done` below `planned` and a full run would be reported as aborted.
        if (first[i].trackType != TRACK_AUDIO && log.settings->mp3Only) continue;
        ++log.planned;
    }
}

void RipLog::TrackBegin(const RipTrack& track) {
    RipLogRecord& log = *log_;
    KeepPendingError keep;
    if (!log.file) return;
    Current& c = log.cur;
    mem_zero(sizeof c, &c);
    // Only the pointer is kept, and TrackEnd reads the file name through it, so the track must
    // stay alive and in place until then.
    c.track = &track;
    c.audio = track.trackType == TRACK_AUDIO;
    // The empty name marks the first track. Later ones find it set and go on adding to the same
    // sums, since the image is one file across tracks.
    if (log.settings->oneFile && !log.imageName[0]) {
        str_copy(log.imageName, track.fileName);
        SumsStart(&log.image);
    }
    // The cases where hashing the bytes as they are written would not give the finished file's
    // sums: the APE library writes it, or it is changed after the rip.
    c.finalFile = c.audio && (log.settings->apeOutput || log.settings->normalize ||
                              (log.settings->mp3Output && log.settings->mp3Vbr));
    SumsStart(&c.file);
    c.pcmCrc = Crc32Add(0, nullptr, 0);
    // Leaves plain audio files. An MP3 at a constant bitrate falls between the two flags: its file
    // is hashed as written, but its samples need a CRC of their own.
    c.pcmInFile = c.audio && !c.finalFile && !log.settings->mp3Output;
    c.arFirst = track.trackNumber == log.firstAudio;
    c.arLast = track.trackNumber == log.lastAudio;
    log.inTrack = true;
    empty_line(log);
    line(log, "track: %02hu", static_cast<uint16_t>(track.trackNumber));
    line(log, "type: %s", track_kind(track));
    line(log, "file: %s", track.fileName);
    line(log, "lba range: %u-%u", track.firstLba, track.lastLba);
    line(log, "sectors: %u", track.sectors);
}

// Leaves `done` alone, in step with Plan, which doesn't count the data tracks an MP3-only run
// passes over.
void RipLog::TrackSkipped() {
    RipLogRecord& log = *log_;
    KeepPendingError keep;
    if (!log.file || !log.inTrack) return;
    line(log, "result: skipped");
    log.inTrack = false;
}

void RipLog::Read(ReadDelivery how) {
    RipLogRecord& log = *log_;
    if (!log.file || !log.inTrack) return;
    // One bit per way of reading, so repeats cost nothing. The mask has eight bits, so a value
    // above 7 would be lost.
    log.cur.methods = static_cast<uint8_t>(log.cur.methods | 1u << how);
}

// Belongs after Open, which zeroes the record and finds the edges passed on here, and before the
// first Audio, which adds to what this starts.
void RipLog::TakeAudioLayout(const AudioLayout& layout) {
    RipLogRecord& log = *log_;
    if (!log.file) return;
    ArDiscStart(&log.ar, layout, log.firstAudio, log.lastAudio);
}

void RipLog::Audio(const RipTrack& /*track*/, uint32_t lba, const uint8_t* pcm, uint32_t bytes) {
    RipLogRecord& log = *log_;
    if (!log.file || !log.inTrack) return;
    Current& c = log.cur;
    if (c.pcmInFile) {
        // The first chunk must be reported here before its bytes reach Written; the other way
        // round, the header's CRC would take in samples and the PCM CRC would be wrong.
        if (!c.headerTaken) {
            c.headerCrc = c.file.crc;
            c.headerTaken = true;
        }
        c.pcmBytes += bytes;
    } else {
        c.pcmCrc = Crc32Add(c.pcmCrc, pcm, bytes);
    }
    // Goes by sector and not by the track being written, because a later track's pregap can be in
    // this track's file.
    ArDiscAdd(&log.ar, lba, pcm, bytes);
}

void RipLog::Written(const void* data, uint32_t bytes) {
    RipLogRecord& log = *log_;
    if (!log.file || !log.inTrack) return;
    // The image's sums take the bytes before the finalFile test, as they cover the whole /ONEFILE
    // file whatever the track's own sums come from.
    if (log.imageName[0]) SumsAdd(&log.image, data, bytes);
    if (log.cur.finalFile) return;
    SumsAdd(&log.cur.file, data, bytes);
}

void RipLog::ChdMade(const char* chd, const char* sha1) {
    RipLogRecord& log = *log_;
    KeepPendingError keep;
    if (!log.file) return;
    line(log, "chd: %s", chd);
    line(log, "chd-sha1: %s", sha1);
    // The name is kept for the DAT; one too long for the field still has its lines in the log but
    // gets no DAT entry.
    if (str_length(chd) < sizeof log.chdName) str_copy(log.chdName, chd);
}

void RipLog::ReadError(uint32_t lba, uint32_t count, const char* why) {
    RipLogRecord& log = *log_;
    KeepPendingError keep;
    if (!log.file) return;
    // The range is inclusive, so 27 sectors from 500 print as 500-526, and `count` must be at
    // least 1.
    line(log, "read error: lba %u-%u, sense: %s", lba, lba + count - 1, why ? why : "none");
}

void RipLog::Rescue(const ChunkRescue& rescue) {
    RipLogRecord& log = *log_;
    KeepPendingError keep;
    if (!log.file || !log.inTrack) return;
    line(log, "rescue: sector by sector, %u of %u read", rescue.Count() - rescue.Unreadable(),
         rescue.Count());
}

void RipLog::Answer(char answer, const ChunkRescue& rescue, SectorFill fill) {
    RipLogRecord& log = *log_;
    KeepPendingError keep;
    if (!log.file || !log.inTrack) return;
    Current& c = log.cur;
    if (answer == 'r') {
        line(log, "answer: retry");
    } else if (answer == 'i') {
        // Each run of unreadable sectors; the others are kept as read.
        for (uint32_t i = 0; i < rescue.Count();) {
            // With 8 sectors from LBA 200 and indexes 2, 3 and 6 unread, this writes 202-203 (2
            // sectors) and 206-206 (1 sector) and adds 3 to `zeroed`. Sectors filled with blank
            // mode 1 or 2 sectors count as zeroed too.
            if (!rescue.Failed(i)) {
                ++i;
                continue;
            }
            uint32_t end = i;
            while (end < rescue.Count() && rescue.Failed(end)) ++end;
            const uint32_t first = rescue.Lba() + i, n = end - i;
            if (fill == SectorFill::Zeros) {
                line(log, "answer: ignore, zeroed lba %u-%u (%u sectors)", first, first + n - 1, n);
            } else {
                line(log,
                     "answer: ignore, filled lba %u-%u with blank mode %u sectors (%u sectors)",
                     first, first + n - 1, fill == SectorFill::BlankMode1 ? 1u : 2u, n);
            }
            c.zeroed += n;
            i = end;
        }
    } else {
        line(log, "answer: abort");
    }
}

void RipLog::RecoverySector(uint32_t lba, bool recovered) {
    RipLogRecord& log = *log_;
    KeepPendingError keep;
    if (!log.file || !log.inTrack) return;
    Current& c = log.cur;
    // Recovery mode has no event of its own: the first sector reported in it writes the
    // announcement, once per track.
    if (!c.recovering) {
        c.recovering = true;
        line(log, "answer: recovery mode, one sector at a time to the track's end");
    }
    if (recovered) {
        flush_zeroed_run(log);
        ++c.recovered;
        return;
    }
    // A run grows only while the sectors follow each other. After 100 and 101, a zeroed 105 first
    // writes out 100-101 and then starts a run of its own.
    if (c.runLength && c.runStart + c.runLength != lba) flush_zeroed_run(log);
    if (c.runLength == 0) c.runStart = lba;
    ++c.runLength;
    ++c.zeroed;
}

namespace {

// The track's AccurateRip lines. Sums whose range goes on into a later
// file (its pregap, under /REDUMP) get their places, filled in at the close.
void write_ar_sums(RipLogRecord& log, uint8_t number) {
    const ArTrack* t = ArDiscTrack(log.ar, number);
    // No entry gives zeros, and a complete one its final sums. A full pending list also ends here,
    // with the sums as they stand.
    if (!t || ArTrackComplete(*t) || log.pendingCount >= TOC_MAX_TRACKS) {
        line(log, "accuraterip v1: %08x", t ? t->sums.v1 : 0);
        line(log, "accuraterip v2: %08x", t ? t->sums.v2 : 0);
        return;
    }
    PendingSums& p = log.pending[log.pendingCount++];
    const char kHead[] = "accuraterip v1: ";
    p.trackNumber = number;
    // `written` is where the next line starts and the heading is 16 characters, so at 5000 the
    // digits begin at 5016. The eight dots hold the place of eight hex digits.
    p.v1At = log.written + sizeof kHead - 1;
    line(log, "accuraterip v1: ........");
    // Must be taken after the v1 line, which moved `written` on by 24 characters and the line end.
    // The v2 heading is as long as v1's, so the same size serves.
    p.v2At = log.written + sizeof kHead - 1;
    line(log, "accuraterip v2: ........");
}

// The pending sums into their places, with what arrived of their ranges.
void fill_pending_sums(RipLogRecord& log) {
    // Runs on the closed log, reached by name. Exactly 8 characters replace the 8 dots, without
    // the terminator, so nothing after them moves.
    if (log.writeFailed) return;
    for (uint32_t i = 0; i < log.pendingCount; ++i) {
        const PendingSums& p = log.pending[i];
        const ArTrack* t = ArDiscTrack(log.ar, p.trackNumber);
        if (!t) continue;
        char text[9];
        FileError err;
        con_format(text, sizeof text, "%08x", t->sums.v1);
        update_file_at(log.name, p.v1At, text, 8, &err);
        con_format(text, sizeof text, "%08x", t->sums.v2);
        update_file_at(log.name, p.v2At, text, 8, &err);
    }
}

}  // namespace

void RipLog::TrackEnd() {
    RipLogRecord& log = *log_;
    KeepPendingError keep;
    if (!log.file || !log.inTrack) return;
    Current& c = log.cur;
    SumsText sums;
    uint64_t bytes = 0;
    if (c.finalFile) {
        const char* why = log.settings->apeOutput   ? "encoded by the APE library"
                          : log.settings->normalize ? "normalized after the rip"
                                                    : "MP3 VBR header written after the rip";
        // Without the finished file there are no sums: the track ends as incomplete, stays out of
        // `done` and the DAT, and the run is then reported as aborted.
        if (!SumsOfFile(c.track->fileName, &sums, &bytes)) {
            line(log, "hashed: final file could not be read");
            close_track(log, "incomplete");
            return;
        }
        line(log, "hashed: final file (%s)", why);
    } else {
        bytes = c.file.bytes;
        SumsFinish(&c.file, &sums);
        line(log, "hashed: while written");
    }
    line(log, "bytes: %u", static_cast<uint32_t>(bytes));
    line(log, "crc32: %s", sums.crc);
    line(log, "md5: %s", sums.md5);
    line(log, "sha1: %s", sums.sha1);
    if (c.audio) {
        // Of the audio as read (zeroed sectors included), before any
        // encoding or normalizing.
        const uint32_t pcmCrc =
            c.pcmInFile ? Crc32Tail(c.file.crc, c.headerCrc, c.pcmBytes) : c.pcmCrc;
        line(log, "pcm crc32: %08x", pcmCrc);
        write_ar_sums(log, c.track->trackNumber);
        const char* edge = c.arFirst && c.arLast ? "first, last"
                           : c.arFirst           ? "first"
                           : c.arLast            ? "last"
                                                 : "none";
        line(log, "accuraterip edge: %s", edge);
    }
    DoneTrack& done = log.doneTracks[log.doneCount++];
    str_copy(done.fileName, c.track->fileName);
    done.bytes = bytes;
    done.sums = sums;
    // Zeroed sectors don't keep a track from counting as done; the result line below and the flaws
    // in the closing status tell of them.
    ++log.done;
    if (c.zeroed) {
        char text[40];
        con_format(text, sizeof text, "%u sectors zeroed", c.zeroed);
        close_track(log, text);
    } else {
        close_track(log, "ok");
    }
}

void RipLog::RunEnd(const RipFlaws& flaws) {
    RipLogRecord& log = *log_;
    KeepPendingError keep;
    if (!log.file) return;
    // A track still open here was stopped before its TrackEnd, so it gets the bytes seen by
    // Written and an incomplete result, but no sums.
    if (log.inTrack) {
        line(log, "bytes written: %u", static_cast<uint32_t>(log.cur.file.bytes));
        close_track(log, "incomplete");
    }
    empty_line(log);
    const ArDiscIds& ids = log.arIds;
    line(log, "accuraterip disc id1: %08x", ids.id1);
    line(log, "accuraterip disc id2: %08x", ids.id2);
    line(log, "accuraterip cddb id: %08x", ids.cddb);
    // The name of the disc's entry in the AccurateRip database.
    line(log, "accuraterip key: %03u-%08x-%08x-%08x", ids.audioTracks, ids.id1, ids.id2, ids.cddb);
    write_dat(log);
    // Missing tracks outrank flaws, so the flaws are described only when every planned track was
    // completed. A run that planned none counts as aborted.
    if (log.planned == 0 || log.done < log.planned) {
        line(log, "status: aborted (%u of %u tracks ripped)", log.done, log.planned);
    } else if (flaws.Any()) {
        char what[CON_FORMAT_MAX - 16];
        flaws.Describe(what, sizeof what);
        line(log, "status: %s", what);
    } else {
        line(log, "status: all tracks read without errors");
    }
    file_close(log.file);
    // Later events, a second RunEnd among them, now find no log and return. The pending sums come
    // last because they are written into the file by its name.
    log.file = nullptr;
    fill_pending_sums(log);
}
