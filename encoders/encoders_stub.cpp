// This build carries no APE binding yet: loading reports the library as
// unloadable, so /APE ends the rip before the TOC is read, and the per-track
// calls (unreachable without a loaded library) fail rather than pretend to
// encode.
#include "conlib/console.h"
#include "conlib/files.h"
#include "conlib/text.h"
#include "encoders/encoders.h"
#include "encoders/zip.h"

namespace {

#ifdef _WIN32
const char kApeLibrary[] = "NewMACDll.dll";
#else
const char kApeLibrary[] = "libNewMACDll.so";
#endif

constexpr int32_t kNotLoaded = 1;

void say(const char* text) { con_write(text, str_length(text)); }

void report_ape_missing() {
    con_set_last_error(0);
    show_error("Error: Cannot load MAC APE Library (%s)", kApeLibrary);
}

}  // namespace

int ape_load() {
    say("Notice: Verifying APE Encoding Support...\r\n");
    FindEntry entry;
    void* search = find_first(kApeLibrary, &entry);
    find_close(search);
    con_set_last_error(0);
    if (!search) {
        con_print("Notice: The required MAC APE Library is not present\r\nExtract: %s\r\n", kApeLibrary);
        // Its archive is not packed into this build yet: this reports the
        // missing resource.
        if (!unpack_resource("APE_MACDLL_ZIP", "NewMACDll.zip", kApeLibrary)) return 0;
    }
    report_ape_missing();
    return 0;
}

void ape_release() {}

int ape_write_decode_kit() {
    report_ape_missing();
    return 0;
}

int32_t ape_compress_start(const char*, uint32_t, int32_t) {
    report_ape_missing();
    return kNotLoaded;
}

int32_t ape_compress_add_data(const uint8_t*, uint32_t) { return kNotLoaded; }

int32_t ape_compress_finish() { return kNotLoaded; }

void ape_compress_destroy() {}
