// The encoder library's exported functions over FileEncoder.
#include <new>

#include "apecodec/compress_api.h"
#include "apecodec/encoder.h"

namespace {

// The handle is the FileEncoder's own address and the cast checks nothing, so it must come from
// c_APECompress_Create and not yet be destroyed.
ape::FileEncoder* encoder_of(ApeCompressHandle h) { return static_cast<ape::FileEncoder*>(h); }

// The derived fields must agree with the basic ones: 2 channels of 2 bytes make a blockAlign of 4,
// and 44100 * 4 makes 176400 bytes a second. A null format is refused too.
bool cd_audio(const ApeWaveFormat* f) {
    return f && f->formatTag == 1 && f->channels == 2 && f->samplesPerSec == 44100 &&
           f->bitsPerSample == 16 && f->blockAlign == 4 && f->avgBytesPerSec == 176400;
}

}  // namespace

// A failed allocation gives a null handle instead of an exception. errorCode may be null when the
// caller needs no more than the handle.
APE_EXPORT ApeCompressHandle APE_CALL c_APECompress_Create(int32_t* errorCode) {
    ape::FileEncoder* e = new (std::nothrow) ape::FileEncoder;
    if (errorCode) *errorCode = e ? 0 : APE_ERROR_INSUFFICIENT_MEMORY;
    return e;
}

APE_EXPORT void APE_CALL c_APECompress_Destroy(ApeCompressHandle compressor) {
    delete encoder_of(compressor);
}

APE_EXPORT int32_t APE_CALL c_APECompress_Start(ApeCompressHandle compressor,
                                                const char* outputFile, const ApeWaveFormat* input,
                                                int32_t maxAudioBytes, int32_t level,
                                                const void* headerData, int32_t headerBytes) {
    if (!compressor) return APE_ERROR_BAD_PARAMETER;
    // We encode CD audio and make the WAV header on decoding; a caller's own
    // header is not kept.
    if (!cd_audio(input)) return APE_ERROR_INPUT_FORMAT;
    // Two forms pass: APE_CREATE_WAV_HEADER, whatever headerData is, or a size of 0 with a null
    // pointer.
    if (headerBytes != APE_CREATE_WAV_HEADER && (headerBytes != 0 || headerData)) {
        return APE_ERROR_BAD_PARAMETER;
    }
    try {
        return encoder_of(compressor)->start(outputFile, level, maxAudioBytes);
    } catch (const std::bad_alloc&) {
        // start may have thrown halfway, so the encoder is told to give up the file before the
        // error code goes back.
        encoder_of(compressor)->abandon();
        return APE_ERROR_INSUFFICIENT_MEMORY;
    }
}

APE_EXPORT int32_t APE_CALL c_APECompress_AddData(ApeCompressHandle compressor, uint8_t* data,
                                                  int32_t bytes) {
    // A negative count has to be stopped before the cast: -1 would become 4294967295 bytes.
    if (!compressor || bytes < 0) return APE_ERROR_BAD_PARAMETER;
    try {
        return encoder_of(compressor)->add(data, static_cast<uint32_t>(bytes));
    } catch (const std::bad_alloc&) {
        return APE_ERROR_INSUFFICIENT_MEMORY;
    }
}

// Finishing does not free the encoder; the handle still needs c_APECompress_Destroy.
APE_EXPORT int32_t APE_CALL c_APECompress_Finish(ApeCompressHandle compressor, const uint8_t* tail,
                                                 int32_t tailBytes, int32_t tailRealBytes) {
    if (!compressor) return APE_ERROR_BAD_PARAMETER;
    // No WAV tail is stored either.
    if (tailBytes != 0 || tailRealBytes != 0 || (tail && tailBytes)) return APE_ERROR_BAD_PARAMETER;
    try {
        return encoder_of(compressor)->finish();
    } catch (const std::bad_alloc&) {
        encoder_of(compressor)->abandon();
        return APE_ERROR_INSUFFICIENT_MEMORY;
    }
}

APE_EXPORT int32_t APE_CALL GetVersionNumber() { return APE_LIBRARY_VERSION; }
