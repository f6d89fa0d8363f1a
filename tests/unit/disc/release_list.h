// Reads the release list (disc/gamedb.tsv) that the game table was
// made from, so the tests check the table against the data, not against
// itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ReleaseTrack {
    bool data;
    uint32_t lba;
};

struct Release {
    int row;
    int console;
    std::string title;  // UTF-8, as in the file
    uint32_t id;
    bool placeholder;
    std::vector<ReleaseTrack> tracks;  // empty when the layout is unknown
    uint32_t leadout;
};

// Empty when the file cannot be read.
std::vector<Release> LoadReleaseList();

// The title as the program keeps it on this platform: code page 1252 on
// Windows, UTF-8 elsewhere.
std::string PlatformTitle(const std::string& utf8);
