// The CDDB-style disc identifier and its lookup in the game table.
#pragma once

#include <cstdint>

#include "disc/gamedb.h"
#include "disc/toc.h"

// Sum of the decimal digits of n; 0 for n <= 0.
int32_t DigitSum(int32_t n);

// `toc` is an MSF copy: entries 0..count-1 are the tracks, entry `count` the
// lead-out. Returns 0 when count is not within 1..99.
DiscId ComputeDiscId(const DiscToc& toc, int32_t count);

// The row with that id, or null. Where several rows share an id, the one the
// bisection meets first.
const GameRecord* FindGame(DiscId id);
