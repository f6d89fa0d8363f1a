#include "encoders/mp3.h"

#include "conlib/console.h"
#include "conlib/files.h"
#include "conlib/startup.h"
#include "conlib/text.h"
#include "encoders/encoders.h"
#include "encoders/lame_adapter.h"
#include "encoders/zip.h"

Mp3Options g_mp3Options;
Mp3Config g_mp3Config;

namespace {

constexpr uint32_t kInputRate = 44100;
constexpr uint32_t kDefaultBitrate = 128;
// Results of our own for calls the library never saw.
constexpr uint32_t kNoStream = 1;
constexpr uint32_t kBufferTooSmall = 2;
constexpr uint32_t kUnknownRate = 3;

void* g_library = nullptr;
bool g_bound = false;
LameEntryPoints g_api;
Mp3Stream g_stream = nullptr;
// The library's worst case for one call's output, from beInitStream.
uint32_t g_bufferSize = 0;
// The channels of the PCM fed to the stream (mp3_set_num_channels).
int32_t g_inputChannels = 0;
// Stereo mixed down for a mono stream, a piece at a time.
constexpr uint32_t kMixFrames = 1152;
int16_t g_mixed[kMixFrames];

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

int mp3_load() {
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
    return mp3_load_library(path);
}

int mp3_load_library(const char* path) {
    Mp3Version version;
    mem_zero(sizeof version, &version);
    mp3_unload();
    g_library = load_library_at(path, LAME_LIBRARY_NAME, "LAME MP3 Library");
    if (!g_library) return 0;
    con_set_last_error(0);
    if (!lame_bind(g_library, &g_api)) {
        show_error("Error: Unable to obtain required LAME MP3 interfaces");
        return 0;
    }
    g_bound = true;

    mp3_fill_config(g_mp3Options, &g_mp3Config);
    g_api.beVersion(&version);
    con_print(
        "Notice: LAME MP3 Encoder version %u.%02u [Engine %u.%02u] (%u/%u/%u) was loaded...\r\n\n",
        unsigned{version.libraryMajor}, unsigned{version.libraryMinor},
        unsigned{version.engineMajor}, unsigned{version.engineMinor}, unsigned{version.month},
        unsigned{version.day}, unsigned{version.year});
    return 1;
}

void mp3_unload() {
    if (!g_library) return;
    // A rip that stopped inside a track leaves its stream open.
    mp3_close_stream();
    if (g_bound) lame_unbind();
    g_bound = false;
    lib_free(g_library);
    g_library = nullptr;
}

// The library's failures are no system errors: the loop's reports must not
// show one left over from an earlier call.
uint32_t mp3_init_stream(uint32_t* samplesPerChunk) {
    *samplesPerChunk = 0;
    con_set_last_error(0);
    if (!g_bound || g_stream) return kNoStream;
    if (!mpeg_rate(g_mp3Config.outputRate)) return kUnknownRate;
    uint32_t bufferSize = 0;
    Mp3Stream stream = nullptr;
    uint32_t r = g_api.beInitStream(&g_mp3Config, samplesPerChunk, &bufferSize, &stream);
    if (r != 0) return r;
    g_stream = stream;
    g_bufferSize = bufferSize;
    g_inputChannels = g_mp3Config.mode == MP3_MODE_MONO ? 1 : 2;
    return 0;
}

void mp3_set_num_channels(int32_t channels) {
    if (g_stream && (channels == 1 || channels == 2)) g_inputChannels = channels;
}

namespace {
bool mixing_down() { return g_mp3Config.mode == MP3_MODE_MONO && g_inputChannels == 2; }

// Stereo PCM (`samples` values, both channels counted) mixed to mono pieces,
// each encoded into `out`.
uint32_t encode_mixed(uint32_t samples, const uint8_t* pcm, uint8_t* out, uint32_t outCapacity,
                      uint32_t* produced) {
    uint32_t frames = samples / 2;
    while (frames > 0) {
        const uint32_t n = frames < kMixFrames ? frames : kMixFrames;
        if (outCapacity - *produced < g_bufferSize) return kBufferTooSmall;
        for (uint32_t i = 0; i < n; ++i) {
            // Little-endian samples, as CD audio has them.
            const uint8_t* p = pcm + i * 4;
            const int32_t left = static_cast<int16_t>(p[0] | p[1] << 8);
            const int32_t right = static_cast<int16_t>(p[2] | p[3] << 8);
            const int32_t sum = left + right;
            g_mixed[i] = static_cast<int16_t>(sum >= 0 ? sum / 2 : -((1 - sum) / 2));
        }
        uint32_t got = 0;
        const uint32_t r = g_api.beEncodeChunk(g_stream, n, g_mixed, out + *produced, &got);
        if (r != 0) return r;
        *produced += got;
        pcm += n * 4;
        frames -= n;
    }
    return 0;
}
}  // namespace

uint32_t mp3_encode_chunk(uint32_t samples, const uint8_t* pcm, uint8_t* out, uint32_t outCapacity,
                          uint32_t* produced) {
    *produced = 0;
    con_set_last_error(0);
    if (!g_stream) return kNoStream;
    // The library writes without a limit, up to its reported worst case.
    if (outCapacity < g_bufferSize) return kBufferTooSmall;
    if (mixing_down()) return encode_mixed(samples, pcm, out, outCapacity, produced);
    // CD audio arrives as 16-bit little-endian samples, the host's order.
    return g_api.beEncodeChunk(g_stream, samples, reinterpret_cast<const int16_t*>(pcm), out,
                               produced);
}

uint32_t mp3_deinit_stream(uint8_t* out, uint32_t outCapacity, uint32_t* produced) {
    *produced = 0;
    con_set_last_error(0);
    if (!g_stream) return kNoStream;
    if (outCapacity < g_bufferSize) return kBufferTooSmall;
    return g_api.beDeinitStream(g_stream, out, produced);
}

void mp3_close_stream() {
    if (!g_stream) return;
    g_api.beCloseStream(g_stream);
    g_stream = nullptr;
}

void mp3_write_vbr_header(const char* fileName) {
    if (g_bound) g_api.beWriteVBRHeader(fileName);
}
