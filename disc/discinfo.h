// The per-disc record the session fills and the rip plan it holds.
#pragma once

#include <cstdint>

#include "disc/cdtext.h"
#include "disc/toc.h"

constexpr uint32_t RIP_FILE_NAME_SIZE = 260;
constexpr uint32_t RIP_NUMBER_TEXT_SIZE = 14;

struct RipTrack {
    uint8_t trackNumber;
    uint8_t session;  // 1 on single-session discs
    uint8_t trackType;
    uint8_t control;  // the TOC's CONTROL bits (TOC_CONTROL_*)
    char fileName[RIP_FILE_NAME_SIZE];
    uint32_t firstLba;
    uint32_t lastLba;  // last sector to extract, inclusive
    uint32_t sectors;
    char sectorsText[RIP_NUMBER_TEXT_SIZE];  // with thousands separators
    uint32_t size;                           // bytes of the track's image file
    char sizeText[RIP_NUMBER_TEXT_SIZE];
};

struct DiscInfo {
    uint8_t firstTrack;
    uint8_t lastTrack;
    uint8_t trackCount;
    uint8_t sessionCount;
    uint8_t cdTextPresent;
    CdText cdText;
    RipTrack ripTracks[TOC_MAX_ENTRIES];
    // The hidden track one audio in a file of its own, track number 0
    // (ApplyQLayout's standard form); no sectors when it has none.
    RipTrack hiddenTrack;
};
