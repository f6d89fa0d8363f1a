// Test helpers for the sheet writers: a scratch folder to write into, rip
// plans built track by track, and libcue as the outside reader of a sheet.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "disc/discinfo.h"

// A fresh folder that is the current directory while the helper lives.
class ScratchFolder {
public:
    ScratchFolder() {
        namespace fs = std::filesystem;
        saved_ = fs::current_path();
        static unsigned serial = 0;
        for (;;) {
            path_ = fs::temp_directory_path() /
                    ("descriptors_test_" + std::to_string(reinterpret_cast<uintptr_t>(this)) + "_" +
                     std::to_string(++serial));
            if (fs::create_directory(path_)) break;
        }
        fs::current_path(path_);
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::current_path(saved_, ec);
        std::filesystem::remove_all(path_, ec);
    }
    static bool Exists(const std::string& name) { return std::filesystem::exists(name); }
    static std::string Read(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path saved_, path_;
};

inline void SetText(char* field, size_t size, const std::string& text) {
    ASSERT_LT(text.size(), size);
    std::memcpy(field, text.c_str(), text.size() + 1);
}
#define SET_TEXT(field, text) SetText(field, sizeof(field), text)

// A disc record whose plan is appended track by track, numbered on from
// the first track.
struct Plan {
    std::unique_ptr<DiscInfo> info{new DiscInfo()};
    DiscToc toc{};

    Plan() {
        info->sessionCount = 1;
        StartAt(1);
    }
    // Before the first Track().
    Plan& StartAt(uint8_t firstTrack) {
        info->firstTrack = firstTrack;
        info->lastTrack = firstTrack - 1;
        toc.firstTrack = firstTrack;
        return *this;
    }
    Plan& Track(uint8_t type, uint32_t lba, const std::string& name, uint8_t session = 1) {
        const uint8_t i = info->trackCount++;
        RipTrack& t = info->ripTracks[i];
        t.trackNumber = static_cast<uint8_t>(info->firstTrack + i);
        t.session = session;
        t.trackType = type;
        t.firstLba = lba;
        SET_TEXT(t.fileName, name);
        info->lastTrack = t.trackNumber;
        if (session > info->sessionCount) info->sessionCount = session;
        // The TOC the HUGO-X writer walks, with the lead-out behind the last.
        toc.lastTrack = t.trackNumber;
        toc.entries[i].trackType = type;
        t.control = type == 0 ? 0 : TOC_CONTROL_DATA;
        toc.entries[i].adrControl = static_cast<uint8_t>(0x10 | t.control);
        toc.entries[i].trackNumber = t.trackNumber;
        SetEntryLba(&toc.entries[i], lba);
        toc.entries[i + 1] = TocEntry{};
        toc.entries[i + 1].trackNumber = TOC_LEADOUT_TRACK;
        SetEntryLba(&toc.entries[i + 1], lba + 20000);
        return *this;
    }
    // The last track's CONTROL bits, in the plan and in the TOC.
    Plan& Control(uint8_t control) {
        const uint8_t i = static_cast<uint8_t>(info->trackCount - 1);
        info->ripTracks[i].control = control;
        toc.entries[i].adrControl = static_cast<uint8_t>(0x10 | control);
        return *this;
    }
    CdTextTrack& Slot(uint8_t trackNumber) { return info->cdText.tracks[trackNumber - 1]; }
};

// What a reader of the sheet takes from it, track by track.
struct SheetTrack {
    std::string file;
    int mode;
    long pregap;        // frames; -1 for none
    long index1;        // frames
    std::string title;  // empty: none
    std::string isrc;   // empty: none
    int flags = 0;      // libcue's PRE, DCP and 4CH bits (TOC_CONTROL_* values)
};

struct SheetReading {
    std::vector<SheetTrack> tracks;
    std::string discTitle = {};
    std::string genre = {};
};

inline bool operator==(const SheetTrack& a, const SheetTrack& b) {
    return a.file == b.file && a.mode == b.mode && a.pregap == b.pregap && a.index1 == b.index1 &&
           a.title == b.title && a.isrc == b.isrc && a.flags == b.flags;
}
inline std::ostream& operator<<(std::ostream& os, const SheetTrack& t) {
    return os << "{\"" << t.file << "\" mode " << t.mode << " pregap " << t.pregap << " index1 "
              << t.index1 << " title \"" << t.title << "\" isrc \"" << t.isrc << "\" flags "
              << t.flags << "}";
}

#ifdef QUILLON_HAVE_LIBCUE
// Parses `sheet` with libcue and checks that it reads as `expected` without
// a complaint. The one line libcue 2.2.1 cannot take is our genre
// description: it matches any REM word that begins with GENRE as the GENRE
// keyword, so "_DESCRIPTION" becomes the genre value and the quoted text
// after it a syntax error it recovers from. That line, when the sheet has
// it, must cause exactly one syntax error and nothing else: the sheet
// without it must read the same and draw no complaint at all.
void ExpectLibcueReads(const std::string& sheet, const SheetReading& expected);
#else
inline void ExpectLibcueReads(const std::string&, const SheetReading&) {}
#endif
