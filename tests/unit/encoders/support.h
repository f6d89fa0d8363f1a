// Helpers of the encoder tests: a scratch folder as the current directory,
// the console output captured, ZIP archives crafted byte by byte, and a scan
// of the MP3 frames a stream produced.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#ifdef _WIN32
#include <windows.h>
#else
#include "tests/unit/support/capture.h"
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "conlib/startup.h"

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// The folder the test program started in (ctest starts it in its build
// folder, where its fixtures are).
inline const fs::path& start_dir() {
    static const fs::path dir = fs::current_path();
    return dir;
}
static const fs::path& g_startDirTaken = start_dir();

// A new, empty folder of our own (tests run in parallel processes).
inline fs::path make_temp_dir() {
#ifdef _WIN32
    char base[MAX_PATH], name[MAX_PATH];
    GetTempPathA(sizeof base, base);
    GetTempFileNameA(base, "qe", 0, name);
    DeleteFileA(name);
    CreateDirectoryA(name, nullptr);
    return name;
#else
    std::string tmpl = (fs::temp_directory_path() / "qencXXXXXX").string();
    return mkdtemp(&tmpl[0]);
#endif
}

// Where the packed libraries go: the current folder on Windows, the user's
// private folder elsewhere.
#ifdef _WIN32
constexpr bool kLibrariesHere = true;
#else
constexpr bool kLibrariesHere = false;
#endif

// A fresh folder, made the current directory for the test's lifetime; off
// Windows the user's cache folder is one of its own too.
class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = fs::current_path();
        dir_ = make_temp_dir();
        fs::create_directories(dir_ / "work");
        // One level down, so that a stored "../x" would land in dir_.
        fs::current_path(dir_ / "work");
#ifndef _WIN32
        const char* cache = std::getenv("XDG_CACHE_HOME");
        savedCache_ = cache ? cache : "";
        hadCache_ = cache != nullptr;
        setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
#endif
    }
    void TearDown() override {
#ifndef _WIN32
        if (hadCache_) {
            setenv("XDG_CACHE_HOME", savedCache_.c_str(), 1);
        } else {
            unsetenv("XDG_CACHE_HOME");
        }
#endif
        fs::current_path(saved_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

public:
    // The folder the packed libraries are unpacked into and loaded from.
    fs::path lib_dir() const { return kLibrariesHere ? dir_ / "work" : dir_ / "cache" / "quillon"; }
    // Names in lib_dir(), sorted (none when it isn't there).
    std::vector<std::string> lib_files() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(lib_dir(), ec)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

protected:
    // Names in the current directory, sorted.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_ / "work")) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path parent() const { return dir_; }

private:
    fs::path saved_;
    fs::path dir_;
    std::string savedCache_;
    bool hadCache_ = false;
};

// What conlib writes to standard output while the capture lives.
#ifdef _WIN32
class OutputCapture {
public:
    OutputCapture() {
        char dir[MAX_PATH], name[MAX_PATH];
        GetTempPathA(sizeof dir, dir);
        GetTempFileNameA(dir, "qo", 0, name);
        path_ = name;
        handle_ = CreateFileA(name, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        saved_ = g_con.out;
        g_con.out = handle_;
    }
    ~OutputCapture() {
        g_con.out = saved_;
        CloseHandle(handle_);
    }
    std::string text() const {
        std::string s;
        LARGE_INTEGER zero{};
        SetFilePointerEx(handle_, zero, nullptr, FILE_BEGIN);
        char buf[4096];
        DWORD n;
        while (ReadFile(handle_, buf, sizeof buf, &n, nullptr) && n) s.append(buf, n);
        SetFilePointerEx(handle_, zero, nullptr, FILE_END);
        return s;
    }

private:
    std::string path_;
    HANDLE handle_;
    ConHandle saved_;
};
#else
using OutputCapture = StdoutCapture;
#endif

// One show_error report of `message`: alone, or followed by " : " and the
// system's text, the whole re-flowed to lines of 74 characters.
inline ::testing::AssertionResult IsReport(const std::string& out, const std::string& message,
                                           bool systemText) {
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) {
        return ::testing::AssertionFailure() << "no line end in " << ::testing::PrintToString(out);
    }
    std::string flat = out.substr(0, out.size() - 2);
    if (!systemText) {
        if (flat == message) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << ::testing::PrintToString(out) << " is not "
                                             << ::testing::PrintToString(message + "\r\n");
    }
    for (size_t p; (p = flat.find("\r\n")) != std::string::npos;) flat.replace(p, 2, " ");
    const std::string head = message + " : ";
    if (flat.compare(0, head.size(), head) == 0 && flat.size() > head.size()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << ::testing::PrintToString(out) << " is not "
                                         << ::testing::PrintToString(head) << "<system text>";
}

// --- ZIP archives made byte by byte -------------------------------------------

struct ZipMember {
    std::string name;
    std::string data;
    bool deflate = false;
    // Crafted faults: raw bytes standing for the compressed data, a CRC off
    // by one, a size stated other than the data's.
    const char* rawData = nullptr;
    size_t rawSize = 0;
    bool badCrc = false;
    int64_t statedSize = -1;
};

inline std::string raw_deflate(const std::string& data) {
    z_stream s{};
    deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&s, static_cast<uLong>(data.size())) + 16, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(&out[0]);
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

inline void put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

inline std::string make_zip(const std::vector<ZipMember>& members) {
    std::string zip, central;
    for (const ZipMember& m : members) {
        const std::string body = m.rawData   ? std::string(m.rawData, m.rawSize)
                                 : m.deflate ? raw_deflate(m.data)
                                             : m.data;
        uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(m.data.data()),
                                                   static_cast<uInt>(m.data.size())));
        if (m.badCrc) crc ^= 1;
        const uint32_t size = m.statedSize >= 0 ? static_cast<uint32_t>(m.statedSize)
                                                : static_cast<uint32_t>(m.data.size());
        const uint32_t method = m.deflate ? 8 : 0;
        const uint32_t offset = static_cast<uint32_t>(zip.size());
        auto common = [&](std::string& s) {
            put16(s, 20);  // version needed
            put16(s, 0);   // flags
            put16(s, method);
            put16(s, 0);     // time
            put16(s, 0x21);  // date: 1980-01-01
            put32(s, crc);
            put32(s, static_cast<uint32_t>(body.size()));
            put32(s, size);
            put16(s, static_cast<uint32_t>(m.name.size()));
            put16(s, 0);  // extra field
        };
        put32(zip, 0x04034b50);
        common(zip);
        zip += m.name;
        zip += body;

        put32(central, 0x02014b50);
        put16(central, 20);  // made by
        common(central);
        put16(central, 0);  // comment
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        put32(central, 0);  // external attributes
        put32(central, offset);
        central += m.name;
    }
    const uint32_t centralOffset = static_cast<uint32_t>(zip.size());
    zip += central;
    put32(zip, 0x06054b50);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, static_cast<uint32_t>(members.size()));
    put16(zip, static_cast<uint32_t>(members.size()));
    put32(zip, static_cast<uint32_t>(central.size()));
    put32(zip, centralOffset);
    put16(zip, 0);
    return zip;
}

// --- MP3 frames ---------------------------------------------------------------

struct Mp3Scan {
    bool valid = false;  // frames from the first byte to the last, nothing else
    uint32_t frames = 0;
    uint32_t samplesPerFrame = 0;
    uint32_t sampleRate = 0;
    int mpegVersion = 0;  // 1, 2, or 25 for 2.5
    bool mono = false;
    bool stereo = false;             // channel mode 00 in every frame
    std::vector<uint32_t> bitrates;  // kbit/s of each frame
    bool infoTag = false;            // "Xing" or "Info" in the first frame
};

inline Mp3Scan scan_mp3(const std::string& b) {
    static const uint32_t kBitrates1[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                            112, 128, 160, 192, 224, 256, 320, 0};
    static const uint32_t kBitrates2[16] = {0,  8,  16, 24,  32,  40,  48,  56,
                                            64, 80, 96, 112, 128, 144, 160, 0};
    static const uint32_t kRates[3][3] = {
        {44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    Mp3Scan r;
    size_t pos = 0;
    bool allMono = true, allStereo = true;
    while (pos + 4 <= b.size()) {
        const auto* h = reinterpret_cast<const unsigned char*>(b.data() + pos);
        if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0 || ((h[1] >> 1) & 3) != 1) return r;
        const int versionBits = (h[1] >> 3) & 3;
        if (versionBits == 1) return r;
        const int version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
        const int bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
        if (bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return r;
        const uint32_t kbps = version == 1 ? kBitrates1[bitrateIndex] : kBitrates2[bitrateIndex];
        const uint32_t rate = kRates[version == 1 ? 0 : version == 2 ? 1 : 2][rateIndex];
        const uint32_t spf = version == 1 ? 1152 : 576;
        const uint32_t length = spf / 8 * kbps * 1000 / rate + static_cast<uint32_t>(padding);
        if (r.frames == 0) {
            r.mpegVersion = version;
            r.sampleRate = rate;
            r.samplesPerFrame = spf;
            const std::string first = b.substr(pos, length);
            r.infoTag =
                first.find("Xing") != std::string::npos || first.find("Info") != std::string::npos;
        } else if (version != r.mpegVersion || rate != r.sampleRate) {
            return r;
        }
        const int mode = h[3] >> 6;
        allMono = allMono && mode == 3;
        allStereo = allStereo && mode == 0;
        r.bitrates.push_back(kbps);
        ++r.frames;
        pos += length;
    }
    r.valid = r.frames > 0 && pos == b.size();
    r.mono = allMono;
    r.stereo = allStereo;
    return r;
}
