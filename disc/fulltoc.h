// The full TOC (READ TOC format 2) and the session information (format 1).
#pragma once

#include <cstdint>

constexpr uint8_t FULLTOC_POINT_FIRST_TRACK = 0xA0;  // PMIN: first track of the session
constexpr uint8_t FULLTOC_POINT_LAST_TRACK = 0xA1;   // PMIN: last track of the session
constexpr uint8_t FULLTOC_POINT_LEADOUT = 0xA2;      // PMIN:PSEC:PFRAME: the session's lead-out
constexpr uint32_t FULLTOC_MAX_DESCRIPTORS = 100;

struct FullTocDescriptor {
    uint8_t session;
    uint8_t adrControl;
    uint8_t tno;
    uint8_t point;
    uint8_t min;
    uint8_t sec;
    uint8_t frame;
    uint8_t zero;
    uint8_t pmin;
    uint8_t psec;
    uint8_t pframe;
};

struct FullToc {
    uint8_t dataLength[2];  // big-endian
    uint8_t firstSession;   // first complete session
    uint8_t lastSession;    // last complete session
    FullTocDescriptor descriptors[FULLTOC_MAX_DESCRIPTORS];
};

static_assert(sizeof(FullTocDescriptor) == 11, "the drive's 11-byte descriptor");
static_assert(sizeof(FullToc) == 1104, "FullToc holds the whole format-2 reply");

constexpr uint32_t SESSION_INFO_FIRST_TRACK = 6;  // first track of the last complete session

// Descriptors the reply holds by its own data length, never more than the
// buffer has.
uint32_t FullTocDescriptorCount(const FullToc& toc);

// LBA of an absolute MSF time as the drive reports it (lead-in included).
inline uint32_t MsfToLba(uint8_t m, uint8_t s, uint8_t f) {
    return (static_cast<uint32_t>(m) * 60 + s) * 75 + f - 150;
}
