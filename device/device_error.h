// Why the last device command failed. One process-wide record: a failing send
// overwrites only the fields its failure produces, a successful send touches
// nothing, and DescribeDeviceError clears the field it reports.
#pragma once

#include <cstdint>

struct DeviceError {
    // Sense byte 2 whole: the key in the low nibble, the filemark /
    // end-of-medium / length flags left in place, so a flagged byte matches
    // no key.
    uint8_t senseKey;
    uint8_t asc;         // sense byte 12
    uint8_t ascq;        // sense byte 13
    uint32_t osError;    // pass-through call failed without a SCSI status
    uint8_t aspiStatus;  // ASPI request ended in error without CHECK CONDITION
    // A sector read reported success, but the sectors did not arrive whole.
    uint8_t undelivered;  // DeliveryFault
};

enum DeliveryFault : uint8_t {
    DELIVERY_OK = 0,
    DELIVERY_SHORT = 1,    // fewer bytes than the sectors asked for
    DELIVERY_NO_SYNC = 2,  // a raw data sector without its sync pattern
    DELIVERY_BAD_EDC = 3,  // a raw mode 1 sector whose EDC does not fit its bytes
};

extern DeviceError deviceError;
