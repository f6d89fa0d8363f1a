// Windows: LAME's own encoder DLL exports the stream interface; the entry
// points are its functions, looked up by name.
#include "conlib/files.h"
#include "encoders/lame_adapter.h"

const char LAME_LIBRARY_NAME[] = "LAME_ENC.dll";

namespace {

template <typename Fn>
bool bind(void* library, const char* name, Fn* fn) {
    *fn = reinterpret_cast<Fn>(lib_symbol(library, name));
    return *fn != nullptr;
}

}  // namespace

bool lame_bind(void* library, LameEntryPoints* api) {
    return bind(library, "beVersion", &api->beVersion) &&
           bind(library, "beInitStream", &api->beInitStream) &&
           bind(library, "beEncodeChunk", &api->beEncodeChunk) &&
           bind(library, "beDeinitStream", &api->beDeinitStream) &&
           bind(library, "beCloseStream", &api->beCloseStream) &&
           bind(library, "beWriteVBRHeader", &api->beWriteVBRHeader) &&
           bind(library, "lame_set_num_channels", &api->lame_set_num_channels);
}

void lame_unbind() {}
