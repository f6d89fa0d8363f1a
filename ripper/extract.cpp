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
#include "disc/sectors.h"
#include "disc/secure_read.h"
#include "disc/toc.h"
#include "encoders/encoders.h"
#include "ripper/abort.h"
#include "ripper/exit_status.h"
#include "ripper/normalize.h"
#include "ripper/options.h"
#include "ripper/rip_drive.h"
#include "ripper/riplog.h"
#include "ripper/verify.h"

namespace {

constexpr uint32_t kRecoveryWindow = 41;  // last sectors of a data track read one by one
constexpr uint32_t kMp3BufferSize = 65536;

const char kRecoveryStart[] =
    "Entering Read Error Recovery Mode for gap/lead-out area (expect slowdown)...\r\n";
const char kRecoveredAll[] = "\r\nNote: Recovered all data sectors(s) near gap/lead-out area!\r\n";
const char kIgnored[] = "\r\nNote: Nulled/Zeroed sectors and ignored read errors\r\n";
const char kDeleteQuestion[] = "Delete unfinished file[Y,N]?";
const char kNormalizing[] = "\r\nNotice   : Normalizing/Amplifying...";

const uint8_t kZeroSector[RAW_SECTOR_SIZE] = {};
uint8_t g_mp3Output[kMp3BufferSize];
void* g_trackFile = nullptr;

void write_color(uint16_t attribute, const char* format, ...) CON_PRINTF_LIKE(2, 3);
void write_color(uint16_t attribute, const char* format, ...) {
    char text[CON_FORMAT_MAX + 1];
    va_list ap;
    va_start(ap, format);
    uint32_t n = con_vformat(text, sizeof text, format, ap);
    va_end(ap);
    con_write_color(text, n, attribute);
}

void close_track_file() {
    file_close(g_trackFile);
    g_trackFile = nullptr;
}

// The handler may ask to stop after the track at any moment; a state change
// of ours must not overwrite that request.
void enter_state(uint8_t next) {
    uint8_t current = RipState.load();
    while (current != RIP_STOP_AFTER_TRACK && !RipState.compare_exchange_weak(current, next)) {
    }
}

enum class Step { Next, Retry, Stop, Recovered };

struct TrackRun {
    RipDrive* rd;
    const RipTrack* track;
    bool audio;
    bool ape;
    bool mp3;
    uint32_t sectorSize;
    uint32_t lba;
    uint32_t remaining;
    uint32_t chunk;
    uint32_t start;
    uint32_t mp3Samples;
    bool fileDone;         // every sector of the track is in its file
    uint32_t zeroSamples;  // filled by the read offset's shift
};

bool read_unlogged(RipDrive& rd, bool audio, uint32_t sectorSize, uint32_t lba, uint32_t count,
                   uint32_t* zeroSamples) {
    if (audio && g_settings.readOffset != 0) {
        // The drive's own sectors are read (securely, if asked), then shifted.
        uint32_t zeros = 0;
        if (!rd.shifter.ReadShifted(lba, count, g_settings.readOffset, &zeros,
                                    g_settings.secureAudio ? &rd.secure : nullptr)) {
            return false;
        }
        *zeroSamples += zeros;
        return true;
    }
    if (g_settings.secureAudio) return rd.secure.ReadSectors(audio, sectorSize, lba, count);
    if (audio) return rd.reader.ReadAudioChunk(lba, count);
    if (sectorSize == USER_SECTOR_SIZE) return rd.reader.ReadUserData(lba, count);
    return rd.reader.ReadRawDataChunk(lba, count);
}

bool read_sectors(TrackRun& t, uint32_t lba, uint32_t count) {
    const bool ok = read_unlogged(*t.rd, t.audio, t.sectorSize, lba, count, &t.zeroSamples);
    if (ok) RipLogRead(t.rd->reader.LastDelivery());
    return ok;
}

// False once the write failed, its outcome noted: the caller reports it.
bool write_track_file(const void* data, uint32_t length) {
    if (file_write(g_trackFile, data, length)) {
        RipLogWritten(data, length);
        return true;
    }
    NoteOutcome(kExitWriteError);
    return false;
}

// The chunk in the drive's data to the encoder (APE, MP3) and the track file.
bool deliver_chunk(TrackRun& t) {
    const uint32_t bytes = t.chunk * t.sectorSize;
    const uint8_t* data = t.rd->reader.Data();
    uint32_t length = bytes;
    if (t.audio && g_settings.verifyRip) VerifyNoteAudio(*t.track, data, bytes);
    if (t.audio) RipLogAudio(data, bytes);
    if (t.audio && t.ape) {
        int32_t r = ape_compress_add_data(data, bytes);
        if (r != 0) {
            NoteOutcome(ape_result_is_write_error(r) ? kExitWriteError : kExitFailed);
            show_error("\r\nError: APE encoding failure (%d)", r);
            return false;
        }
    } else if (t.audio && t.mp3) {
        uint32_t left = bytes / 2;
        uint32_t per = t.mp3Samples;
        const uint8_t* in = data;
        uint32_t out = 0;
        while (left > 0) {
            if (per > left) per = left;
            uint32_t produced = 0;
            if (mp3_encode_chunk(per, in, g_mp3Output + out, kMp3BufferSize - out, &produced) !=
                    0 ||
                produced > kMp3BufferSize - out) {
                show_error("\r\nError: MP3 encoding failure");
                mp3_close_stream();
                return false;
            }
            in += per * 2;
            out += produced;
            left -= per;
        }
        data = g_mp3Output;
        length = out;
    }
    if (g_trackFile && !t.fileDone && !write_track_file(data, length)) {
        show_error("\r\nError: Write operation failed");
        return false;
    }
    return true;
}

// The last sectors of a data track, one at a time; unreadable ones become
// zeros so the file keeps its size. Leaves the track at its final chunk.
Step recover_gap_sectors(TrackRun& t) {
    con_write_color(kRecoveryStart, sizeof kRecoveryStart - 1, CON_BRIGHT_YELLOW);
    const uint32_t last = t.track->lastLba;
    uint32_t recovered = 0, failed = 0;
    for (uint32_t lba = t.lba, n = 0; n < t.remaining; ++lba, ++n) {
        const uint8_t* sector = t.rd->reader.Data();
        if (read_sectors(t, lba, 1)) {
            ++recovered;
            RipLogRecoverySector(lba, true);
        } else {
            sector = kZeroSector;
            ++failed;
            RipLogRecoverySector(lba, false);
        }
        if (!write_track_file(sector, t.sectorSize)) {
            show_error("Error: Write operation failed");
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

Step handle_read_error(TrackRun& t) {
    const char* why = DescribeDeviceError(t.rd->drive.LastStatus(), "Failure");
    write_color(CON_BRIGHT_RED, "\r\nRead Error: %s\r\n", why);
    RipLogReadError(t.lba, t.chunk, why);
    WaitUntilReady(t.rd->drive);
    if (!t.audio && t.remaining <= kRecoveryWindow) return recover_gap_sectors(t);

    con_cursor_visible(true, nullptr);
    const char answer = con_ask_abort_retry_ignore();
    RipLogAnswer(answer);
    switch (answer) {
        case 'r':
            return Step::Retry;
        case 'i':
            mem_zero(t.chunk * t.sectorSize, t.rd->reader.Data());
            con_write_color(kIgnored, sizeof kIgnored - 1, CON_BRIGHT_YELLOW);
            RestartUnit(t.rd->drive);
            return Step::Next;
        default:
            NoteOutcome(kExitNoDrive);
            if (con_ask_yes_no(kDeleteQuestion, sizeof kDeleteQuestion - 1)) {
                if (t.audio && t.ape) {
                    ape_compress_destroy();
                } else {
                    close_track_file();
                }
                file_delete(t.track->fileName);
            }
            return Step::Stop;
    }
}

// Before a track's first read: its file, the encoder stream or the WAV
// header, the read speed, and the track's three lines on the console.
bool prepare_track(TrackRun& t, bool speedControl) {
    const RipTrack& track = *t.track;
    // The name holds the track's CD-TEXT title: shown, never obeyed.
    char shownName[RIP_FILE_NAME_SIZE];
    printable_text(track.fileName, shownName, sizeof shownName);
    // A single-file image: the tracks after the first go on in the open file.
    if (!(t.audio && t.ape) && !(g_settings.oneFile && g_trackFile)) {
        g_trackFile = file_create_sequential(track.fileName);
        if (!g_trackFile) {
            NoteOutcome(kExitWriteError);
            show_error("Error: Cannot create file ('%s') for writing", shownName);
            return false;
        }
    }
    const char* kind;
    if (t.audio) {
        if (t.mp3) {
            // A stream taking no samples per call could never be fed.
            if (mp3_init_stream(&t.mp3Samples) != 0 || t.mp3Samples == 0) {
                show_error(
                    "Error: Failed to open MP3 encoding stream\r\nError: Check your encoding "
                    "parameters");
                return false;
            }
            if (g_settings.mp3Mono) mp3_set_num_channels(2);
        } else if (t.ape) {
            int32_t r = ape_compress_start(track.fileName, track.size, g_settings.apeLevel);
            if (r != 0) {
                show_error("Error: Failed to open APE encoding stream (%d)", r);
                return false;
            }
        } else if (!g_settings.redump) {
            const WavHeader header = MakeWavHeader(track.sectors * RAW_SECTOR_SIZE);
            if (!write_track_file(header.bytes, WAV_HEADER_SIZE)) {
                show_error("Error: Write operation failed");
                return false;
            }
        }
        kind = "Audio";
        if (speedControl) SetCdSpeed(t.rd->drive, SpeedRequest(g_settings.readSpeed));
    } else {
        if (t.sectorSize == USER_SECTOR_SIZE && speedControl) SetCdSpeed(t.rd->drive, SPEED_MAX);
        kind = "Data";
    }
    con_print(
        "Ripping  : %s Track %02u (%s Bytes)\r\nLBA Range: %06u to %06u (%s Sectors)\r\n"
        "File Name: \"%s\"\r\n",
        kind, static_cast<unsigned>(track.trackNumber), track.sizeText, track.firstLba,
        track.lastLba, track.sectorsText, shownName);
    return true;
}

// After a track's last chunk: the encoder's last bytes (and the MP3 VBR
// header).
bool finish_encoding(TrackRun& t) {
    if (t.mp3) {
        uint32_t produced = 0;
        if (mp3_deinit_stream(g_mp3Output, kMp3BufferSize, &produced) != 0 ||
            produced > kMp3BufferSize) {
            show_error("\r\nError: MP3 encoding finalization failed");
            mp3_close_stream();
            return false;
        }
        mp3_close_stream();
        if (produced && !write_track_file(g_mp3Output, produced)) {
            show_error("\r\nError: MP3 write operation failed");
            return false;
        }
        if (g_settings.mp3Vbr) {
            close_track_file();
            mp3_write_vbr_header(t.track->fileName);
        }
    } else if (t.ape) {
        int32_t r = ape_compress_finish();
        if (r != 0) {
            NoteOutcome(ape_result_is_write_error(r) ? kExitWriteError : kExitFailed);
            show_error("\r\nError: APE encoding finalization failed (%d)", r);
            return false;
        }
    }
    return true;
}

// The read offset's magnitude, and its sign as the option takes it.
const char* offset_sign() { return g_settings.readOffset < 0 ? "-" : "+"; }
uint32_t offset_magnitude() {
    const int64_t n = g_settings.readOffset;
    return static_cast<uint32_t>(n < 0 ? -n : n);
}

void report_zero_samples(const TrackRun& t) {
    const unsigned number = t.track->trackNumber;
    RipLogNote("offset-zero-samples: track %02u, %u", number, t.zeroSamples);
    if (t.zeroSamples == 0) return;
    write_color(CON_BRIGHT_YELLOW,
                "\r\nNote: Zero-filled %u audio sample(s) out of the drive's reach "
                "(read offset %s%u)\r\n",
                t.zeroSamples, offset_sign(), offset_magnitude());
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
        if (!read_sectors(t, t.lba, t.chunk)) {
            Step step = handle_read_error(t);
            if (step == Step::Stop) return false;
            if (step == Step::Retry) continue;
        }
        if (!deliver_chunk(t)) return false;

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
    if (t.audio && g_settings.readOffset != 0) report_zero_samples(t);
    if (t.audio && !finish_encoding(t)) return false;

    const bool wasOpen = g_trackFile != nullptr;
    if (g_settings.oneFile) return true;
    close_track_file();
    if (t.audio && g_settings.normalize && wasOpen) {
        con_write_text(kNormalizing);
        NormalizeWave(t.track->fileName);
    }
    return true;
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
    return track.trackType == TRACK_MODE1_2048 ? USER_SECTOR_SIZE : RAW_SECTOR_SIZE;
}

bool ReadTrackSectors(RipDrive& rd, const RipTrack& track, uint32_t lba, uint32_t count) {
    TrackRun t{};
    t.rd = &rd;
    t.track = &track;
    t.audio = track.trackType == TRACK_AUDIO;
    t.sectorSize = TrackSectorSize(track);
    return read_sectors(t, lba, count);
}

bool ExtractTracks(RipDrive& rd, const RipTrack* first, uint32_t count, uint32_t totalSectors,
                   bool speedControl) {
    uint32_t overallMs = 0, sectorsDone = 0, tracksDone = 0;
    SecureVerifyStart(rd.secure);
    if (g_settings.readOffset != 0)
        RipLogNote("read-offset: %s%u", offset_sign(), offset_magnitude());
    for (uint32_t i = 0; i < count; ++i) {
        if (AbortRequested.load() || RipState.load() == RIP_STOP_AFTER_TRACK) return false;
        enter_state(RIP_BUSY);
        if (RipState.load() == RIP_STOP_AFTER_TRACK) return false;
        const uint32_t reached = con_tick_count();

        TrackRun t{};
        t.rd = &rd;
        t.track = &first[i];
        t.audio = t.track->trackType == TRACK_AUDIO;
        t.ape = g_settings.apeOutput;
        t.mp3 = g_settings.mp3Output;
        t.sectorSize = TrackSectorSize(*t.track);

        uint32_t started = reached;
        RipLogTrackBegin(*t.track);
        if (g_settings.mp3Only && !t.audio) {
            RipLogTrackSkipped();
            con_print("Skipping : Data Track %02u (%s Bytes)",
                      static_cast<unsigned>(t.track->trackNumber), t.track->sizeText);
        } else {
            if (!prepare_track(t, speedControl) || !rip_track(t)) return false;
            if (g_settings.secureAudio) SecureTrackDone(rd.secure, *t.track);
            RipLogTrackEnd();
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
                    tracksDone, count, overallMs / 60000, overallMs / 1000 % 60,
                    overallMs % 1000 / 10);
        con_sleep(0);
    }
    close_track_file();
    if (g_settings.secureAudio) SecureRipDone(rd.secure);
    if (g_settings.verifyRip) VerifyTracks(rd, first, count);
    return true;
}

void CloseTrackFile() { close_track_file(); }
