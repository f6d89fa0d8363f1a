// The MP3 and APE encoder libraries as the ripper uses them: loading at the
// start of a rip, and the per-track calls of the extraction loop. Each
// per-track call is one call into the loaded library, with the library's
// result; the loop prints the messages.
#pragma once

#include <cstdint>
#include <memory>

#include "encoders/mp3.h"

// --- MP3 (LAME stream interface) -------------------------------------------
// Mp3Encoder (mp3.h): the library, its record and the open stream.

// --- APE (Monkey's Audio compressor) ---------------------------------------
struct ApeLibrary;

// The loaded library and the one compressor a rip uses for all of its audio
// tracks. Destroying it destroys the compressor and releases the library.
class ApeEncoder {
public:
    ApeEncoder();
    ~ApeEncoder();
    ApeEncoder(const ApeEncoder&) = delete;
    ApeEncoder& operator=(const ApeEncoder&) = delete;

    // 1 when the library is loaded and the run's compressor created; 0
    // after the reason has been reported. The library is found as
    // Mp3Encoder::Load finds its own (mp3.h) and loaded by its full path.
    int Load();
    // The loading step alone, of the library at `path` (a full path).
    int LoadAt(const char* path);
    // Releases the library if loaded (a compressor left over is destroyed
    // first: the library can't go while one of its objects lives).
    void Unload();

    // Calls on the run's compressor; results are the library's, 0 on
    // success.
    // c_APECompress_Start: the file is created by the library; CD audio
    // input, no WAV header supplied.
    int32_t CompressStart(const char* fileName, uint32_t maxAudioBytes, int32_t level);
    int32_t CompressAddData(const uint8_t* data, uint32_t length);
    int32_t CompressFinish();
    // c_APECompress_Destroy (which closes its file), and the compressor is
    // forgotten so that Unload does not destroy it again.
    void CompressDestroy();

    // The decoder and its batch file into the current folder; 1 when
    // written.
    int WriteDecodeKit() const;

private:
    // The library's handle and entry points, set while loaded.
    std::unique_ptr<ApeLibrary> library_;
    void* compressor_ = nullptr;
};

// True when a result of the compressor's calls says the file could not be
// written.
bool ape_result_is_write_error(int32_t result);
