// The Q sub-channel of the disc model, as READ CD returns it formatted
// (sub-channel selection 010b): 10 bytes of Q, their CRC, 4 zero bytes.
#pragma once

#include <cstdint>

#include "vdrive/disc.h"

namespace vd {

constexpr uint32_t kQFrameSize = 16;

// CRC-16 CCITT (x^16 + x^12 + x^5 + 1, from 0) of `n` bytes, inverted, as Q
// carries it.
uint16_t q_crc(const uint8_t* bytes, uint32_t n);

// The Q frame of `lba`. Mode 1 (position) frames, but for one frame in every
// 100 carrying the catalogue number (LBA % 100 == 10, when the disc has one)
// and one carrying the track's ISRC (LBA % 100 == 60, from INDEX 01 on, when
// the track has one). Neither replaces a frame next to an index change, so
// every boundary is framed by position frames. `corrupt` gives the frame a
// CRC that does not match it: the track and index numbers are changed after
// the CRC was computed, as a damaged frame misleads a reader that never
// checks it.
void q_frame(const Disc& disc, int32_t lba, bool corrupt, uint8_t out[kQFrameSize]);

}  // namespace vd
