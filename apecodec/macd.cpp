// MACD: turns the .ape files of an image folder back into the WAV files
// the CUE sheet names. Without arguments it decodes every .ape file in the
// current folder; with one it decodes that file. Each frame's CRC is
// checked; a .wav is put in place only when its file decoded whole, and the
// .ape files are deleted only when the user says so, and only those.
// Names are shown through printable_text: a file name's escape sequences
// never reach the terminal.
#include <algorithm>
#include <string>
#include <vector>

#include "apecodec/decoder.h"
#include "conlib/console.h"
#include "conlib/files.h"
#include "conlib/format.h"
#include "conlib/startup.h"
#include "conlib/text.h"

namespace {

const char kBanner[] =
    "MACD - Monkey's Audio decoder of the Quillon suite\r\n"
    "Decodes .ape files (file version 3.99, CD audio) to .wav files.\r\n\r\n";

// A name as the console shows it: control bytes as spaces.
std::string shown(const std::string& name) {
    std::string out(name.size() + 1, '\0');
    out.resize(printable_text(name.c_str(), &out[0], static_cast<uint32_t>(out.size())));
    return out;
}

// Or-ing 0x20 folds ASCII capitals to small letters, so "Disc.APE" gives "Disc.wav". A name
// without the extension keeps all of its text: "song.bin" gives "song.bin.wav". The test n > 4
// asks for at least one character before the dot, so a bare ".ape" becomes ".ape.wav" and not
// ".wav".
std::string wav_name(const std::string& ape) {
    const size_t n = ape.size();
    if (n > 4 && ape[n - 4] == '.' && (ape[n - 3] | 0x20) == 'a' && (ape[n - 2] | 0x20) == 'p' &&
        (ape[n - 1] | 0x20) == 'e') {
        return ape.substr(0, n - 4) + ".wav";
    }
    return ape + ".wav";
}

void report_failure(const ape::DecodeReport& r, const std::string& ape_path,
                    const std::string& wav_path) {
    const std::string ape = shown(ape_path);
    const std::string wav = shown(wav_path);
    con_set_last_error(0);
    con_write("\r\n", 2);
    switch (r.status) {
        case ape::DecodeStatus::OpenFailed:
            show_error("Error: Can't open \"%s\"", ape.c_str());
            break;
        case ape::DecodeStatus::NotApe:
            show_error("Error: \"%s\" is no Monkey's Audio file", ape.c_str());
            break;
        case ape::DecodeStatus::Unsupported:
            show_error(
                "Error: \"%s\" is of a kind this decoder doesn't read (it reads 16-bit stereo, "
                "file version 3.99)",
                ape.c_str());
            break;
        case ape::DecodeStatus::Incomplete:
            show_error("Error: \"%s\" is incomplete: its encoding never finished", ape.c_str());
            break;
        case ape::DecodeStatus::Truncated:
            show_error("Error: \"%s\" is truncated: it is shorter than its header says",
                       ape.c_str());
            break;
        case ape::DecodeStatus::Corrupt:
            show_error("Error: \"%s\" is damaged: frame %u can't be decoded", ape.c_str(), r.frame);
            break;
        case ape::DecodeStatus::CrcMismatch:
            show_error("Error: \"%s\" is damaged: CRC error in frame %u", ape.c_str(), r.frame);
            break;
        case ape::DecodeStatus::WriteFailed:
            show_error("Error: Can't write \"%s\"", wav.c_str());
            break;
        case ape::DecodeStatus::SameFile:
            show_error("Error: Can't write \"%s\": it is \"%s\" itself", wav.c_str(), ape.c_str());
            break;
        case ape::DecodeStatus::NoMemory:
            show_error("Error: Not enough memory to decode \"%s\"", ape.c_str());
            break;
        case ape::DecodeStatus::Ok:
            break;
    }
}

// Decodes `ape` into a new file beside `wav`, which takes `wav`'s place only
// when the whole file decoded: a damaged .ape leaves a .wav there as it was.
ape::DecodeReport decode_into_place(const std::string& ape, const std::string& wav) {
    ape::DecodeReport r{ape::DecodeStatus::Ok, 0, 0, 0};
    // A link from the .wav to the .ape is refused before anything is made.
    if (file_same(ape.c_str(), wav.c_str())) {
        r.status = ape::DecodeStatus::SameFile;
        return r;
    }
    char temp[CON_PATH_MAX];
    if (!file_create_beside(wav.c_str(), temp, sizeof temp)) {
        r.status = ape::DecodeStatus::WriteFailed;
        return r;
    }
    r = ape::decode_file(ape.c_str(), temp, nullptr, nullptr);
    if (r.status == ape::DecodeStatus::Ok && !file_move_over(temp, wav.c_str())) {
        r.status = ape::DecodeStatus::WriteFailed;
    }
    // The decoder removes what it began; a file refused before that is ours.
    if (r.status != ape::DecodeStatus::Ok) file_delete(temp);
    con_set_last_error(0);
    return r;
}

int MacdMain(int argc, char** argv) {
    // Start-up puts the cursor home: a clean screen, not the one left over.
    con_clear();
    con_write(kBanner, sizeof kBanner - 1);
    std::vector<std::string> names;
    if (argc > 1) {
        names.push_back(argv[1]);
    } else {
        FindEntry entry;
        void* search = find_first("*.ape", &entry);
        if (search) {
            do {
                if (!entry.is_dir) names.push_back(entry.name);
            } while (find_next(search, &entry));
            find_close(search);
        }
        con_set_last_error(0);
        // The folder's order is the file system's; name order is the user's.
        std::sort(names.begin(), names.end());
        if (names.empty()) {
            con_print("No .ape files were found in this folder.\r\n");
            return 1;
        }
    }

    std::vector<std::string> decoded;
    for (const std::string& ape : names) {
        const std::string wav = wav_name(ape);
        con_print("Decoding \"%s\" to \"%s\"... ", shown(ape).c_str(), shown(wav).c_str());
        // Reading a pipe would wait for its writer, a device might never end.
        const FileKind kind = file_kind(ape.c_str());
        if (kind == FileKind::Folder || kind == FileKind::Other) {
            con_set_last_error(0);
            con_write("\r\n", 2);
            show_error("Error: \"%s\" is a folder, a pipe or a device, not a file",
                       shown(ape).c_str());
            continue;
        }
        const ape::DecodeReport r = decode_into_place(ape, wav);
        if (r.status != ape::DecodeStatus::Ok) {
            report_failure(r, ape, wav);
            continue;
        }
        con_print("OK (%u bytes)\r\n", static_cast<uint32_t>(r.wavBytes));
        decoded.push_back(ape);
    }

    const uint32_t failed = static_cast<uint32_t>(names.size() - decoded.size());
    con_print("\r\n%u of %u files decoded.\r\n", static_cast<uint32_t>(decoded.size()),
              static_cast<uint32_t>(names.size()));
    if (!decoded.empty()) {
        char question[96];
        const uint32_t length = con_format(question, sizeof question,
                                           "Delete the %u .ape files that were decoded? (Y/N) ",
                                           static_cast<uint32_t>(decoded.size()));
        if (con_ask_yes_no(question, length)) {
            for (const std::string& ape : decoded) {
                if (file_delete(ape.c_str())) {
                    con_print("Deleted \"%s\"\r\n", shown(ape).c_str());
                } else {
                    show_error("Error: Can't delete \"%s\"", shown(ape).c_str());
                }
            }
        }
    }
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    return con_run_program(argc, argv, MacdMain, ConInitPauses{0, 0, 0});
}
