// Where a track's sectors go: its ISO/BIN file, a WAV file, or an encoder
// (MP3, APE) that writes its own. The extraction loop hands each sink the
// chunks as they are read and knows nothing of the form.
#pragma once

#include <cstdint>

#include "disc/discinfo.h"

class ApeEncoder;
class Mp3Encoder;
class RipObserver;
struct Settings;

enum class SinkResult {
    Done,
    WriteFailed,  // the file refused the bytes: the caller says so
    Failed,       // reported here (an encoder's failure)
};

class TrackSink {
public:
    TrackSink() = default;
    TrackSink(const TrackSink&) = delete;
    TrackSink& operator=(const TrackSink&) = delete;
    virtual ~TrackSink() = default;

    // Before the track's first chunk: its file or the encoder's stream.
    // False when it failed (reported here, the outcome noted).
    virtual bool Begin(const RipTrack& track) = 0;
    // A chunk as read: sectors for data, PCM for audio.
    virtual SinkResult Put(const uint8_t* data, uint32_t bytes) = 0;
    // After the last chunk: the encoder's last bytes, the file closed (and
    // rewritten where it is). False when reported here.
    virtual bool End() = 0;
    // The unfinished track is given up: its file closed, so it can go.
    virtual void Discard() = 0;
    // A stopped run: whatever is still open is closed as it is.
    virtual void Close() = 0;
};

// The sinks of one run, one of each form, and the one a track goes to. The
// encoder sinks drive the run's encoders, which outlive them.
class TrackSinks {
public:
    // The bytes that reach a track file are told to `observer`.
    TrackSinks(const Settings& settings, Mp3Encoder& mp3, ApeEncoder& ape, RipObserver& observer);
    ~TrackSinks();
    TrackSinks(const TrackSinks&) = delete;
    TrackSinks& operator=(const TrackSinks&) = delete;

    TrackSink& For(const RipTrack& track);
    // Closes every sink's open file (a single-file image after its last
    // track, a stopped run).
    void Close();

private:
    const Settings& settings_;
    TrackSink* file_;  // ISO, BIN and WAV; one file for all with /ONEFILE
    TrackSink* mp3_;
    TrackSink* ape_;
};
