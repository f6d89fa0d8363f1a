// The READ TOC (format 0) reply as the drive returns it: a 4-byte header and
// up to 99 track entries plus the lead-out entry.
#pragma once

#include <cstdint>

constexpr uint32_t TOC_MAX_ENTRIES = 100;  // 99 tracks and the lead-out
constexpr uint8_t TOC_LEADOUT_TRACK = 0xAA;
constexpr uint8_t TOC_CONTROL_DATA = 0x04;  // CONTROL bit: data track

struct TocEntry {
    uint8_t trackType;    // 0 from the drive; the TrackType code after mode analysis
    uint8_t adrControl;   // ADR in the high nibble, CONTROL in the low nibble
    uint8_t trackNumber;  // 1..99, TOC_LEADOUT_TRACK for the lead-out
    uint8_t reserved;
    // LBA copy: the start LBA (big-endian from the drive, host order once the
    // TOC has been read). MSF copy: 0, minutes, seconds, frames.
    uint8_t address[4];
};

struct DiscToc {
    uint8_t dataLength[2];  // big-endian, as returned; not used
    uint8_t firstTrack;
    uint8_t lastTrack;
    TocEntry entries[TOC_MAX_ENTRIES];
};

static_assert(sizeof(TocEntry) == 8, "TocEntry is the drive's 8-byte descriptor");
static_assert(sizeof(DiscToc) == 804, "DiscToc holds the whole format-0 reply");
