#include "encoders/mp3.h"

#include "conlib/console.h"
#include "conlib/files.h"
#include "conlib/startup.h"
#include "conlib/text.h"
#include "encoders/lame_adapter.h"
#include "encoders/zip.h"

namespace {

constexpr uint32_t kInputRate = 44100;
constexpr uint32_t kDefaultBitrate = 128;
// Results of our own for calls the library never saw.
constexpr uint32_t kNoStream = 1;
constexpr uint32_t kBufferTooSmall = 2;
constexpr uint32_t kUnknownRate = 3;

// The sample rates MPEG audio has. LAME drops any other rate without a word
// and picks one of its own, which would give a file other than the one asked
// for.
bool mpeg_rate(uint32_t hz) {
    static const uint32_t kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    for (uint32_t rate : kRates) {
        if (hz == rate) return true;
    }
    return false;
}

}  // namespace

void mp3_fill_config(const Mp3Options& options, Mp3Config* config) {
    mem_zero(sizeof *config, config);
    config->kind = MP3_CONFIG_LAME;
    config->structVersion = 1;
    config->structSize = sizeof *config;
    config->inputRate = kInputRate;
    config->outputRate = options.resampleRate ? options.resampleRate : kInputRate;
    config->mode = options.mono ? MP3_MODE_MONO : MP3_MODE_STEREO;
    config->bitrate = options.bitrate ? options.bitrate : kDefaultBitrate;
    config->maxBitrate = options.maxBitrate;
    const bool mpeg2 = config->bitrate < 32 || config->maxBitrate < 32 || config->bitrate == 144;
    config->mpegVersion = mpeg2 ? 0 : 1;
    config->original = 1;
    config->writeVbrHeader = options.vbr ? 1 : 0;
    config->enableVbr = options.vbr ? 1 : 0;
    config->vbrQuality = static_cast<int32_t>(options.vbrQuality);
}

Mp3Encoder::Mp3Encoder() = default;

Mp3Encoder::~Mp3Encoder() { Unload(); }

int Mp3Encoder::Load(const Mp3Options& options) {
    con_write_text("Notice: Verifying LAME MP3 Encoding Support...\r\n");
    // The older build is for Windows 9x and NT 4; a 64-bit program never
    // meets them, but the choice stays as the system makes it.
    const bool modern = g_con.is_nt && g_con.os_major > 4;
    const char* resource = modern ? "MP3_LAMENC_ZIP" : "MP3_LAME95_ZIP";
    char path[kLibraryPathSize];
    if (!prepare_packed_library(resource, modern ? "LAME_ENC.zip" : "LAME_W95.zip",
                                LAME_LIBRARY_NAME, "LAME MP3 Library", path)) {
        return 0;
    }
    return LoadAt(path, options);
}

int Mp3Encoder::LoadAt(const char* path, const Mp3Options& options) {
    Mp3Version version;
    mem_zero(sizeof version, &version);
    Unload();
    library_ = load_library_at(path, LAME_LIBRARY_NAME, "LAME MP3 Library");
    if (!library_) return 0;
    con_set_last_error(0);
    lame_ = lame_bind(library_);
    if (!lame_) {
        show_error("Error: Unable to obtain required LAME MP3 interfaces");
        return 0;
    }

    mp3_fill_config(options, &config_);
    lame_->beVersion(&version);
    con_print(
        "Notice: LAME MP3 Encoder version %u.%02u [Engine %u.%02u] (%u/%u/%u) was loaded...\r\n\n",
        unsigned{version.libraryMajor}, unsigned{version.libraryMinor},
        unsigned{version.engineMajor}, unsigned{version.engineMinor}, unsigned{version.month},
        unsigned{version.day}, unsigned{version.year});
    return 1;
}

void Mp3Encoder::Unload() {
    if (!library_) return;
    // A rip that stopped inside a track leaves its stream open.
    CloseStream();
    lame_.reset();
    lib_free(library_);
    library_ = nullptr;
}

// The library's failures are no system errors: the loop's reports must not
// show one left over from an earlier call.
uint32_t Mp3Encoder::InitStream(uint32_t* samplesPerChunk) {
    *samplesPerChunk = 0;
    con_set_last_error(0);
    if (!lame_ || stream_) return kNoStream;
    if (!mpeg_rate(config_.outputRate)) return kUnknownRate;
    uint32_t bufferSize = 0;
    Mp3Stream stream = nullptr;
    uint32_t r = lame_->beInitStream(&config_, samplesPerChunk, &bufferSize, &stream);
    if (r != 0) return r;
    stream_ = stream;
    bufferSize_ = bufferSize;
    inputChannels_ = config_.mode == MP3_MODE_MONO ? 1 : 2;
    return 0;
}

void Mp3Encoder::SetNumChannels(int32_t channels) {
    if (stream_ && (channels == 1 || channels == 2)) inputChannels_ = channels;
}

bool Mp3Encoder::MixingDown() const { return config_.mode == MP3_MODE_MONO && inputChannels_ == 2; }

// Stereo PCM (`samples` values, both channels counted) mixed to mono pieces,
// each encoded into `out`.
uint32_t Mp3Encoder::EncodeMixed(uint32_t samples, const uint8_t* pcm, uint8_t* out,
                                 uint32_t outCapacity, uint32_t* produced) {
    uint32_t frames = samples / 2;
    while (frames > 0) {
        const uint32_t n = frames < kMixFrames ? frames : kMixFrames;
        if (outCapacity - *produced < bufferSize_) return kBufferTooSmall;
        for (uint32_t i = 0; i < n; ++i) {
            // Little-endian samples, as CD audio has them.
            const uint8_t* p = pcm + i * 4;
            const int32_t left = static_cast<int16_t>(p[0] | p[1] << 8);
            const int32_t right = static_cast<int16_t>(p[2] | p[3] << 8);
            const int32_t sum = left + right;
            mixed_[i] = static_cast<int16_t>(sum >= 0 ? sum / 2 : -((1 - sum) / 2));
        }
        uint32_t got = 0;
        const uint32_t r = lame_->beEncodeChunk(stream_, n, mixed_, out + *produced, &got);
        if (r != 0) return r;
        *produced += got;
        pcm += n * 4;
        frames -= n;
    }
    return 0;
}

uint32_t Mp3Encoder::EncodeChunk(uint32_t samples, const uint8_t* pcm, uint8_t* out,
                                 uint32_t outCapacity, uint32_t* produced) {
    *produced = 0;
    con_set_last_error(0);
    if (!stream_) return kNoStream;
    // The library writes without a limit, up to its reported worst case.
    if (outCapacity < bufferSize_) return kBufferTooSmall;
    if (MixingDown()) return EncodeMixed(samples, pcm, out, outCapacity, produced);
    // CD audio arrives as 16-bit little-endian samples, the host's order.
    return lame_->beEncodeChunk(stream_, samples, reinterpret_cast<const int16_t*>(pcm), out,
                                produced);
}

uint32_t Mp3Encoder::DeinitStream(uint8_t* out, uint32_t outCapacity, uint32_t* produced) {
    *produced = 0;
    con_set_last_error(0);
    if (!stream_) return kNoStream;
    if (outCapacity < bufferSize_) return kBufferTooSmall;
    return lame_->beDeinitStream(stream_, out, produced);
}

void Mp3Encoder::CloseStream() {
    if (!stream_) return;
    lame_->beCloseStream(stream_);
    stream_ = nullptr;
}

void Mp3Encoder::WriteVbrHeader(const char* fileName) {
    if (lame_) lame_->beWriteVBRHeader(fileName);
}
