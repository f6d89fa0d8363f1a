// The APE binding: the encoder library (on Windows the one in the current
// folder, elsewhere the packed one in the user's private folder; unpacked
// from the archive packed into the program when needed), its six entry
// points looked up by name, and the one compressor a rip uses for all of its
// audio tracks. The decoder and its script go into APE image folders.
#include <new>

#include "apecodec/compress_api.h"
#include "conlib/console.h"
#include "conlib/files.h"
#include "conlib/text.h"
#include "encoders/encoders.h"
#include "encoders/zip.h"

namespace {

#ifdef _WIN32
const char kApeLibrary[] = "NewMACDll.dll";
const char kDecoder[] = "MACD.exe";
const char kDecodeScript[] = "APE_TO_WAVE.bat";
// Lines 10 and 12 are the suite's own words.
const char kDecodeScriptText[] =
    "@ECHO OFF\r\n"
    "CLS\r\n"
    "ECHO.\r\n"
    "ECHO Decompression of all APE audio files will now begin! You'll be prompted\r\n"
    "ECHO to delete the APE files or not afterwards if you want to free space.\r\n"
    "ECHO Once decoded to WAVE, the CUE file can be burned to CD-R or mounted!\r\n"
    "ECHO Get the official Monkey's Audio GUI and Winamp plug-in at "
    "https://www.monkeysaudio.com\r\n"
    "ECHO.\r\n"
    "ECHO (This batch file was created by Quillon for APE CD-ROM archival storage.)\r\n"
    "ECHO (The latest version of Quillon is found where its suite's README says.)\r\n"
    "ECHO.\r\n"
    "ECHO -- The Quillon developers\r\n"
    "ECHO.\r\n"
    "PAUSE\r\n"
    "MACD\r\n";
#else
const char kApeLibrary[] = "libNewMACDll.so";
const char kDecoder[] = "MACD";
const char kDecodeScript[] = "APE_TO_WAVE.sh";
// The batch file's lines for sh, texts unchanged: LF line ends (a CR would
// end up in the commands), the texts quoted, PAUSE as a prompt and a read of
// one line.
// The screen is cleared only on a terminal. The script works in its own
// folder, where a double-clicked batch file runs, and gives the decoder the
// execute bit no ZIP member brings along.
const char kDecodeScriptText[] =
    "#!/bin/sh\n"
    "cd \"$(dirname \"$0\")\" || exit 1\n"
    "[ -t 1 ] && clear\n"
    "echo\n"
    "echo \"Decompression of all APE audio files will now begin! You'll be prompted\"\n"
    "echo \"to delete the APE files or not afterwards if you want to free space.\"\n"
    "echo \"Once decoded to WAVE, the CUE file can be burned to CD-R or mounted!\"\n"
    "echo \"Get the official Monkey's Audio GUI and Winamp plug-in at "
    "https://www.monkeysaudio.com\"\n"
    "echo\n"
    "echo \"(This batch file was created by Quillon for APE CD-ROM archival storage.)\"\n"
    "echo \"(The latest version of Quillon is found where its suite's README says.)\"\n"
    "echo\n"
    "echo \"-- The Quillon developers\"\n"
    "echo\n"
    "printf '%s' \"Press Enter to continue . . . \"\n"
    "read -r answer\n"
    "chmod +x ./MACD && ./MACD\n";
#endif
const char kLibraryResource[] = "APE_MACDLL_ZIP";
const char kLibraryArchive[] = "NewMACDll.zip";  // the temporary archive on Windows
const char kDecoderArchive[] = "MACD.zip";

// Results of our own for calls the library never saw.
constexpr int32_t kNoCompressor = APE_ERROR_NOT_STARTED;
constexpr int32_t kTooLarge = APE_ERROR_BAD_PARAMETER;
constexpr uint32_t kMaxCount = 0x7FFFFFFF;

// CD audio as the drive delivers it.
const ApeWaveFormat kCdAudio = {1, 2, 44100, 176400, 4, 16, 0};

template <typename Fn>
bool bind(void* library, const char* name, Fn* fn) {
    *fn = reinterpret_cast<Fn>(lib_symbol(library, name));
    return *fn != nullptr;
}

}  // namespace

struct ApeLibrary {
    void* handle;
    ApeCompressCreateFn create;
    ApeCompressDestroyFn destroy;
    ApeCompressStartFn start;
    ApeCompressAddDataFn addData;
    ApeCompressFinishFn finish;
    ApeGetVersionNumberFn versionNumber;

    bool BindAll() {
        return bind(handle, "c_APECompress_Create", &create) &&
               bind(handle, "c_APECompress_Destroy", &destroy) &&
               bind(handle, "c_APECompress_Start", &start) &&
               bind(handle, "c_APECompress_AddData", &addData) &&
               bind(handle, "c_APECompress_Finish", &finish) &&
               bind(handle, "GetVersionNumber", &versionNumber);
    }
};

ApeEncoder::ApeEncoder() = default;

ApeEncoder::~ApeEncoder() { Unload(); }

int ApeEncoder::Load() {
    // A second load starts from nothing, so no compressor is left behind.
    Unload();
    con_write_text("Notice: Verifying APE Encoding Support...\r\n");
    char path[kLibraryPathSize];
    if (!prepare_packed_library(kLibraryResource, kLibraryArchive, kApeLibrary, "MAC APE Library",
                                path)) {
        return 0;
    }
    return LoadAt(path);
}

int ApeEncoder::LoadAt(const char* path) {
    Unload();
    void* handle = load_library_at(path, kApeLibrary, "MAC APE Library");
    if (!handle) return 0;
    library_.reset(new (std::nothrow) ApeLibrary{handle, {}, {}, {}, {}, {}, {}});
    con_set_last_error(0);
    if (!library_ || !library_->BindAll()) {
        show_error("Error: Unable to obtain required MAC interfaces");
        if (library_) {
            Unload();
        } else {
            lib_free(handle);
        }
        return 0;
    }
    con_print("Notice: MAC APE Encoder version %4u has been loaded...\r\n\n",
              library_->versionNumber());

    // One compressor serves every audio track of the rip.
    int32_t error = 0;
    con_set_last_error(0);
    compressor_ = library_->create(&error);
    if (!compressor_) {
        show_error("Error: Failed to create the APE encoder (%d)", error);
        Unload();
        return 0;
    }
    return 1;
}

void ApeEncoder::Unload() {
    CompressDestroy();
    if (!library_) return;
    lib_free(library_->handle);
    library_.reset();
}

int ApeEncoder::WriteDecodeKit() const {
    // Whatever failed earlier in the rip is not this one's reason.
    con_set_last_error(0);
    if (!unpack_resource("APE_MACEXE_ZIP", kDecoderArchive, kDecoder)) return 0;
    FileError err;
    if (write_new_file(kDecodeScript, kDecodeScriptText, sizeof kDecodeScriptText - 1, &err))
        return 1;
    show_file_error(err);
    return 0;
}

// The library's failures are no system errors: the loop's reports must not
// show one left over from an earlier call.
int32_t ApeEncoder::CompressStart(const char* fileName, uint32_t maxAudioBytes, int32_t level) {
    con_set_last_error(0);
    if (!compressor_) return kNoCompressor;
    if (maxAudioBytes > kMaxCount) return kTooLarge;
    return library_->start(compressor_, fileName, &kCdAudio, static_cast<int32_t>(maxAudioBytes),
                           level, nullptr, APE_CREATE_WAV_HEADER);
}

int32_t ApeEncoder::CompressAddData(const uint8_t* data, uint32_t length) {
    con_set_last_error(0);
    if (!compressor_) return kNoCompressor;
    if (length > kMaxCount) return kTooLarge;
    // The library only reads the block.
    return library_->addData(compressor_, const_cast<uint8_t*>(data), static_cast<int32_t>(length));
}

int32_t ApeEncoder::CompressFinish() {
    con_set_last_error(0);
    if (!compressor_) return kNoCompressor;
    return library_->finish(compressor_, nullptr, 0, 0);
}

bool ape_result_is_write_error(int32_t result) { return result == APE_ERROR_IO_WRITE; }

void ApeEncoder::CompressDestroy() {
    if (!compressor_) return;
    library_->destroy(compressor_);
    compressor_ = nullptr;
}
