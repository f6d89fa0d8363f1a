// One line of text for the last device failure, for the caller's message.
#pragma once

#include <cstdint>

#include "device/status.h"

// Describes what `status` holds, in the order delivery fault, sense data,
// system error, ASPI status, and clears the field it reports (asc/ascq
// stay), so a second call gives the next recorded reason. `defaultText`
// (possibly null) is the answer when nothing fits. The result is constant
// text, or the status's own systemText.
const char* DescribeDeviceError(Status& status, const char* defaultText);

// The ASPI manager's status texts; null for a code without one.
const char* AspiStatusText(uint8_t status);
