// What a drive's last commands left behind: the target status and the bytes
// moved of the last command, and why commands failed. The reasons are kept
// apart: a failing send overwrites only the fields its failure produces, a
// successful send touches none of them, and DescribeDeviceError clears the
// field it reports, so a message can name the last reason recorded.
#pragma once

#include <cstdint>

enum DeliveryFault : uint8_t {
    DELIVERY_OK = 0,
    DELIVERY_SHORT = 1,    // fewer bytes than the sectors asked for
    DELIVERY_NO_SYNC = 2,  // a raw data sector without its sync pattern
    DELIVERY_BAD_EDC = 3,  // a raw mode 1 sector whose EDC does not fit its bytes
};

struct Status {
    // The last command's target status; 0 also when it never got one (a
    // failed call, an ASPI error or time-out).
    uint8_t scsiStatus;
    // What the last command moved, as far as its transport tells: the native
    // pass-through reports the residual; ASPI has none, so there it is the
    // length asked. Meaningful after a command that succeeded.
    uint32_t transferred;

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
    // Where DescribeDeviceError puts the system's text for osError.
    char systemText[260];
};
