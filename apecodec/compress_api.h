// The C interface of the APE encoder library (NewMACDll.dll on Windows,
// libNewMACDll.so elsewhere), as the ripper looks it up by name. The
// library writes Monkey's Audio files of the current file version.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define APE_CALL __stdcall
#define APE_EXPORT extern "C" __declspec(dllexport)
#else
#define APE_CALL
#define APE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#pragma pack(push, 1)
// The 18-byte wave format record (tag 1 is PCM).
struct ApeWaveFormat {
    uint16_t formatTag;
    uint16_t channels;
    uint32_t samplesPerSec;
    uint32_t avgBytesPerSec;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint16_t extraSize;
};
#pragma pack(pop)
static_assert(sizeof(ApeWaveFormat) == 18, "the wave format record is 18 bytes");

typedef void* ApeCompressHandle;

// Compression levels.
constexpr int32_t APE_LEVEL_FAST = 1000;
constexpr int32_t APE_LEVEL_NORMAL = 2000;
constexpr int32_t APE_LEVEL_HIGH = 3000;
constexpr int32_t APE_LEVEL_EXTRA_HIGH = 4000;
constexpr int32_t APE_LEVEL_INSANE = 5000;

// Header length meaning "no WAV header supplied; make one on decompression".
constexpr int32_t APE_CREATE_WAV_HEADER = -1;

// Results (0 is success).
constexpr int32_t APE_ERROR_IO_WRITE = 1001;
constexpr int32_t APE_ERROR_INVALID_OUTPUT_FILE = 1004;
constexpr int32_t APE_ERROR_BAD_PARAMETER = 5000;
constexpr int32_t APE_ERROR_INSUFFICIENT_MEMORY = 2000;
constexpr int32_t APE_ERROR_INPUT_FORMAT = 1006;
constexpr int32_t APE_ERROR_TOO_MUCH_DATA = 1010;
constexpr int32_t APE_ERROR_NOT_STARTED = 1011;

typedef ApeCompressHandle(APE_CALL* ApeCompressCreateFn)(int32_t* errorCode);
typedef void(APE_CALL* ApeCompressDestroyFn)(ApeCompressHandle compressor);
typedef int32_t(APE_CALL* ApeCompressStartFn)(ApeCompressHandle compressor, const char* outputFile,
                                              const ApeWaveFormat* input, int32_t maxAudioBytes,
                                              int32_t level, const void* headerData,
                                              int32_t headerBytes);
typedef int32_t(APE_CALL* ApeCompressAddDataFn)(ApeCompressHandle compressor, uint8_t* data,
                                                int32_t bytes);
typedef int32_t(APE_CALL* ApeCompressFinishFn)(ApeCompressHandle compressor, const uint8_t* tail,
                                               int32_t tailBytes, int32_t tailRealBytes);
typedef int32_t(APE_CALL* ApeGetVersionNumberFn)();

// The library's version number (3.99 is 3990).
constexpr int32_t APE_LIBRARY_VERSION = 3990;
