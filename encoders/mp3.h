// The LAME MP3 encoder library: finding, unpacking and loading it, the
// configuration record handed to it, and the stream calls of a rip.
#pragma once

#include <cstdint>
#include <memory>

// The library's version-1 configuration record: 331 bytes, no gaps,
// little-endian (the only byte order our targets have).
#pragma pack(push, 1)
struct Mp3Config {
    uint32_t kind;           // 256: the LAME kind
    uint32_t structVersion;  // 1
    uint32_t structSize;     // 331
    uint32_t inputRate;      // 44100
    uint32_t outputRate;     // resampling rate
    int32_t mode;            // 0 stereo, 3 mono
    uint32_t bitrate;        // kbit/s; the minimum with VBR
    uint32_t maxBitrate;     // kbit/s; 0: the encoder's choice
    int32_t preset;
    uint32_t mpegVersion;
    uint32_t psyModel;
    uint32_t emphasis;
    uint32_t privateBit;
    uint32_t crc;
    uint32_t copyright;
    uint32_t original;
    uint32_t writeVbrHeader;
    uint32_t enableVbr;
    int32_t vbrQuality;
    uint32_t abrBitrate;
    int32_t vbrMethod;
    uint32_t noReservoir;
    uint32_t strictIso;
    uint16_t quality;
    uint8_t reserved[237];
};

// Filled by beVersion: 265 bytes, of which the first eight are read.
struct Mp3Version {
    uint8_t libraryMajor;
    uint8_t libraryMinor;
    uint8_t engineMajor;
    uint8_t engineMinor;
    uint8_t day;
    uint8_t month;
    uint16_t year;
    uint8_t rest[257];
};
#pragma pack(pop)

static_assert(sizeof(Mp3Config) == 331, "the library reads exactly 331 bytes");
static_assert(sizeof(Mp3Version) == 265, "the library fills 265 bytes");

constexpr uint32_t MP3_CONFIG_LAME = 256;
constexpr int32_t MP3_MODE_STEREO = 0;
constexpr int32_t MP3_MODE_MONO = 3;

// The run's MP3 options, as the ripper's settings hold them.
struct Mp3Options {
    uint32_t resampleRate;  // Hz; 0: 44100
    uint32_t bitrate;       // kbit/s; 0: 128
    uint32_t maxBitrate;    // kbit/s; 0: the encoder's choice
    bool vbr;
    uint32_t vbrQuality;  // 0-9
    bool mono;
};

// The record for `options`: the fixed values, the defaults for unset
// options and the MPEG-version rule.
void mp3_fill_config(const Mp3Options& options, Mp3Config* config);

class LameLibrary;
typedef void* Mp3Stream;

// The loaded LAME library, the record every track's stream is opened with,
// and the one stream open at a time. Destroying it releases the library.
class Mp3Encoder {
public:
    Mp3Encoder();
    ~Mp3Encoder();
    Mp3Encoder(const Mp3Encoder&) = delete;
    Mp3Encoder& operator=(const Mp3Encoder&) = delete;

    // 1 when the library is loaded, every entry point found and the record
    // filled from `options`; 0 after the reason has been reported. On
    // Windows the library is the one in the current folder (unpacked there
    // when missing); elsewhere the packed one, in the user's private folder
    // (unpacked there when missing or different). Either is loaded by its
    // full path.
    int Load(const Mp3Options& options);
    // The loading step alone, of the library at `path` (a full path).
    int LoadAt(const char* path, const Mp3Options& options);
    // Releases the library if it is loaded.
    void Unload();

    // The stream calls; results are 0 on success.
    // beInitStream: *samplesPerChunk is the count of 16-bit samples (both
    // channels counted) one EncodeChunk call takes.
    uint32_t InitStream(uint32_t* samplesPerChunk);
    // The channels of the PCM the open stream is fed. Stereo fed to a mono
    // stream is mixed down here, (L+R)/2 rounded toward minus infinity, and
    // the library gets mono: its front ends differ in what they make of
    // stereo input to a mono stream (the encoder DLL would encode the left
    // channel).
    void SetNumChannels(int32_t channels);
    // beEncodeChunk: `samples` 16-bit samples from `pcm`, output to `out`
    // (at most `outCapacity` bytes), its length in *produced.
    uint32_t EncodeChunk(uint32_t samples, const uint8_t* pcm, uint8_t* out, uint32_t outCapacity,
                         uint32_t* produced);
    // beDeinitStream: the last encoded bytes.
    uint32_t DeinitStream(uint8_t* out, uint32_t outCapacity, uint32_t* produced);
    // beCloseStream.
    void CloseStream();
    // beWriteVBRHeader into the finished, closed file.
    void WriteVbrHeader(const char* fileName);

private:
    bool MixingDown() const;
    uint32_t EncodeMixed(uint32_t samples, const uint8_t* pcm, uint8_t* out, uint32_t outCapacity,
                         uint32_t* produced);

    // Stereo mixed down for a mono stream, a piece at a time.
    static constexpr uint32_t kMixFrames = 1152;

    void* library_ = nullptr;
    std::unique_ptr<LameLibrary> lame_;  // set while bound
    Mp3Config config_ = {};
    Mp3Stream stream_ = nullptr;
    // The library's worst case for one call's output, from beInitStream.
    uint32_t bufferSize_ = 0;
    // The channels of the PCM fed to the stream (SetNumChannels).
    int32_t inputChannels_ = 0;
    int16_t mixed_[kMixFrames] = {};
};
