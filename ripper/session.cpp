#include "ripper/session.h"

#include <memory>

#include "conlib/console.h"
#include "conlib/files.h"
#include "conlib/format.h"
#include "conlib/startup.h"
#include "conlib/text.h"
#include "descriptors/cue.h"
#include "descriptors/hugox.h"
#include "descriptors/onefile.h"
#include "device/abort_flags.h"
#include "device/drives.h"
#include "device/mmc.h"
#include "device/scsi.h"
#include "device/sense.h"
#include "device/speed.h"
#include "disc/audio_offset.h"
#include "disc/discinfo.h"
#include "disc/fulltoc.h"
#include "disc/match.h"
#include "disc/ripplan.h"
#include "disc/sessions.h"
#include "disc/toc.h"
#include "disc/trackmode.h"
#include "encoders/encoders.h"
#include "encoders/mp3.h"
#include "ripper/abort.h"
#include "ripper/chd.h"
#include "ripper/exit_status.h"
#include "ripper/extract.h"
#include "ripper/gaps.h"
#include "ripper/naming.h"
#include "ripper/options.h"
#include "ripper/rip_drive.h"
#include "ripper/rip_session.h"
#include "ripper/riplog.h"
#include "ripper/select.h"

namespace {

constexpr uint16_t kTocSpeed = 8;
constexpr uint8_t kMinRetries = 5;
constexpr uint8_t kLowDriveRetries = 9;
const char kDiscTocName[] = "disc.toc";

const char kAccuracyNote[] =
    "Note: You chose to forcibly use a drive that lacks the CD-DA Stream-Is-Accurate\r\n"
    "feature! Try another drive or buy a new one; any new drive will have it! Jitter\r\n"
    "Correction isn't implemented to compensate so audio-ripping quality may suffer!\r\n\n";
const char kAccuracyWarning[] =
    "Warning: This drive may not support reading CD-DA accurately! You should\r\n"
    "upgrade it for better ripping support of an audio/videogame CD, otherwise the\r\n"
    "audio data when ripped to a wave file will be displaced or suffer from static\r\n"
    "resulting in a less than perfect image backup... If you believe this detection\r\n"
    "was in error and/or simply wanna force usage of the selected drive regardless,\r\n"
    "run Quillon again with the /FORCERIP parameter. But please, upgrade this\r\n"
    "drive in the near future or use another one!\r\n\n";

// A title off the disc or the command line names the image folder and the
// files in it: into s.titleBuffer, as a name both systems hold. False when
// nothing is left of it.
bool take_title(RipSession& s, const char* title) {
    if (title != s.titleBuffer) {
        uint32_t n = 0;
        while (title[n] && n + 1 < kTitleBufferSize) {
            s.titleBuffer[n] = title[n];
            ++n;
        }
        s.titleBuffer[n] = 0;
    }
    SanitizeFileName(s.titleBuffer);
    if (MakePortableName(s.titleBuffer, kTitleBufferSize)) return true;
    s.titleBuffer[0] = 0;
    return false;
}

void red(const char* text) { con_write_color(text, str_length(text), CON_BRIGHT_RED); }

// Steps up to the title; false means stop (through the shutdown).
bool identify_disc(RipSession& s) {
    Drive& drive = s.rd.drive;
    // The list alone: no drive is chosen.
    const bool listOnly = s.settings.listDevicesOnly;
    const int8_t requested = listOnly ? int8_t{-1} : s.settings.driveId;
    if (!SelectDrive(s, requested, !listOnly && s.settings.autoScan)) return false;
    if (s.settings.listDevicesOnly) return false;

    s.capabilityPage =
        ModeSense10(drive, PAGE_CAPABILITIES, s.capabilities, CAPABILITIES_ALLOCATION);
    if (!s.capabilityPage) {
        NoteOutcome(kExitNoDrive);
        show_error("Error: This drive doesn't appear to be MMC/SCSI-3 compliant. Aborting...");
        return false;
    }
    if (s.settings.mp3Output) {
        const Mp3Options options{s.settings.mp3ResampleRate, s.settings.mp3Bitrate,
                                 s.settings.mp3MaxBitrate,   s.settings.mp3Vbr,
                                 s.settings.mp3VbrQuality,   s.settings.mp3Mono};
        if (!s.mp3.Load(options)) return false;
    } else if (s.settings.apeOutput) {
        if (!s.ape.Load()) return false;
    }
    SetCdSpeed(drive, kTocSpeed);

    con_write_text("Notice: Reading the disc's TOC... ");
    const char* listing = nullptr;
    uint32_t listingLength = 0;
    char refusal[TOC_REASON_MAX];
    uint8_t tracks = ReadToc(drive, &s.toc, &listing, &listingLength, refusal);
    if (tracks == 0) {
        NoteOutcome(kExitTocError);
        show_error("\r\nTOC Error: %s",
                   refusal[0] ? refusal : DescribeDeviceError(drive.LastStatus(), "Failure"));
        return false;
    }
    s.info.trackCount = tracks;
    s.info.sessionCount = 1;
    s.info.firstTrack = s.toc.firstTrack;
    s.info.lastTrack = s.toc.lastTrack;
    con_write_text("OK...\r\n\n---------Table of Contents--------\r\n\n");
    con_write(listing, listingLength);
    s.log.KeepToc(listing, listingLength);
    con_write_text("----------------------------------\r\n");
    FileError err;
    if (!write_new_file(kDiscTocName, listing, listingLength, &err)) {
        show_file_error(err);
        NoteOutcome(kExitWriteError);
        return false;
    }
    if (s.settings.tocOnly) {
        NoteOutcome(kExitComplete);
        return false;
    }

    // A disc with data may have more sessions (CD-Extra): the plan must
    // keep the gaps between them out of the tracks.
    if (!s.selected.allAudio) ReadSessionsQuietly(drive, &s.fullToc, s.toc.firstTrack, &s.info);
    if (s.selected.allAudio) {
        const char* album = nullptr;
        if (ReadFullTocAndCdText(drive, &s.fullToc, s.toc.firstTrack, &s.info, &album) < 0) {
            NoteOutcome(kExitTocError);
            return false;
        }
        if (album && *album && take_title(s, album)) s.title = s.titleBuffer;
    } else if (s.selected.matched) {
        PrintGameMatch(s.title, s.selected.console);
    } else if (!s.HasTitle()) {
        PrintNoMatchNote();
    }
    if (s.HasTitle()) s.title = take_title(s, s.title) ? s.titleBuffer : nullptr;
    if (!s.HasTitle()) {
        if (!PromptForTitle(s.titleBuffer, s.settings.xboxImage)) return false;
        s.title = s.titleBuffer;
    }
    return true;
}

bool enter_image_folder(RipSession& s) {
    bool wasVisible = false;
    if (con_cursor_visible(false, &wasVisible) && wasVisible) s.cursorHidden = true;
    const char* title = s.title;
    // The listing is found by its full path: ".." may lead elsewhere once a
    // link was followed.
    char startToc[CON_PATH_MAX + sizeof kDiscTocName + 1];
    if (!dir_current(startToc, CON_PATH_MAX)) {
        show_error("Error: Unable to create CD image folder");
        return false;
    }
    char start[CON_PATH_MAX];
    str_copy(start, startToc);
    char* end = startToc + str_length(startToc);
    if (end == startToc || (end[-1] != '/' && end[-1] != '\\')) *end++ = '/';
    str_copy(end, kDiscTocName);
    if (!dir_enter(title) && !(dir_create(title) && dir_enter(title))) {
        NoteOutcome(kExitWriteError);
        show_error("Error: Unable to create CD image folder");
        return false;
    }
    // A new folder was entered at the second try: the first try's failure
    // must not show up in later reports.
    con_set_last_error(0);
    if (!dir_is_child_of(start)) {
        show_error("Error: \"%s\" is no folder of its own inside the current folder", title);
        dir_enter(start);
        con_set_last_error(0);
        return false;
    }
    char name[kTitleBufferSize + 8];
    str_copy(str_copy(name, title), ".toc");
    // The name holds the disc's title: shown without its control bytes.
    char shown[sizeof name];
    printable_text(name, shown, sizeof shown);
    if (!file_copy(startToc, name)) {
        // The listing is kept until a copy of it is known to be whole.
        show_error("Error: Unable to write TOC File \"%s\"", shown);
        con_write_text("Notice: disc.toc is kept in the folder above\r\n\n");
        return true;
    }
    con_print("Wrote TOC File: \"%s\"\r\n\n", shown);
    file_delete(startToc);
    return true;
}

// Track file names: "NN title.ext", or "NN.ext" for the PSP emulator; the
// title is the track's own CD-TEXT title when it has one. A long title is
// shortened so that the extension always survives.
void NameTrack(const RipSession& s, RipTrack* track) {
    const DiscInfo& info = s.info;
    const char* ext = track->trackType == TRACK_AUDIO ? s.audioExtension : s.settings.dataExtension;
    if (s.settings.pspImage) {
        con_format(track->fileName, RIP_FILE_NAME_SIZE, "%02d%s", track->trackNumber, ext);
    } else if (s.settings.oneFile) {
        // Every track goes into the one image file; its extension survives a long title.
        const uint32_t room = RIP_FILE_NAME_SIZE - 1 - str_length(ext);
        uint32_t n = 0;
        while (s.title[n] && n < room) {
            track->fileName[n] = s.title[n];
            ++n;
        }
        str_copy(track->fileName + n, ext);
    } else {
        const char* title = s.title;
        if (info.cdTextPresent && track->trackNumber >= 1) {
            const char* own = info.cdText.tracks[track->trackNumber - 1].text[CDTEXT_TITLE];
            if (*own) title = own;
        }
        uint32_t room = RIP_FILE_NAME_SIZE - 1 - 3 - str_length(ext);
        char shortened[RIP_FILE_NAME_SIZE];
        uint32_t n = 0;
        while (title[n] && n < room && n + 1 < sizeof shortened) {
            shortened[n] = title[n];
            ++n;
        }
        shortened[n] = 0;
        con_format(track->fileName, RIP_FILE_NAME_SIZE, "%02d %s%s", track->trackNumber, shortened,
                   ext);
    }
    SanitizeFileName(track->fileName);
}

bool any_mode2_track(const RipSession& s) {
    for (uint32_t i = 0; i < s.info.trackCount; ++i) {
        if (s.toc.entries[i].trackType == TRACK_MODE2_2352) return true;
    }
    return false;
}

void program_read_retries(RipSession& s) {
    Drive& drive = s.rd.drive;
    uint8_t* buffer = drive.Data();
    mem_zero(ERROR_RECOVERY_ALLOCATION, buffer);
    uint8_t* page = ModeSense10(drive, PAGE_ERROR_RECOVERY, buffer, ERROR_RECOVERY_ALLOCATION);
    if (!page || ModePageBytes(page, buffer, ERROR_RECOVERY_ALLOCATION) <= ERROR_RECOVERY_RETRIES ||
        page[1] == 0)
        return;
    uint8_t& retries = s.readRetryCount;
    if ((retries == 0 && page[ERROR_RECOVERY_RETRIES] < kLowDriveRetries) ||
        (retries >= 1 && retries < kMinRetries))
        retries = kMinRetries;
    if (retries != 0) {
        page[ERROR_RECOVERY_RETRIES] = retries;
        if (ModeSelect10(drive, buffer, ERROR_RECOVERY_ALLOCATION)) {
            mem_zero(ERROR_RECOVERY_ALLOCATION, buffer);
            page = ModeSense10(drive, PAGE_ERROR_RECOVERY, buffer, ERROR_RECOVERY_ALLOCATION);
            if (page &&
                ModePageBytes(page, buffer, ERROR_RECOVERY_ALLOCATION) <= ERROR_RECOVERY_RETRIES)
                page = nullptr;
        }
    }
    if (page) {
        con_print("Read Retry Count [DATA]  : %u\r\n", page[ERROR_RECOVERY_RETRIES]);
        s.observers.NoteFormat("read retries: %u", page[ERROR_RECOVERY_RETRIES]);
    }
}

// Steps from the image folder to the extraction.
void rip_disc(RipSession& s) {
    RipDrive& rd = s.rd;
    Drive& drive = rd.drive;
    if (!enter_image_folder(s)) return;
    s.log.Open(s.settings, s.title, s.selected, s.toc, s.info,
               s.info.sessionCount > 1 ? &s.fullToc : nullptr);

    RipState.store(RIP_BUSY);
    con_write_text("Notice: Performing first track mode analysis... One moment...\r\n");
    if (!AnalyzeTrackModes(rd.reader, &s.toc, s.settings.rawData)) {
        NoteOutcome(kExitNoDrive);
        if (!AbortRequested.load())
            red("Fatal Error: This analysis phase has failed. Aborting...\r\n");
        return;
    }
    if (AbortRequested.load()) return;

    if (s.settings.mp3Output)
        s.audioExtension = ".mp3";
    else if (s.settings.apeOutput)
        s.audioExtension = ".ape";

    if (s.selected.matched && any_mode2_track(s)) {
        red("Error: A MODE2 track was detected that should be MODE1 for this game disc\r\n"
            "You appear to be ripping a CD-R that was wrongly burned, likely by Ahead Nero\r\n");
        return;
    }
    if (!BuildRipTracks(&s.info, s.toc, s.info.sessionCount > 1 ? &s.fullToc : nullptr, nullptr))
        return;
    for (uint32_t i = 0; i < s.info.trackCount; ++i) NameTrack(s, &s.info.ripTracks[i]);
    uint32_t totalSectors = 0;
    for (uint32_t i = 0; i < s.info.trackCount; ++i) totalSectors += s.info.ripTracks[i].sectors;

    RipState.store(RIP_IDLE);
    PrintDriveCapabilities(s.capabilityPage);

    s.speedControl = DetectAndSetReadSpeed(drive, &s.readSpeed) != 0;
    if (s.speedControl) program_read_retries(s);

    con_write_text("\r\n");
    if (!(s.capabilityPage[CAP_CDDA_BYTE] & CAP_CDDA_ACCURATE)) {
        if (!s.settings.forceRip) {
            NoteOutcome(kExitNoDrive);  // the drive isn't fit for the rip
            red(kAccuracyWarning);
            return;
        }
        red(kAccuracyNote);
    }
    if (s.speedControl) SetCdSpeed(drive, SpeedRequest(s.readSpeed));

    // One track makes neither a whole single-file image nor a CHD of the disc.
    if (s.settings.trackNumber != 0 && (s.settings.oneFile || s.settings.chdOutput)) {
        show_error("Error: /TRACK can't be used with /ONEFILE, /CHD or /CHDONLY");
        NoteOutcome(kExitBadOptions);
        return;
    }
    const DiscGaps* gaps = nullptr;
    // The redump form is the disc's own layout: its Q map, not assumed gaps.
    if (s.settings.findGaps || s.settings.redump) {
        gaps = MeasureGaps(rd.reader, &s.info, s.settings.redump, &s.gaps, s.observers);
        if (AbortRequested.load()) return;
        if (s.info.hiddenTrack.sectors) NameTrack(s, &s.info.hiddenTrack);
        totalSectors = 0;
        for (uint32_t i = 0; i < s.info.trackCount; ++i)
            totalSectors += s.info.ripTracks[i].sectors;
    }
    // Where the disc's audio is, once the gaps are known.
    AudioLayout audio;
    BuildAudioLayout(s.info.ripTracks, s.info.trackCount, gaps, &audio);
    rd.shifter.SetAreas(audio);
    s.log.TakeAudioLayout(audio);

    if (s.settings.oneFile) {
        if (!WriteSingleFileCueSheet(s.title, s.info, gaps)) {
            NoteOutcome(kExitWriteError);
            return;
        }
    } else if (!s.settings.mp3Output) {
        if (!WriteCueSheet(s.title, s.info, gaps)) {
            NoteOutcome(kExitWriteError);
            return;
        }
        // The sheet names WAV files: the decoder beside it makes them. A
        // kit that could not be written is reported; the rip goes on.
        if (s.settings.apeOutput && s.ape.WriteDecodeKit())
            con_write_text("Notice: APE decoding support files extracted\r\n");
    } else if (s.settings.xboxImage) {
        WriteHugoxCueSheet(s.title, s.toc, s.settings.dataExtension, &s.info);
    }

    const RipTrack* first = &s.info.ripTracks[0];
    uint32_t count = s.info.trackCount;
    if (s.settings.trackNumber != 0) {
        uint32_t wanted = s.settings.trackNumber;
        con_print("Notice: Track #%u selected for ripping\r\n", wanted);
        const RipTrack* found = nullptr;
        if (wanted <= s.info.trackCount) {
            for (uint32_t i = 0; i < s.info.trackCount; ++i) {
                if (s.info.ripTracks[i].trackNumber == wanted) found = &s.info.ripTracks[i];
            }
        }
        if (!found) {
            NoteOutcome(kExitBadOptions);
            show_error("Error: Track #%02u does not exist", wanted);
            return;
        }
        first = found;
        count = 1;
        totalSectors = found->sectors;
    }

    con_write_text("\r\n");
    RestartUnit(drive);
    s.observers.Plan(first, count, s.speedControl, s.readSpeed);
    const bool whole = ExtractTracks(s, first, count, totalSectors);
    if (whole && s.settings.chdOutput && !AbortRequested.load()) {
        // A Ctrl+C while chdman works stops it (AbortRequested) at once.
        uint8_t state = RipState.load();
        if (state != RIP_STOP_AFTER_TRACK && RipState.compare_exchange_strong(state, RIP_BUSY)) {
            if (!PackChd(s.title, s.info, s.settings.chdOnly, s.observers)) {
                NoteOutcome(AbortRequested.load() ? kExitAborted : kExitFailed);
            }
            RipState.store(state);
        } else {
            con_write_text("Notice: No CHD file was made: the rip was asked to stop\r\n");
            NoteOutcome(kExitAborted);
        }
    }
    if (whole) NoteOutcome(s.flaws.Any() ? kExitCompleteWithErrors : kExitComplete);
}

void shutdown_session(RipSession& s) {
    if (s.cursorHidden) {
        con_cursor_visible(true, nullptr);
        s.cursorHidden = false;
    }
    AbortRequested.store(1);
    s.sinks.Close();
    s.observers.RunEnd(s.flaws);
    s.rd.drive.Close();
    s.access.Stop();
    if (s.settings.mp3Output) s.mp3.Unload();
    // A compressor still there is destroyed before its library goes.
    s.ape.CompressDestroy();
    s.ape.Unload();
    con_wait_key(0);
}

}  // namespace

int RunSession(const Settings& settings, const KeptOptions& options) {
    DeviceAccess access;
    if (!access.Start(settings.useAspi)) {
        con_wait_key(0);
        return kExitNoDrive;
    }
    con_set_ctrl_handler(OnConsoleControl);
    // The drive, its buffer and the readers' chunks, and the session's
    // records: too big for the stack.
    std::unique_ptr<RipDrive> rd(new RipDrive(access.Session()));
    std::unique_ptr<RipSession> session(new RipSession(settings, access, *rd));
    session->log.KeepOptions(options);
    if (identify_disc(*session)) rip_disc(*session);
    // Whatever stopped the run without a class of its own; noted before the
    // last pause, where Ctrl+C no longer changes how the run ended.
    NoteOutcome(kExitFailed);
    shutdown_session(*session);
    return RunOutcome();
}
