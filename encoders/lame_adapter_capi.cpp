// Outside Windows there is no encoder DLL: the system's LAME library offers
// its C API (lame_*). This adapter presents it as the DLL's stream interface,
// giving each configuration field the meaning the DLL gives it, so the rip
// is the same on every platform.
#include <lame/lame.h>

#include <cstdio>
#include <new>

#include "conlib/files.h"
#include "conlib/text.h"
#include "encoders/lame_adapter.h"

// Turns a table of lame_* functions, looked up in a library already loaded, into an object that
// runs one encoding stream at a time. lame_bind fills the table and hands it to the adapter;
// beInitStream makes a configured lame_t from the record, beEncodeChunk feeds it, beDeinitStream
// flushes it and beCloseStream ends it. A stream closed with writeVbrHeader set lives on in
// tagPending_ until its tag is written, so beWriteVBRHeader belongs after the close and before the
// next beInitStream. LAME's negative results and refusals come out as the few result numbers
// below.
const char LAME_LIBRARY_NAME[] = "libmp3lame.so.0";

namespace {

// Results as the DLL numbers them.
constexpr uint32_t kSuccessful = 0;
// Also the answer of beWriteVBRHeader when the file can't be opened or closed.
constexpr uint32_t kInvalidFormatParameters = 1;
constexpr uint32_t kNoMoreHandles = 2;
// Also the answer of beWriteVBRHeader when no closed stream is waiting for its tag.
constexpr uint32_t kInvalidHandle = 3;
// Stands for any negative result of LAME's encode and flush calls, not just a full buffer.
constexpr uint32_t kBufferTooSmall = 4;

// The version of the stream interface the adapter implements, and the date
// of the suite's release that carries it (the system's library has none to
// give).
constexpr uint8_t kInterfaceMajor = 1;
constexpr uint8_t kInterfaceMinor = 32;
constexpr uint8_t kReleaseDay = 18;
constexpr uint8_t kReleaseMonth = 10;
constexpr uint16_t kReleaseYear = 2025;

// The record's values the adapter understands beyond the ripper's own.
constexpr int32_t kModeJointStereo = 1;
constexpr int32_t kModeDualChannel = 2;
constexpr int32_t kPresetNormalQuality = 0;
constexpr int32_t kVbrMethodNone = -1;
constexpr int32_t kVbrMethodDefault = 0;
constexpr int32_t kVbrMethodOld = 1;
constexpr int32_t kVbrMethodNew = 2;
constexpr int32_t kVbrMethodMtrh = 3;

// The types come from lame.h through decltype, so the pointers keep LAME's exact signatures. The
// functions are named only inside decltype, which does not evaluate them, so the program needs no
// link to the library itself.
struct CApi {
    decltype(&lame_init) init;
    decltype(&lame_close) close;
    decltype(&lame_init_params) init_params;
    decltype(&lame_set_in_samplerate) set_in_samplerate;
    decltype(&lame_set_out_samplerate) set_out_samplerate;
    decltype(&lame_set_num_channels) set_num_channels;
    decltype(&lame_set_mode) set_mode;
    decltype(&lame_set_brate) set_brate;
    decltype(&lame_set_VBR) set_VBR;
    decltype(&lame_set_VBR_q) set_VBR_q;
    decltype(&lame_set_VBR_min_bitrate_kbps) set_VBR_min_bitrate_kbps;
    decltype(&lame_set_VBR_max_bitrate_kbps) set_VBR_max_bitrate_kbps;
    decltype(&lame_set_original) set_original;
    decltype(&lame_set_copyright) set_copyright;
    decltype(&lame_set_error_protection) set_error_protection;
    decltype(&lame_set_extension) set_extension;
    decltype(&lame_set_strict_ISO) set_strict_ISO;
    decltype(&lame_set_disable_reservoir) set_disable_reservoir;
    decltype(&lame_set_quality) set_quality;
    decltype(&lame_set_bWriteVbrTag) set_bWriteVbrTag;
    decltype(&lame_get_version) get_version;
    decltype(&lame_encode_buffer) encode_buffer;
    decltype(&lame_encode_buffer_interleaved) encode_buffer_interleaved;
    decltype(&lame_encode_flush) encode_flush;
    decltype(&lame_mp3_tags_fid) mp3_tags_fid;
    decltype(&get_lame_version) engine_version;
};

// The one stream the rip has open at a time.
struct Stream {
    lame_t lame;
    // A copy, because two later calls need it: lame_set_num_channels configures a second lame_t
    // from it, and beCloseStream reads writeVbrHeader.
    Mp3Config config;
    int channels;  // of the input
    // Passed to LAME as the size of the caller's output buffer, which must therefore hold at least
    // this many bytes.
    uint32_t bufferSize;
};

// Owns the open stream's lame_t or the one waiting for its tag, never both between calls:
// beInitStream drops the waiting one before it opens, and beCloseStream moves the open one over.
class CApiAdapter final : public LameLibrary {
public:
    explicit CApiAdapter(const CApi& lame) : lame_(lame) {}
    ~CApiAdapter() override {
        if (streamOpen_) lame_.close(stream_.lame);
        drop_pending_tag();
    }

    uint32_t beInitStream(Mp3Config* config, uint32_t* samplesPerChunk, uint32_t* bufferSize,
                          Mp3Stream* stream) override;
    uint32_t beEncodeChunk(Mp3Stream stream, uint32_t samples, const int16_t* pcm, uint8_t* out,
                           uint32_t* produced) override;
    uint32_t beDeinitStream(Mp3Stream stream, uint8_t* out, uint32_t* produced) override;
    uint32_t beCloseStream(Mp3Stream stream) override;
    void beVersion(Mp3Version* v) override;
    uint32_t beWriteVBRHeader(const char* fileName) override;
    int lame_set_num_channels(Mp3Stream stream, int channels) override;

private:
    void drop_pending_tag();
    bool set_vbr_method(lame_t lame, int32_t method) const;
    bool set_mode(lame_t lame, int32_t mode) const;
    lame_t open_lame(const Mp3Config& c, int channels) const;
    // The handle is the address of stream_ and so the same for every stream. After a close it
    // still compares equal, which is why streamOpen_ is tested as well.
    bool valid(Mp3Stream stream) const { return streamOpen_ && stream == &stream_; }

    const CApi lame_;
    Stream stream_ = {};
    bool streamOpen_ = false;
    // A closed stream whose VBR header is still to be written, as the DLL
    // keeps it for beWriteVBRHeader.
    lame_t tagPending_ = nullptr;
};

// Clearing the pointer makes a repeated call harmless, so callers need not check whether a tag is
// waiting.
void CApiAdapter::drop_pending_tag() {
    if (tagPending_) lame_.close(tagPending_);
    tagPending_ = nullptr;
}

// An unknown method gives false, which makes open_lame fail rather than fall back to some default.
bool CApiAdapter::set_vbr_method(lame_t lame, int32_t method) const {
    switch (method) {
        case kVbrMethodNone:
            return lame_.set_VBR(lame, vbr_off) == 0;
        case kVbrMethodDefault:
            return lame_.set_VBR(lame, vbr_default) == 0;
        case kVbrMethodOld:
            return lame_.set_VBR(lame, vbr_rh) == 0;
        // Two numbers of the record share one LAME method.
        case kVbrMethodNew:
        case kVbrMethodMtrh:
            return lame_.set_VBR(lame, vbr_mtrh) == 0;
        default:
            return false;  // ABR comes with its own fields, which are not offered
    }
}

// Sets the mode of the encoded output. The number of input channels is set apart from it, so a
// mono file can be made from two-channel input.
bool CApiAdapter::set_mode(lame_t lame, int32_t mode) const {
    switch (mode) {
        case MP3_MODE_STEREO:
            return lame_.set_mode(lame, STEREO) == 0;
        case kModeJointStereo:
            return lame_.set_mode(lame, JOINT_STEREO) == 0;
        case kModeDualChannel:
            return lame_.set_mode(lame, DUAL_CHANNEL) == 0;
        case MP3_MODE_MONO:
            return lame_.set_mode(lame, MONO) == 0;
        default:
            return false;
    }
}

// LAME configured from the record for `channels` input channels; null when
// LAME refuses the combination.
lame_t CApiAdapter::open_lame(const Mp3Config& c, int channels) const {
    // Presets and ABR are fields the ripper never fills; refusing them beats
    // encoding with something other than what was asked for.
    if (c.preset != kPresetNormalQuality || c.abrBitrate != 0) return nullptr;
    // From here the lame_t must be closed on failure. The steps below hang on `ok`, so the first
    // refusal skips the rest and ends at the single close near the bottom.
    lame_t lame = lame_.init();
    if (!lame) return nullptr;
    bool ok = lame_.set_in_samplerate(lame, static_cast<int>(c.inputRate)) == 0 &&
              lame_.set_num_channels(lame, channels) == 0 && set_mode(lame, c.mode);
    // enableVbr alone does not settle it: with vbrMethod -1 the method set is still vbr_off.
    if (ok && c.enableVbr) {
        ok = lame_.set_VBR_q(lame, c.vbrQuality) == 0 && set_vbr_method(lame, c.vbrMethod);
    } else if (ok) {
        ok = lame_.set_VBR(lame, vbr_off) == 0;
    }
    ok = ok && lame_.set_brate(lame, static_cast<int>(c.bitrate)) == 0;
    // 0 leaves the choice of output rate to LAME.
    if (ok && c.outputRate > 0) {
        ok = lame_.set_out_samplerate(lame, static_cast<int>(c.outputRate)) == 0;
    }
    ok = ok && lame_.set_strict_ISO(lame, c.strictIso ? 1 : 0) == 0 &&
         lame_.set_copyright(lame, c.copyright ? 1 : 0) == 0 &&
         lame_.set_original(lame, c.original ? 1 : 0) == 0 &&
         lame_.set_error_protection(lame, c.crc ? 1 : 0) == 0 &&
         lame_.set_extension(lame, c.privateBit ? 1 : 0) == 0;
    // The same field is the constant bitrate and the lower limit for VBR: 128 sets both to 128
    // kbps. A maxBitrate of 0 below leaves LAME's own upper limit.
    if (ok && c.bitrate > 0) {
        ok = lame_.set_VBR_min_bitrate_kbps(lame, static_cast<int>(c.bitrate)) == 0;
    }
    if (ok && c.maxBitrate > 0) {
        ok = lame_.set_VBR_max_bitrate_kbps(lame, static_cast<int>(c.maxBitrate)) == 0;
    }
    if (ok && c.noReservoir) ok = lame_.set_disable_reservoir(lame, 1) == 0;
    // Set either way, as LAME has the tag on by default. With it on, LAME puts a placeholder frame
    // at the start of the output, which beWriteVBRHeader later fills in.
    ok = ok && lame_.set_bWriteVbrTag(lame, c.writeVbrHeader ? 1 : 0) == 0;
    // The quality counts only with its high byte the complement of the low.
    if (ok && (c.quality & 0xFF) == ((~(c.quality >> 8)) & 0xFF)) {
        // 0xFD02 passes: the low byte is 0x02 and the complement of 0xFD is 0x02, so the quality
        // is 2. A plain 0x0002 fails, as the complement of 0x00 is 0xFF, and LAME's default stays.
        ok = lame_.set_quality(lame, c.quality & 0xFF) == 0;
    }
    // Has to follow all the setters: it checks the settings together and derives the encoder's
    // state from them.
    if (!ok || lame_.init_params(lame) != 0) {
        lame_.close(lame);
        return nullptr;
    }
    return lame;
}

uint32_t CApiAdapter::beInitStream(Mp3Config* config, uint32_t* samplesPerChunk,
                                   uint32_t* bufferSize, Mp3Stream* stream) {
    *stream = nullptr;
    // Tested before anything changes, so a refused call leaves the open stream as it was.
    if (streamOpen_) return kNoMoreHandles;
    // Its tag was never asked for; the new stream replaces it.
    drop_pending_tag();
    // Only the starting count; lame_set_num_channels can change it afterwards.
    const int channels = config->mode == MP3_MODE_MONO ? 1 : 2;
    lame_t lame = open_lame(*config, channels);
    if (!lame) return kInvalidFormatParameters;
    // One MPEG frame per call: 1152 samples per channel for MPEG-1, 576 for
    // MPEG-2 and 2.5.
    const uint32_t frames = lame_.get_version(lame) == 1 ? 1152 : 576;
    // The adapter's stream is filled in only once LAME has accepted the settings, so a refusal
    // leaves no half-open stream.
    stream_.lame = lame;
    stream_.config = *config;
    stream_.channels = channels;
    // LAME's worst case for a call's output.
    stream_.bufferSize = frames * 5 / 4 + 7200;
    // The chunk size handed out counts the values of all channels: 1152 * 2 = 2304 for MPEG-1
    // stereo, 1152 for mono. The buffer size goes by frames alone: 1152 * 5 / 4 + 7200 = 8640
    // bytes.
    streamOpen_ = true;
    *samplesPerChunk = frames * static_cast<uint32_t>(channels);
    *bufferSize = stream_.bufferSize;
    *stream = &stream_;
    return kSuccessful;
}

uint32_t CApiAdapter::beEncodeChunk(Mp3Stream stream, uint32_t samples, const int16_t* pcm,
                                    uint8_t* out, uint32_t* produced) {
    *produced = 0;
    if (!valid(stream)) return kInvalidHandle;
    // `samples` counts the values of all channels, while LAME wants them per channel: 2304 in
    // stereo makes 1152.
    const int frames = static_cast<int>(samples / static_cast<uint32_t>(stream_.channels));
    // LAME's buffers are not const, but it only reads the input.
    short* input = const_cast<short*>(reinterpret_cast<const short*>(pcm));
    const int capacity = static_cast<int>(stream_.bufferSize);
    // The interleaved call steps two values per frame, so one-channel input must go through the
    // call with separate channels, given the same buffer twice.
    int n = stream_.channels == 1
                ? lame_.encode_buffer(stream_.lame, input, input, frames, out, capacity)
                : lame_.encode_buffer_interleaved(stream_.lame, input, frames, out, capacity);
    // 0 is no error: LAME may hold input back until it can put out a frame, and the caller then
    // has nothing to write.
    if (n < 0) return kBufferTooSmall;
    *produced = static_cast<uint32_t>(n);
    return kSuccessful;
}

uint32_t CApiAdapter::beDeinitStream(Mp3Stream stream, uint8_t* out, uint32_t* produced) {
    *produced = 0;
    if (!valid(stream)) return kInvalidHandle;
    // Puts out what LAME still holds back. The stream stays open, so beCloseStream must follow to
    // release it.
    int n = lame_.encode_flush(stream_.lame, out, static_cast<int>(stream_.bufferSize));
    if (n < 0) return kBufferTooSmall;
    *produced = static_cast<uint32_t>(n);
    return kSuccessful;
}

uint32_t CApiAdapter::beCloseStream(Mp3Stream stream) {
    if (!valid(stream)) return kInvalidHandle;
    // The figures for the tag live in the lame_t, so it is kept instead of closed when a header is
    // still to come.
    if (stream_.config.writeVbrHeader) {
        drop_pending_tag();
        tagPending_ = stream_.lame;
    } else {
        lame_.close(stream_.lame);
    }
    stream_.lame = nullptr;
    streamOpen_ = false;
    return kSuccessful;
}

// Mixes two sources: the interface version and the date are the constants above, the engine
// version is read from the loaded library's text.
void CApiAdapter::beVersion(Mp3Version* v) {
    v->libraryMajor = kInterfaceMajor;
    v->libraryMinor = kInterfaceMinor;
    // "3.100": major and minor of the engine.
    const char* text = lame_.engine_version();
    // Parsing stops at the first character that does not fit: "3.99.5" gives 3 and 99, and a text
    // without a leading digit gives 0 and 0.
    uint32_t major = 0, minor = 0;
    const char* p = text;
    while (*p >= '0' && *p <= '9') major = major * 10 + static_cast<uint32_t>(*p++ - '0');
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') minor = minor * 10 + static_cast<uint32_t>(*p++ - '0');
    }
    v->engineMajor = static_cast<uint8_t>(major);
    v->engineMinor = static_cast<uint8_t>(minor);
    v->day = kReleaseDay;
    v->month = kReleaseMonth;
    v->year = kReleaseYear;
}

uint32_t CApiAdapter::beWriteVBRHeader(const char* fileName) {
    if (!tagPending_) return kInvalidHandle;
    // "rb+" keeps the file's contents and lets LAME read as well as write; the file must already
    // exist.
    std::FILE* f = std::fopen(fileName, "rb+");
    uint32_t r = kInvalidFormatParameters;
    if (f) {
        // This call returns nothing, so success is judged by the fclose, which also writes out
        // what is still buffered.
        lame_.mp3_tags_fid(tagPending_, f);
        r = std::fclose(f) == 0 ? kSuccessful : kInvalidFormatParameters;
    }
    // Dropped even when the file could not be opened: there is one attempt per stream, and a
    // second call gets kInvalidHandle.
    drop_pending_tag();
    return r;
}

// LAME cannot change its input channel count once configured: the stream is
// configured again with the new count.
int CApiAdapter::lame_set_num_channels(Mp3Stream stream, int channels) {
    if (!valid(stream) || channels < 1 || channels > 2) return -1;
    if (channels == stream_.channels) return 0;
    // The replacement is built before the old lame_t is closed, so if LAME refuses, the stream
    // goes on unchanged.
    lame_t lame = open_lame(stream_.config, channels);
    if (!lame) return -1;
    // Input the old lame_t still holds is lost with it, so the call belongs between beInitStream
    // and the first beEncodeChunk. The caller's handle stays valid, as it points to stream_.
    lame_.close(stream_.lame);
    stream_.lame = lame;
    stream_.channels = channels;
    return 0;
}

// The cast takes its type from the field passed in, so a name paired with the wrong field would
// still compile.
template <typename Fn>
bool bind(void* library, const char* name, Fn* fn) {
    *fn = reinterpret_cast<Fn>(lib_symbol(library, name));
    return *fn != nullptr;
}

}  // namespace

std::unique_ptr<LameLibrary> lame_bind(void* library) {
    CApi l{};
    bool ok = bind(library, "lame_init", &l.init) && bind(library, "lame_close", &l.close) &&
              bind(library, "lame_init_params", &l.init_params) &&
              bind(library, "lame_set_in_samplerate", &l.set_in_samplerate) &&
              bind(library, "lame_set_out_samplerate", &l.set_out_samplerate) &&
              bind(library, "lame_set_num_channels", &l.set_num_channels) &&
              bind(library, "lame_set_mode", &l.set_mode) &&
              bind(library, "lame_set_brate", &l.set_brate) &&
              bind(library, "lame_set_VBR", &l.set_VBR) &&
              bind(library, "lame_set_VBR_q", &l.set_VBR_q) &&
              bind(library, "lame_set_VBR_min_bitrate_kbps", &l.set_VBR_min_bitrate_kbps) &&
              bind(library, "lame_set_VBR_max_bitrate_kbps", &l.set_VBR_max_bitrate_kbps) &&
              bind(library, "lame_set_original", &l.set_original) &&
              bind(library, "lame_set_copyright", &l.set_copyright) &&
              bind(library, "lame_set_error_protection", &l.set_error_protection) &&
              bind(library, "lame_set_extension", &l.set_extension) &&
              bind(library, "lame_set_strict_ISO", &l.set_strict_ISO) &&
              bind(library, "lame_set_disable_reservoir", &l.set_disable_reservoir) &&
              bind(library, "lame_set_quality", &l.set_quality) &&
              bind(library, "lame_set_bWriteVbrTag", &l.set_bWriteVbrTag) &&
              bind(library, "lame_get_version", &l.get_version) &&
              bind(library, "lame_encode_buffer", &l.encode_buffer) &&
              bind(library, "lame_encode_buffer_interleaved", &l.encode_buffer_interleaved) &&
              bind(library, "lame_encode_flush", &l.encode_flush) &&
              bind(library, "lame_mp3_tags_fid", &l.mp3_tags_fid) &&
              bind(library, "get_lame_version", &l.engine_version);
    // One missing function is enough for null; the chain above stops at the first.
    if (!ok) return nullptr;
    // The adapter copies the table but not the library, which must stay loaded while the adapter
    // lives. Out of memory also ends in null here.
    return std::unique_ptr<LameLibrary>(new (std::nothrow) CApiAdapter(l));
}
