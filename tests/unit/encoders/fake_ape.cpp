// An APE encoder library with scripted answers. Like the real one it creates
// the output file at Start; it stores the PCM bytes as they come, so the
// test sees what reached the library. Built once per left-out entry point
// (FAKE_APE_OMIT_<name>) for the binding's lookups.
#include "tests/unit/encoders/fake_ape.h"

#include <cstdio>
#include <cstring>

namespace {

// The compressor calls share two pieces of state that last as long as the library stays loaded:
// the script, which sets results and records calls, and a small table of compressors. Each call
// notes its arguments or bumps its counter before it can fail, so a test also sees the calls that
// were refused. Create claims a table slot, Start opens its file, AddData appends, and Finish
// closes the file but keeps the slot for another Start. Destroy gives the slot back.
FakeApeScript g_script = [] {
    FakeApeScript s{};
    s.version = 42;
    return s;
}();
// A few compressors at once, each with its own output file, as separate
// encoders of one process have them.
constexpr int kCompressors = 4;
struct Compressor {
    bool live;
    std::FILE* out;
} g_compressors[kCompressors];

// The handle is only compared with slot addresses, never dereferenced, so a null, foreign or
// already destroyed one is counted and yields null.
Compressor* check(ApeCompressHandle handle) {
    for (Compressor& c : g_compressors) {
        if (handle == &c && c.live) return &c;
    }
    ++g_script.foreignHandles;
    return nullptr;
}

// Clearing the pointer lets Destroy follow Finish without closing the same file twice.
void close_output(Compressor* c) {
    if (c && c->out) std::fclose(c->out);
    if (c) c->out = nullptr;
}

}  // namespace

APE_EXPORT FakeApeScript* APE_CALL fake_ape_script() { return &g_script; }

#ifndef FAKE_APE_OMIT_c_APECompress_Create
APE_EXPORT ApeCompressHandle APE_CALL c_APECompress_Create(int32_t* errorCode) {
    ++g_script.creates;
    *errorCode = g_script.createError;
    if (g_script.createError) return nullptr;
    // The first free slot wins; with four live, a fifth Create falls through to the memory error.
    for (Compressor& c : g_compressors) {
        if (!c.live) {
            c.live = true;
            return &c;
        }
    }
    *errorCode = APE_ERROR_INSUFFICIENT_MEMORY;
    return nullptr;
}
#endif

#ifndef FAKE_APE_OMIT_c_APECompress_Destroy
APE_EXPORT void APE_CALL c_APECompress_Destroy(ApeCompressHandle compressor) {
    Compressor* c = check(compressor);
    // Counted even when the handle is refused: destroying one compressor twice gives two destroys
    // and one foreign handle.
    ++g_script.destroys;
    close_output(c);
    if (c) c->live = false;
}
#endif

#ifndef FAKE_APE_OMIT_c_APECompress_Start
APE_EXPORT int32_t APE_CALL c_APECompress_Start(ApeCompressHandle compressor,
                                                const char* outputFile, const ApeWaveFormat* input,
                                                int32_t maxAudioBytes, int32_t level,
                                                const void* headerData, int32_t headerBytes) {
    Compressor* c = check(compressor);
    ++g_script.starts;
    std::snprintf(g_script.fileName, sizeof g_script.fileName, "%s", outputFile);
    std::memcpy(&g_script.format, input, sizeof g_script.format);
    g_script.maxAudioBytes = maxAudioBytes;
    g_script.level = level;
    g_script.headerData = headerData;
    g_script.headerBytes = headerBytes;
    // A scripted failure leaves before the file is opened, so none is created.
    if (g_script.startResult) return g_script.startResult;
    if (!c) return APE_ERROR_NOT_STARTED;
    // A Start without a Finish before it would otherwise leak the earlier file.
    close_output(c);
    c->out = std::fopen(outputFile, "wb");
    return c->out ? 0 : APE_ERROR_INVALID_OUTPUT_FILE;
}
#endif

#ifndef FAKE_APE_OMIT_c_APECompress_AddData
APE_EXPORT int32_t APE_CALL c_APECompress_AddData(ApeCompressHandle compressor, uint8_t* data,
                                                  int32_t bytes) {
    Compressor* c = check(compressor);
    ++g_script.adds;
    // A negative size would turn into a huge unsigned one, -1 into 4294967295, and so stand out
    // here.
    if (static_cast<uint32_t>(bytes) > g_script.largestAdd) {
        g_script.largestAdd = static_cast<uint32_t>(bytes);
    }
    if (g_script.addResult) return g_script.addResult;
    if (!c || !c->out) return APE_ERROR_NOT_STARTED;
    return std::fwrite(data, 1, static_cast<size_t>(bytes), c->out) == static_cast<size_t>(bytes)
               ? 0
               : APE_ERROR_IO_WRITE;
}
#endif

#ifndef FAKE_APE_OMIT_c_APECompress_Finish
APE_EXPORT int32_t APE_CALL c_APECompress_Finish(ApeCompressHandle compressor, uint8_t* tail,
                                                 int32_t tailBytes, int32_t tailRealBytes) {
    Compressor* c = check(compressor);
    ++g_script.finishes;
    g_script.tail = tail;
    g_script.tailBytes = tailBytes;
    g_script.tailRealBytes = tailRealBytes;
    // A scripted failure keeps the file open, so a later Finish or Destroy can still close it.
    if (g_script.finishResult) return g_script.finishResult;
    if (!c || !c->out) return APE_ERROR_NOT_STARTED;
    close_output(c);
    return 0;
}
#endif

#ifndef FAKE_APE_OMIT_GetVersionNumber
// Read at each call, so a test can change the version between loads.
APE_EXPORT int32_t APE_CALL GetVersionNumber() { return g_script.version; }
#endif
