#include "ripper/extract.h"

#include <cstdarg>

#include "conlib/console.h"
#include "conlib/files.h"
#include "conlib/format.h"
#include "conlib/startup.h"
#include "conlib/text.h"
#include "conlib/wav.h"
#include "device/abort_flags.h"
#include "device/mmc.h"
#include "device/scsi.h"
#include "device/sense.h"
#include "device/speed.h"
#include "disc/audio_offset.h"
#include "disc/sector_rescue.h"
#include "disc/sectors.h"
#include "disc/secure_read.h"
#include "disc/toc.h"
#include "encoders/encoders.h"
#include "ripper/abort.h"
#include "ripper/exit_status.h"
#include "ripper/normalize.h"
#include "ripper/options.h"
#include "ripper/rip_drive.h"
#include "ripper/rip_flaws.h"
#include "ripper/rip_session.h"
#include "ripper/track_sink.h"

namespace {

constexpr uint32_t kRecoveryWindow = 41;  // last sectors of a data track read one by one

const char kRecoveryStart[] =
    "Entering Read Error Recovery Mode for gap/lead-out area (expect slowdown)...\r\n";
const char kRecoveredAll[] = "\r\nNote: Recovered all data sectors(s) near gap/lead-out area!\r\n";
const char kIgnored[] = "\r\nNote: Nulled/Zeroed sectors and ignored read errors\r\n";
const char kDeleteQuestion[] = "Delete unfinished file[Y,N]?";

void write_color(uint16_t attribute, const char* format, ...) CON_PRINTF_LIKE(2, 3);
void write_color(uint16_t attribute, const char* format, ...) {
    char text[CON_FORMAT_MAX + 1];
    va_list ap;
    va_start(ap, format);
    uint32_t n = con_vformat(text, sizeof text, format, ap);
    va_end(ap);
    con_write_color(text, n, attribute);
}

// The handler may ask to stop after the track at any moment; a state change
// of ours must not overwrite that request.
void enter_state(uint8_t next) {
    // A failed exchange loads the current state into `current`, so the loop looks again for the
    // stop request before each new try. If that request is there, the state stays untouched and
    // the caller has to check for it.
    uint8_t current = RipState.load();
    while (current != RIP_STOP_AFTER_TRACK && !RipState.compare_exchange_weak(current, next)) {
    }
}

// What rip_track does after a read error. Next delivers the chunk, now zeros, as if it had been
// read; Retry reads the same chunk again; Stop ends the extraction; Recovered goes on with the
// track's last sector, which is already in the file.
enum class Step { Next, Retry, Stop, Recovered };

struct TrackRun {
    const Settings* set;
    RipObservers* observers;  // null for a second reading
    RipDrive* rd;
    TrackSink* sink;  // null for a second reading
    const RipTrack* track;
    bool audio;
    uint32_t sectorSize;
    uint32_t lba;
    uint32_t remaining;
    uint32_t chunk;
    uint32_t start;
    bool fileDone;           // every sector of the track is in its file
    uint32_t zeroSamples;    // filled by the read offset's shift
    RipFlaws::Track* flaws;  // null for a second reading
};

bool read_unlogged(const Settings& set, RipDrive& rd, bool audio, uint32_t sectorSize, uint32_t lba,
                   uint32_t count, uint32_t* zeroSamples) {
    if (audio && set.readOffset != 0) {
        // The drive's own sectors are read (securely, if asked), then shifted.
        uint32_t zeros = 0;
        if (!rd.shifter.ReadShifted(lba, count, set.readOffset, &zeros,
                                    set.secureAudio ? &rd.secure : nullptr)) {
            return false;
        }
        *zeroSamples += zeros;
        return true;
    }
    if (set.secureAudio) return rd.secure.ReadSectors(audio, sectorSize, lba, count);
    if (audio) return rd.reader.ReadAudioChunk(lba, count);
    if (sectorSize == USER_SECTOR_SIZE) return rd.reader.ReadUserData(lba, count);
    return rd.reader.ReadRawDataChunk(lba, count);
}

bool read_sectors(TrackRun& t, uint32_t lba, uint32_t count) {
    const bool ok = read_unlogged(*t.set, *t.rd, t.audio, t.sectorSize, lba, count, &t.zeroSamples);
    if (ok && t.observers) t.observers->Read(t.rd->reader.LastDelivery());
    return ok;
}

// The rip's own read, for the sector-by-sector rescue of a failed chunk.
class TrackReads final : public ChunkReads {
public:
    explicit TrackReads(TrackRun& t) : t_(t) {}
    bool Read(uint32_t lba, uint32_t count) override { return read_sectors(t_, lba, count); }
    const uint8_t* Data() const override { return t_.rd->reader.Data(); }

private:
    TrackRun& t_;
};

// An image of the disc as it is keeps raw data sectors whose EDC does not
// fit their bytes: each is listed, none is a read error.
void note_bad_edc(TrackRun& t, const uint8_t* data, uint32_t lba, uint32_t count) {
    if (t.audio || t.sectorSize != RAW_SECTOR_SIZE || !t.set->redump || !t.flaws) return;
    for (uint32_t i = 0; i < count; ++i) {
        if (RawSectorEdcFits(data + i * RAW_SECTOR_SIZE)) continue;
        t.observers->NoteFormat("edc-mismatch-kept: lba %u", lba + i);
        ++t.flaws->edcKept;
    }
}

// The chunk (in the drive's data, or the rescue's) to the verification, the
// log and the sink.
bool deliver_chunk(TrackRun& t, const uint8_t* data) {
    const uint32_t bytes = t.chunk * t.sectorSize;
    note_bad_edc(t, data, t.lba, t.chunk);
    if (t.audio) t.observers->Audio(*t.track, t.lba, data, bytes);
    // After the recovery the track's file already ends with this chunk.
    if (t.fileDone) return true;
    const SinkResult r = t.sink->Put(data, bytes);
    if (r == SinkResult::WriteFailed) show_error("\r\nError: Write operation failed");
    return r == SinkResult::Done;
}

// The last sectors of a data track, one at a time; unreadable ones become
// zeros so the file keeps its size. Leaves the track at its final chunk.
Step recover_gap_sectors(TrackRun& t) {
    con_write_color(kRecoveryStart, sizeof kRecoveryStart - 1, CON_BRIGHT_YELLOW);
    const uint32_t last = t.track->lastLba;
    uint32_t recovered = 0, failed = 0;
    const SectorFill fill = FillFor(t.track->trackType, t.sectorSize);
    uint8_t blank[RAW_SECTOR_SIZE];
    for (uint32_t lba = t.lba, n = 0; n < t.remaining; ++lba, ++n) {
        const uint8_t* sector = t.rd->reader.Data();
        if (read_sectors(t, lba, 1)) {
            ++recovered;
            t.observers->RecoverySector(lba, true);
            note_bad_edc(t, sector, lba, 1);
        } else {
            FillSector(fill, lba, t.sectorSize, blank);
            sector = blank;
            ++failed;
            ++t.flaws->zeroed;
            t.observers->RecoverySector(lba, false);
        }
        const SinkResult r = t.sink->Put(sector, t.sectorSize);
        if (r != SinkResult::Done) {
            if (r == SinkResult::WriteFailed) show_error("Error: Write operation failed");
            return Step::Stop;
        }
        char line[CON_FORMAT_MAX + 1];
        uint32_t length = con_format(
            line, sizeof line,
            "Progress : LBA: %06u/%06u (%u), Sectors Recovered / Failed: %u / %u      \r", lba,
            last, last - lba, recovered, failed);
        WriteProgressLine(line, length);
        if (AbortRequested.load()) break;
    }
    t.fileDone = true;
    if (failed == 0) {
        con_write_color(kRecoveredAll, sizeof kRecoveredAll - 1, CON_BRIGHT_YELLOW);
    } else {
        write_color(CON_BRIGHT_YELLOW,
                    "\r\nNote: Nulled/Zeroed %u unreadable data sector(s) near gap/lead-out "
                    "area\r\n",
                    failed);
    }
    RestartUnit(t.rd->drive);
    t.lba = last;
    t.remaining = 1;
    t.chunk = 1;
    return Step::Recovered;
}

// A failed chunk is read again sector by sector; only what stays unreadable
// is asked about. Next: the rescue's data holds the chunk.
Step handle_read_error(TrackRun& t) {
    // The reason is the chunk's: kept before the rescue's reads replace it.
    char why[CON_FORMAT_MAX + 1];
    con_format(why, sizeof why, "%s", DescribeDeviceError(t.rd->drive.LastStatus(), "Failure"));
    if (!t.audio && t.remaining <= kRecoveryWindow) {
        write_color(CON_BRIGHT_RED, "\r\nRead Error: %s\r\n", why);
        t.observers->ReadError(t.lba, t.chunk, why);
        WaitUntilReady(t.rd->drive);
        return recover_gap_sectors(t);
    }
    t.observers->ReadError(t.lba, t.chunk, why);
    WaitUntilReady(t.rd->drive);
    ChunkRescue& rescue = t.rd->rescue;
    TrackReads reads(t);
    rescue.Rescue(reads, t.lba, t.chunk, t.sectorSize);
    t.observers->Rescue(rescue);
    if (rescue.Unreadable() == 0) return Step::Next;
    // What the rescue's failures left is not the chunk's reason to show.
    DescribeDeviceError(t.rd->drive.LastStatus(), "Failure");
    write_color(CON_BRIGHT_RED, "\r\nRead Error: %s (LBA %06u to %06u)\r\n", why,
                rescue.FirstUnreadable(), rescue.LastUnreadable());

    con_cursor_visible(true, nullptr);
    const char answer = con_ask_abort_retry_ignore();
    const SectorFill fill = FillFor(t.track->trackType, t.sectorSize);
    t.observers->Answer(answer, rescue, fill);
    switch (answer) {
        case 'r':
            return Step::Retry;
        case 'i':
            rescue.Fill(fill);
            t.flaws->zeroed += rescue.Unreadable();
            con_write_color(kIgnored, sizeof kIgnored - 1, CON_BRIGHT_YELLOW);
            RestartUnit(t.rd->drive);
            return Step::Next;
        default:
            NoteOutcome(kExitNoDrive);
            if (con_ask_yes_no(kDeleteQuestion, sizeof kDeleteQuestion - 1)) {
                t.sink->Discard();
                file_delete(t.track->fileName);
            }
            return Step::Stop;
    }
}

// Before a track's first read: its sink, the read speed, and the track's
// three lines on the console.
bool prepare_track(TrackRun& t, bool speedControl, int16_t readSpeed) {
    const RipTrack& track = *t.track;
    if (!t.sink->Begin(track)) return false;
    const char* kind;
    if (t.audio) {
        kind = "Audio";
        if (speedControl) SetCdSpeed(t.rd->drive, SpeedRequest(readSpeed));
    } else {
        if (t.sectorSize == USER_SECTOR_SIZE && speedControl) SetCdSpeed(t.rd->drive, SPEED_MAX);
        kind = "Data";
    }
    // The name holds the track's CD-TEXT title: shown, never obeyed.
    char shownName[RIP_FILE_NAME_SIZE];
    printable_text(track.fileName, shownName, sizeof shownName);
    con_print(
        "Ripping  : %s Track %02u (%s Bytes)\r\nLBA Range: %06u to %06u (%s Sectors)\r\n"
        "File Name: \"%s\"\r\n",
        kind, static_cast<unsigned>(track.trackNumber), track.sizeText, track.firstLba,
        track.lastLba, track.sectorsText, shownName);
    return true;
}

// The read offset's magnitude, and its sign as the option takes it.
const char* offset_sign(int32_t offset) { return offset < 0 ? "-" : "+"; }
uint32_t offset_magnitude(int32_t offset) {
    const int64_t n = offset;
    return static_cast<uint32_t>(n < 0 ? -n : n);
}

void report_zero_samples(const TrackRun& t) {
    const unsigned number = t.track->trackNumber;
    t.observers->NoteFormat("offset-zero-samples: track %02u, %u", number, t.zeroSamples);
    if (t.zeroSamples == 0) return;
    write_color(CON_BRIGHT_YELLOW,
                "\r\nNote: Zero-filled %u audio sample(s) out of the drive's reach "
                "(read offset %s%u)\r\n",
                t.zeroSamples, offset_sign(t.set->readOffset), offset_magnitude(t.set->readOffset));
}

// Reads a track whose file is ready chunk by chunk to its end, with the
// progress line, the read errors' answers, the encoder's end and the
// normalization. False means stop.
bool rip_track(TrackRun& t) {
    enter_state(RIP_RIPPING);
    t.start = con_tick_count();
    t.chunk = SECTORS_PER_READ;
    t.lba = t.track->firstLba;
    t.remaining = t.track->sectors;
    while (t.remaining > 0) {
        if (t.chunk > t.remaining) t.chunk = t.remaining;
        const uint8_t* data = t.rd->reader.Data();
        if (!read_sectors(t, t.lba, t.chunk)) {
            Step step = handle_read_error(t);
            if (step == Step::Stop) return false;
            if (step == Step::Retry) continue;
            if (step == Step::Next) data = t.rd->rescue.Data();
        }
        if (!deliver_chunk(t, data)) return false;

        const uint32_t elapsed = con_tick_count() - t.start;
        if (AbortRequested.load()) return false;
        t.remaining -= t.chunk;
        const uint32_t percent = 100 - static_cast<uint32_t>(static_cast<uint64_t>(t.remaining) *
                                                             100 / t.track->sectors);
        char line[PROGRESS_LINE_LENGTH + 1];
        uint32_t n = FormatProgressLine(line, percent, t.lba, t.lba + t.chunk - 1, elapsed);
        WriteProgressLine(line, n);
        t.lba += t.chunk;
    }
    if (t.audio && t.set->readOffset != 0) report_zero_samples(t);
    return t.sink->End();
}

}  // namespace

uint32_t FormatProgressLine(char* out, uint32_t percent, uint32_t firstLba, uint32_t lastLba,
                            uint32_t elapsedMs) {
    uint32_t n = con_format(out, PROGRESS_LINE_LENGTH,
                            "Progress : %3u%%, LBA: %06u to %06u, (%02u.%02u seconds)", percent,
                            firstLba, lastLba, elapsedMs / 1000, elapsedMs % 1000 / 10);
    while (n < PROGRESS_LINE_LENGTH - 1) out[n++] = ' ';
    out[n++] = '\r';
    out[n] = 0;
    return n;
}

uint32_t TrackSectorSize(const RipTrack& track) {
    // Everything but TRACK_MODE1_2048, audio included, is handled in raw sectors.
    return track.trackType == TRACK_MODE1_2048 ? USER_SECTOR_SIZE : RAW_SECTOR_SIZE;
}

bool ReadTrackSectors(const Settings& settings, RipDrive& rd, const RipTrack& track, uint32_t lba,
                      uint32_t count) {
    TrackRun t{};
    t.set = &settings;
    t.rd = &rd;
    t.track = &track;
    t.audio = track.trackType == TRACK_AUDIO;
    t.sectorSize = TrackSectorSize(track);
    return read_sectors(t, lba, count);
}

bool ExtractTracks(RipSession& s, const RipTrack* first, uint32_t count, uint32_t totalSectors) {
    const Settings& set = s.settings;
    RipDrive& rd = s.rd;
    uint32_t overallMs = 0, sectorsDone = 0, tracksDone = 0;
    s.verify.Start(rd.secure);
    rd.secure.KeepBadEdc(set.redump);
    if (set.readOffset != 0)
        s.observers.NoteFormat("read-offset: %s%u", offset_sign(set.readOffset),
                               offset_magnitude(set.readOffset));
    // The hidden track one audio's own file goes before track 1's.
    const RipTrack* hidden =
        first == &s.info.ripTracks[0] && s.info.hiddenTrack.sectors ? &s.info.hiddenTrack : nullptr;
    const uint32_t files = count + (hidden ? 1 : 0);
    if (hidden) totalSectors += hidden->sectors;
    for (uint32_t i = 0; i < files; ++i) {
        if (AbortRequested.load() || RipState.load() == RIP_STOP_AFTER_TRACK) return false;
        enter_state(RIP_BUSY);
        if (RipState.load() == RIP_STOP_AFTER_TRACK) return false;
        const uint32_t reached = con_tick_count();

        TrackRun t{};
        t.set = &set;
        t.observers = &s.observers;
        t.rd = &rd;
        t.track = hidden ? (i ? &first[i - 1] : hidden) : &first[i];
        t.sink = &s.sinks.For(*t.track);
        t.audio = t.track->trackType == TRACK_AUDIO;
        t.sectorSize = TrackSectorSize(*t.track);
        t.flaws = &s.flaws.Of(t.track->trackNumber);

        uint32_t started = reached;
        s.observers.TrackBegin(*t.track);
        if (set.mp3Only && !t.audio) {
            s.observers.TrackSkipped();
            con_print("Skipping : Data Track %02u (%s Bytes)",
                      static_cast<unsigned>(t.track->trackNumber), t.track->sizeText);
        } else {
            if (!prepare_track(t, s.speedControl, s.readSpeed) || !rip_track(t)) return false;
            if (set.secureAudio)
                t.flaws->uncertain += s.verify.SecureTrackDone(rd.secure, *t.track, s.observers);
            s.observers.TrackEnd();
            started = t.start;
        }

        overallMs += con_tick_count() - started;
        sectorsDone += t.track->sectors;
        ++tracksDone;
        // No sectors planned at all: every track done is everything.
        const uint32_t percent =
            totalSectors
                ? static_cast<uint32_t>(static_cast<uint64_t>(sectorsDone) * 100 / totalSectors)
                : 100;
        write_color(CON_BRIGHT_YELLOW,
                    "\r\nOverall %%: %3u%% (%u/%u tracks), %u:%02u.%02u elapsed\r\n\n", percent,
                    tracksDone, files, overallMs / 60000, overallMs / 1000 % 60,
                    overallMs % 1000 / 10);
        con_sleep(0);
    }
    s.sinks.Close();
    if (set.secureAudio) s.verify.SecureRipDone(rd.secure, s.flaws.Zeroed(), s.observers);
    if (set.verifyRip) s.verify.VerifyTracks(rd, first, count, &s.flaws, s.observers);
    return true;
}
