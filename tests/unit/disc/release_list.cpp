/*
 * Loads the tab-separated release list into Release records and converts its UTF-8 titles to the
 * form the game table uses. LoadReleaseList cuts each line into columns with Split, then cuts the
 * track column again at its spaces.
 */
#include "release_list.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::vector<std::string> Split(const std::string& line, char sep) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, sep)) out.push_back(field);
    // Reading up to a separator never yields the empty field behind a trailing one, so it is added
    // here.
    if (!line.empty() && line.back() == sep) out.push_back("");
    return out;
}

}  // namespace

std::vector<Release> LoadReleaseList() {
    std::vector<Release> releases;
    std::ifstream in(QUILLON_GAMEDB_TSV, std::ios::binary);
    std::string line;
    if (!std::getline(in, line)) return releases;  // header
    while (std::getline(in, line)) {
        // Binary mode keeps the carriage return, which would otherwise stay in the last column.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Short lines are filled up to ten columns so that the indexes up to 9 exist.
        std::vector<std::string> f = Split(line, '\t');
        while (f.size() < 10) f.push_back("");
        Release r;
        r.row = std::atoi(f[0].c_str());
        r.console = std::atoi(f[1].c_str());
        r.title = f[2];
        r.id = static_cast<uint32_t>(std::strtoul(f[6].c_str(), nullptr, 16));
        r.placeholder = f[7] == "placeholder";
        for (const std::string& t : Split(f[8], ' ')) {
            // An entry is a letter, D for data, and a decimal LBA; an empty column leaves the
            // layout empty.
            if (t.size() < 2) continue;
            r.tracks.push_back(
                {t[0] == 'D', static_cast<uint32_t>(std::strtoul(t.c_str() + 1, nullptr, 10))});
        }
        r.leadout = static_cast<uint32_t>(std::strtoul(f[9].c_str(), nullptr, 10));
        releases.push_back(r);
    }
    return releases;
}

std::string PlatformTitle(const std::string& utf8) {
#ifdef _WIN32
    // The titles use only Latin-1 letters above ASCII, where code page 1252
    // and Latin-1 agree: two-byte sequences C2/C3 xx.
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
            unsigned char next = static_cast<unsigned char>(utf8[++i]);
            // C3 A9 gives 0xC0 | 0x29 = 0xE9.
            out += static_cast<char>(((c & 0x03) << 6) | (next & 0x3F));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
#else
    return utf8;
#endif
}
