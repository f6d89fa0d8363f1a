// This build carries no encoder binding yet: loading reports the library as
// unloadable, so /MP3 and /APE end the rip before the TOC is read, and the
// per-track calls (unreachable without a loaded library) fail rather than
// pretend to encode.
#include "conlib/console.h"
#include "conlib/text.h"
#include "encoders/encoders.h"

namespace {

#ifdef _WIN32
const char kLameLibrary[] = "LAME_ENC.dll";
const char kApeLibrary[] = "NewMACDll.dll";
#else
const char kLameLibrary[] = "libmp3lame.so.0";
const char kApeLibrary[] = "libNewMACDll.so";
#endif

constexpr uint32_t kNotLoaded = 1;

void say(const char* text) { con_write(text, str_length(text)); }

void report_lame_missing() {
    con_set_last_error(0);
    show_error("Error: Cannot load LAME MP3 Library (%s)", kLameLibrary);
}

void report_ape_missing() {
    con_set_last_error(0);
    show_error("Error: Cannot load MAC APE Library (%s)", kApeLibrary);
}

}  // namespace

int mp3_load() {
    say("Notice: Verifying LAME MP3 Encoding Support...\r\n");
    report_lame_missing();
    return 0;
}

void mp3_unload() {}

uint32_t mp3_init_stream(uint32_t* samplesPerChunk) {
    *samplesPerChunk = 0;
    report_lame_missing();
    return kNotLoaded;
}

void mp3_set_num_channels(int32_t) {}

uint32_t mp3_encode_chunk(uint32_t, const uint8_t*, uint8_t*, uint32_t, uint32_t* produced) {
    *produced = 0;
    return kNotLoaded;
}

uint32_t mp3_deinit_stream(uint8_t*, uint32_t, uint32_t* produced) {
    *produced = 0;
    return kNotLoaded;
}

void mp3_close_stream() {}

void mp3_write_vbr_header(const char*) {}

int ape_load() {
    say("Notice: Verifying APE Encoding Support...\r\n");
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
    return static_cast<int32_t>(kNotLoaded);
}

int32_t ape_compress_add_data(const uint8_t*, uint32_t) { return static_cast<int32_t>(kNotLoaded); }

int32_t ape_compress_finish() { return static_cast<int32_t>(kNotLoaded); }

void ape_compress_destroy() {}
