/*
 * Turns a track's chunks into a file on disk: sectors as read, WAV, MP3 or APE. TrackSinks holds
 * one sink of each kind for the run and picks one by track type and settings; that sink then takes
 * Begin, a Put for each chunk and End, or Discard when the track is given up. The plain and MP3
 * sinks each write through their own TrackFile, which reports accepted bytes to the observer,
 * while the APE sink leaves the writing to its encoder. The plain and MP3 sinks keep the track's
 * address from Begin to End, so the RipTrack must stay in place that long.
 */
#include "ripper/track_sink.h"

#include "conlib/console.h"
#include "conlib/files.h"
#include "conlib/text.h"
#include "conlib/wav.h"
#include "device/scsi.h"
#include "disc/toc.h"
#include "encoders/encoders.h"
#include "ripper/exit_status.h"
#include "ripper/normalize.h"
#include "ripper/options.h"
#include "ripper/rip_observer.h"

namespace {

const char kNormalizing[] = "\r\nNotice   : Normalizing/Amplifying...";
// Room for all the MP3 data made from one Put, gathered before a single write, and for what the
// encoder flushes at the end.
constexpr uint32_t kMp3BufferSize = 65536;

// The track file the plain forms and the MP3 stream write: created when a
// track begins (replacing an old one), closed when it ends.
class TrackFile {
public:
    explicit TrackFile(RipObserver& observer) : observer_(observer) {}
    ~TrackFile() { Close(); }
    TrackFile(const TrackFile&) = delete;
    TrackFile& operator=(const TrackFile&) = delete;
    bool IsOpen() const { return file_ != nullptr; }
    // The handle is replaced without closing an earlier one, so the previous file must be closed
    // before this is called. After a failure file_ is null and IsOpen says so.
    bool Create(const char* name) {
        file_ = file_create_sequential(name);
        if (file_) return true;
        NoteOutcome(kExitWriteError);
        // The name holds the track's CD-TEXT title: shown, never obeyed.
        char shown[RIP_FILE_NAME_SIZE];
        printable_text(name, shown, sizeof shown);
        show_error("Error: Cannot create file ('%s') for writing", shown);
        return false;
    }
    // The observer hears of bytes only once the file has taken them. A failure notes the outcome
    // but prints nothing, as the message is left to the caller.
    bool Write(const void* data, uint32_t length) {
        if (file_write(file_, data, length)) {
            observer_.Written(data, length);
            return true;
        }
        NoteOutcome(kExitWriteError);
        return false;
    }
    void Close() {
        // Runs again on a file already closed, for instance from End and later from the
        // destructor, so file_close must accept null.
        file_close(file_);
        file_ = nullptr;
    }

private:
    RipObserver& observer_;
    void* file_ = nullptr;
};

// A closed WAV file of the track, made as loud as it goes (/NORMALIZE).
void Normalize(const Settings& settings, const RipTrack& track) {
    // NormalizeWave gets the file's name, not a handle, which is why End closes the file before
    // coming here.
    if (!settings.normalize || track.trackType != TRACK_AUDIO) return;
    con_write_text(kNormalizing);
    NormalizeWave(track.fileName);
}

// A sink that writes the track's file itself: given up or stopped, the
// file is closed as it is.
class FileBackedSink : public TrackSink {
public:
    FileBackedSink(const Settings& settings, RipObserver& observer)
        : settings_(settings), file_(observer) {}
    void Discard() override { file_.Close(); }
    void Close() override { file_.Close(); }

protected:
    const Settings& settings_;
    const RipTrack* track_ = nullptr;
    TrackFile file_;
};

// ISO and BIN files as the drive gives the sectors, WAV files with their
// header; with /ONEFILE every track goes on in the one file.
class FileSink final : public FileBackedSink {
public:
    using FileBackedSink::FileBackedSink;

    bool Begin(const RipTrack& track) override {
        track_ = &track;
        // With /ONEFILE the first track creates the image under its own name; later tracks find it
        // open and append, and their file names go unused.
        if (!(settings_.oneFile && file_.IsOpen()) && !file_.Create(track.fileName)) return false;
        if (track.trackType == TRACK_AUDIO && !settings_.redump) {
            // The header goes out before any sample, so its length comes from the sector count: 10
            // sectors of 2352 bytes announce 23520 bytes of PCM.
            const WavHeader header = MakeWavHeader(track.sectors * RAW_SECTOR_SIZE);
            if (!file_.Write(header.bytes, WAV_HEADER_SIZE)) {
                show_error("Error: Write operation failed");
                return false;
            }
        }
        return true;
    }
    SinkResult Put(const uint8_t* data, uint32_t bytes) override {
        return file_.Write(data, bytes) ? SinkResult::Done : SinkResult::WriteFailed;
    }
    bool End() override {
        // The image stays open for the next track until TrackSinks::Close, and is not normalized.
        if (settings_.oneFile) return true;
        // Taken before Close clears the handle; if no file was open there is nothing to normalize.
        const bool wasOpen = file_.IsOpen();
        file_.Close();
        if (wasOpen) Normalize(settings_, *track_);
        return true;
    }
};

// MP3 files: the PCM through the LAME stream, its output to the file.
class Mp3Sink final : public FileBackedSink {
public:
    Mp3Sink(const Settings& settings, Mp3Encoder& encoder, RipObserver& observer)
        : FileBackedSink(settings, observer), encoder_(encoder) {}

    bool Begin(const RipTrack& track) override {
        track_ = &track;
        if (!file_.Create(track.fileName)) return false;
        // A stream taking no samples per call could never be fed.
        if (encoder_.InitStream(&samplesPerCall_) != 0 || samplesPerCall_ == 0) {
            show_error(
                "Error: Failed to open MP3 encoding stream\r\nError: Check your encoding "
                "parameters");
            return false;
        }
        if (settings_.mp3Mono) encoder_.SetNumChannels(2);
        return true;
    }
    SinkResult Put(const uint8_t* data, uint32_t bytes) override {
        // The encoder counts 16-bit samples, not bytes. If it takes 2304 per call, a chunk of
        // 23520 bytes is 11760 samples: five full calls and a last one of 240.
        uint32_t left = bytes / 2;
        uint32_t per = samplesPerCall_;
        const uint8_t* in = data;
        uint32_t out = 0;
        while (left > 0) {
            // Shortens only the last call of this chunk; samplesPerCall_ itself stays whole for
            // the next Put.
            if (per > left) per = left;
            uint32_t produced = 0;
            // Each call is offered just the room left in output_. A larger count is refused as
            // well, because adding it to out would make the unsigned remainder wrap on the next
            // call.
            if (encoder_.EncodeChunk(per, in, output_ + out, kMp3BufferSize - out, &produced) !=
                    0 ||
                produced > kMp3BufferSize - out) {
                show_error("\r\nError: MP3 encoding failure");
                // The stream is gone after this, so End must not follow a Failed result.
                encoder_.CloseStream();
                return SinkResult::Failed;
            }
            in += per * 2;
            out += produced;
            left -= per;
        }
        return file_.Write(output_, out) ? SinkResult::Done : SinkResult::WriteFailed;
    }
    bool End() override {
        uint32_t produced = 0;
        // Fetches what the encoder still holds, so it has to come before CloseStream, and its
        // bytes must be written before the file is closed. output_ can be reused because Put has
        // already written its contents.
        if (encoder_.DeinitStream(output_, kMp3BufferSize, &produced) != 0 ||
            produced > kMp3BufferSize) {
            show_error("\r\nError: MP3 encoding finalization failed");
            encoder_.CloseStream();
            return false;
        }
        encoder_.CloseStream();
        if (produced && !file_.Write(output_, produced)) {
            show_error("\r\nError: MP3 write operation failed");
            return false;
        }
        // The VBR header goes into the closed file.
        const bool wasOpen = !settings_.mp3Vbr;
        file_.Close();
        if (settings_.mp3Vbr) encoder_.WriteVbrHeader(track_->fileName);
        if (wasOpen) Normalize(settings_, *track_);
        return true;
    }

private:
    Mp3Encoder& encoder_;
    uint32_t samplesPerCall_ = 0;
    uint8_t output_[kMp3BufferSize];
};

// APE files: the library's compressor makes and writes the file itself.
class ApeSink final : public TrackSink {
public:
    ApeSink(const Settings& settings, ApeEncoder& encoder)
        : settings_(settings), encoder_(encoder) {}

    bool Begin(const RipTrack& track) override {
        // The compressor opens the file from the name given here. Nothing passes through
        // TrackFile, so the observer is not told of these bytes.
        const int32_t r = encoder_.CompressStart(track.fileName, track.size, settings_.apeLevel);
        if (r == 0) return true;
        show_error("Error: Failed to open APE encoding stream (%d)", r);
        return false;
    }
    SinkResult Put(const uint8_t* data, uint32_t bytes) override {
        const int32_t r = encoder_.CompressAddData(data, bytes);
        if (r == 0) return SinkResult::Done;
        // Writing happens inside the encoder, so its result code is what tells a write error from
        // any other failure for the exit status.
        NoteOutcome(ape_result_is_write_error(r) ? kExitWriteError : kExitFailed);
        show_error("\r\nError: APE encoding failure (%d)", r);
        return SinkResult::Failed;
    }
    bool End() override {
        const int32_t r = encoder_.CompressFinish();
        if (r == 0) return true;
        NoteOutcome(ape_result_is_write_error(r) ? kExitWriteError : kExitFailed);
        show_error("\r\nError: APE encoding finalization failed (%d)", r);
        return false;
    }
    void Discard() override { encoder_.CompressDestroy(); }
    void Close() override {}

private:
    const Settings& settings_;
    ApeEncoder& encoder_;
};

}  // namespace

// All three sinks are made whatever the settings ask for; none opens a file or a stream before its
// Begin.
TrackSinks::TrackSinks(const Settings& settings, Mp3Encoder& mp3, ApeEncoder& ape,
                       RipObserver& observer)
    : settings_(settings),
      file_(new FileSink(settings, observer)),
      mp3_(new Mp3Sink(settings, mp3, observer)),
      ape_(new ApeSink(settings, ape)) {}

TrackSinks::~TrackSinks() {
    delete file_;
    delete mp3_;
    delete ape_;
}

TrackSink& TrackSinks::For(const RipTrack& track) {
    // APE wins if both encoders are switched on. Data tracks go to the plain file whatever the
    // audio form.
    if (track.trackType == TRACK_AUDIO) {
        if (settings_.apeOutput) return *ape_;
        if (settings_.mp3Output) return *mp3_;
    }
    return *file_;
}

void TrackSinks::Close() {
    file_->Close();
    mp3_->Close();
    ape_->Close();
}
