// Windows: LAME's own encoder DLL exports the stream interface; the entry
// points are its functions, looked up by name.
#include <new>

#include "conlib/files.h"
#include "encoders/lame_adapter.h"

// Forwards the stream interface to functions of the loaded DLL, passing arguments and results
// through unchanged. lame_bind looks up the seven names, and only a complete table becomes a
// DllExports object. No stream state is kept here, so handles and the order of calls are the DLL's
// to judge, and the library must stay loaded as long as the object lives.
const char LAME_LIBRARY_NAME[] = "LAME_ENC.dll";

namespace {

// Written out by hand, with nothing to check them against the DLL: argument types and calling
// convention must match its exports exactly.
struct EntryPoints {
    uint32_t (*initStream)(Mp3Config* config, uint32_t* samplesPerChunk, uint32_t* bufferSize,
                           Mp3Stream* stream);
    uint32_t (*encodeChunk)(Mp3Stream stream, uint32_t samples, const int16_t* pcm, uint8_t* out,
                            uint32_t* produced);
    uint32_t (*deinitStream)(Mp3Stream stream, uint8_t* out, uint32_t* produced);
    uint32_t (*closeStream)(Mp3Stream stream);
    void (*version)(Mp3Version* version);
    uint32_t (*writeVbrHeader)(const char* fileName);
    int (*setNumChannels)(Mp3Stream stream, int channels);
};

// The DLL keeps its streams itself: the calls go straight through.
class DllExports final : public LameLibrary {
public:
    explicit DllExports(const EntryPoints& api) : api_(api) {}

    uint32_t beInitStream(Mp3Config* config, uint32_t* samplesPerChunk, uint32_t* bufferSize,
                          Mp3Stream* stream) override {
        return api_.initStream(config, samplesPerChunk, bufferSize, stream);
    }
    uint32_t beEncodeChunk(Mp3Stream stream, uint32_t samples, const int16_t* pcm, uint8_t* out,
                           uint32_t* produced) override {
        return api_.encodeChunk(stream, samples, pcm, out, produced);
    }
    uint32_t beDeinitStream(Mp3Stream stream, uint8_t* out, uint32_t* produced) override {
        return api_.deinitStream(stream, out, produced);
    }
    uint32_t beCloseStream(Mp3Stream stream) override { return api_.closeStream(stream); }
    void beVersion(Mp3Version* version) override { api_.version(version); }
    uint32_t beWriteVBRHeader(const char* fileName) override {
        return api_.writeVbrHeader(fileName);
    }
    int lame_set_num_channels(Mp3Stream stream, int channels) override {
        return api_.setNumChannels(stream, channels);
    }

private:
    EntryPoints api_;
};

template <typename Fn>
bool bind(void* library, const char* name, Fn* fn) {
    *fn = reinterpret_cast<Fn>(lib_symbol(library, name));
    // Null ends the chain of lookups in lame_bind.
    return *fn != nullptr;
}

}  // namespace

std::unique_ptr<LameLibrary> lame_bind(void* library) {
    // Starts unset, and the lookups stop at the first missing name, so its pointers may be used
    // only when `ok` is true.
    EntryPoints api;
    const bool ok = bind(library, "beVersion", &api.version) &&
                    bind(library, "beInitStream", &api.initStream) &&
                    bind(library, "beEncodeChunk", &api.encodeChunk) &&
                    bind(library, "beDeinitStream", &api.deinitStream) &&
                    bind(library, "beCloseStream", &api.closeStream) &&
                    bind(library, "beWriteVBRHeader", &api.writeVbrHeader) &&
                    bind(library, "lame_set_num_channels", &api.setNumChannels);
    if (!ok) return nullptr;
    // The table is copied into the object. A failed allocation gives null, which the caller can't
    // tell from a missing entry point.
    return std::unique_ptr<LameLibrary>(new (std::nothrow) DllExports(api));
}
