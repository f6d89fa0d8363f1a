// An APE encoder library with scripted answers. Like the real one it creates
// the output file at Start; it stores the PCM bytes as they come, so the
// test sees what reached the library. Built once per left-out entry point
// (FAKE_APE_OMIT_<name>) for the binding's lookups.
#include "tests/unit/encoders/fake_ape.h"

#include <cstdio>
#include <cstring>

namespace {

// Value-initialised, so each scripted result starts at 0 (success) and each counter at zero; the
// version alone differs, until the test changes the script through the pointer.
FakeApeScript g_script = [] {
    FakeApeScript s{};
    s.version = 42;
    return s;
}();
// Its address is the handle; the value is never read.
int g_compressor;
std::FILE* g_out = nullptr;

// Counts a wrong handle instead of failing the call, so the test can assert on the total
// afterwards. A null handle counts too.
void check(ApeCompressHandle handle) {
    if (handle != &g_compressor) ++g_script.foreignHandles;
}

// Does nothing when no file is open, so Destroy after a successful Finish doesn't close the file
// twice.
void close_output() {
    if (g_out) std::fclose(g_out);
    g_out = nullptr;
}

}  // namespace

APE_EXPORT FakeApeScript* APE_CALL fake_ape_script() { return &g_script; }

#ifndef FAKE_APE_OMIT_c_APECompress_Create
APE_EXPORT ApeCompressHandle APE_CALL c_APECompress_Create(int32_t* errorCode) {
    ++g_script.creates;
    *errorCode = g_script.createError;
    return g_script.createError ? nullptr : &g_compressor;
}
#endif

#ifndef FAKE_APE_OMIT_c_APECompress_Destroy
APE_EXPORT void APE_CALL c_APECompress_Destroy(ApeCompressHandle compressor) {
    check(compressor);
    ++g_script.destroys;
    // Covers a compressor destroyed without Finish, whose file would otherwise stay open.
    close_output();
}
#endif

#ifndef FAKE_APE_OMIT_c_APECompress_Start
APE_EXPORT int32_t APE_CALL c_APECompress_Start(ApeCompressHandle compressor,
                                                const char* outputFile, const ApeWaveFormat* input,
                                                int32_t maxAudioBytes, int32_t level,
                                                const void* headerData, int32_t headerBytes) {
    check(compressor);
    ++g_script.starts;
    // Cuts a path longer than 259 characters to leave room for the terminator.
    std::snprintf(g_script.fileName, sizeof g_script.fileName, "%s", outputFile);
    std::memcpy(&g_script.format, input, sizeof g_script.format);
    g_script.maxAudioBytes = maxAudioBytes;
    g_script.level = level;
    // Keeps the pointer, not the bytes behind it.
    g_script.headerData = headerData;
    g_script.headerBytes = headerBytes;
    // The arguments are already recorded here, but a scripted failure leaves the output file
    // untouched.
    if (g_script.startResult) return g_script.startResult;
    close_output();
    g_out = std::fopen(outputFile, "wb");
    return g_out ? 0 : APE_ERROR_INVALID_OUTPUT_FILE;
}
#endif

#ifndef FAKE_APE_OMIT_c_APECompress_AddData
APE_EXPORT int32_t APE_CALL c_APECompress_AddData(ApeCompressHandle compressor, uint8_t* data,
                                                  int32_t bytes) {
    check(compressor);
    ++g_script.adds;
    // The cast turns a negative count into a huge one: -1 is recorded as 4294967295.
    if (static_cast<uint32_t>(bytes) > g_script.largestAdd) {
        g_script.largestAdd = static_cast<uint32_t>(bytes);
    }
    if (g_script.addResult) return g_script.addResult;
    if (!g_out) return APE_ERROR_NOT_STARTED;
    return std::fwrite(data, 1, static_cast<size_t>(bytes), g_out) == static_cast<size_t>(bytes)
               ? 0
               : APE_ERROR_IO_WRITE;
}
#endif

#ifndef FAKE_APE_OMIT_c_APECompress_Finish
APE_EXPORT int32_t APE_CALL c_APECompress_Finish(ApeCompressHandle compressor, uint8_t* tail,
                                                 int32_t tailBytes, int32_t tailRealBytes) {
    check(compressor);
    ++g_script.finishes;
    // The tail is recorded but not written to the file.
    g_script.tail = tail;
    g_script.tailBytes = tailBytes;
    g_script.tailRealBytes = tailRealBytes;
    // A scripted failure leaves the file open until Destroy or the next successful Start.
    if (g_script.finishResult) return g_script.finishResult;
    if (!g_out) return APE_ERROR_NOT_STARTED;
    close_output();
    return 0;
}
#endif

#ifndef FAKE_APE_OMIT_GetVersionNumber
APE_EXPORT int32_t APE_CALL GetVersionNumber() { return g_script.version; }
#endif
