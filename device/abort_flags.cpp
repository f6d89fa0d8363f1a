/*
 * Defines both flags, starting as idle with no stop requested.
 */
#include "device/abort_flags.h"

std::atomic<uint8_t> RipState{RIP_IDLE};
std::atomic<uint8_t> AbortRequested{0};
