// SCSI and MMC codes both sides of a request speak: sense keys, the
// additional sense codes in use, and the fields of READ CD's CDB. Constants
// only, so that the virtual drive shares them too.
#pragma once

#include <cstdint>

// Sense keys (fixed-format sense byte 2, low nibble).
constexpr uint8_t SENSE_NO_SENSE = 0x00;
constexpr uint8_t SENSE_NOT_READY = 0x02;
constexpr uint8_t SENSE_MEDIUM_ERROR = 0x03;
constexpr uint8_t SENSE_ILLEGAL_REQUEST = 0x05;
constexpr uint8_t SENSE_UNIT_ATTENTION = 0x06;

// Additional sense code and qualifier (sense bytes 12 and 13).
struct AdditionalSense {
    uint8_t asc;
    uint8_t ascq;
};
constexpr bool operator==(AdditionalSense a, AdditionalSense b) {
    return a.asc == b.asc && a.ascq == b.ascq;
}
constexpr AdditionalSense ASC_NONE = {0x00, 0x00};
constexpr AdditionalSense ASC_NO_SEEK_COMPLETE = {0x02, 0x00};
constexpr AdditionalSense ASC_BECOMING_READY = {0x04, 0x01};
constexpr AdditionalSense ASC_UNRECOVERED_READ_ERROR = {0x11, 0x00};
constexpr AdditionalSense ASC_PARAMETER_LIST_LENGTH = {0x1A, 0x00};
constexpr AdditionalSense ASC_INVALID_OPCODE = {0x20, 0x00};
constexpr AdditionalSense ASC_LBA_OUT_OF_RANGE = {0x21, 0x00};
constexpr AdditionalSense ASC_INVALID_FIELD_IN_CDB = {0x24, 0x00};
constexpr AdditionalSense ASC_INVALID_FIELD_IN_PARAMETERS = {0x26, 0x00};
constexpr AdditionalSense ASC_MEDIUM_MAY_HAVE_CHANGED = {0x28, 0x00};
constexpr AdditionalSense ASC_SAVING_NOT_SUPPORTED = {0x39, 0x00};
constexpr AdditionalSense ASC_NO_MEDIUM_TRAY_CLOSED = {0x3A, 0x01};
constexpr AdditionalSense ASC_NO_MEDIUM_TRAY_OPEN = {0x3A, 0x02};
constexpr AdditionalSense ASC_ILLEGAL_MODE_FOR_TRACK = {0x64, 0x00};
// Medium not present, whatever the qualifier says of the tray.
constexpr uint8_t ASC_NO_MEDIUM = 0x3A;

// READ CD byte 1, bits 4-2: the expected sector type.
constexpr uint8_t READ_CD_TYPE_SHIFT = 2;
constexpr uint8_t READ_CD_TYPE_MASK = 0x07;  // after the shift
constexpr uint8_t READ_CD_TYPE_ANY = 0;
constexpr uint8_t READ_CD_TYPE_CDDA = 1;
constexpr uint8_t READ_CD_TYPE_MODE1 = 2;
constexpr uint8_t READ_CD_TYPE_MODE2 = 3;  // formless
constexpr uint8_t READ_CD_TYPE_MODE2_FORM1 = 4;
constexpr uint8_t READ_CD_TYPE_MODE2_FORM2 = 5;

// READ CD byte 9: the fields of each sector transferred.
constexpr uint8_t READ_CD_SYNC = 0x80;
constexpr uint8_t READ_CD_HEADER_SHIFT = 5;       // bits 6-5, the header codes below
constexpr uint8_t READ_CD_HEADER_MASK = 0x03;     // after the shift
constexpr uint8_t READ_CD_HEADER_ONLY = 0x01;     // the 4-byte header
constexpr uint8_t READ_CD_SUBHEADER_ONLY = 0x02;  // the 8-byte mode 2 subheader
constexpr uint8_t READ_CD_ALL_HEADERS = 0x03;
constexpr uint8_t READ_CD_HEADERS = READ_CD_ALL_HEADERS << READ_CD_HEADER_SHIFT;
constexpr uint8_t READ_CD_HEADER = READ_CD_HEADER_ONLY << READ_CD_HEADER_SHIFT;
constexpr uint8_t READ_CD_USER_DATA = 0x10;
constexpr uint8_t READ_CD_EDC_ECC = 0x08;
constexpr uint8_t READ_CD_C2_SHIFT = 1;    // bits 2-1, the error field codes below
constexpr uint8_t READ_CD_C2_MASK = 0x03;  // after the shift
constexpr uint8_t READ_CD_C2_NONE = 0x00;
constexpr uint8_t READ_CD_C2_POINTERS = 0x01;   // 294 bytes, one bit per byte of the 2352
constexpr uint8_t READ_CD_C2_AND_BLOCK = 0x02;  // the 294, a block error byte and a pad byte
// The field sets read: every byte of a raw sector, and the same with its C2
// error pointers.
constexpr uint8_t READ_CD_RAW_FIELDS =
    READ_CD_SYNC | READ_CD_HEADERS | READ_CD_USER_DATA | READ_CD_EDC_ECC;
constexpr uint8_t READ_CD_RAW_C2_FIELDS = READ_CD_RAW_FIELDS | READ_CD_C2_POINTERS
                                                                   << READ_CD_C2_SHIFT;
// No main channel at all: with a sub-channel selected, that alone is read.
constexpr uint8_t READ_CD_NO_FIELDS = 0x00;

// READ CD byte 10: the sub-channel selection (bits 2-0).
constexpr uint8_t READ_CD_SUBCHANNEL_MASK = 0x07;
constexpr uint8_t READ_CD_SUBCHANNEL_NONE = 0x00;
constexpr uint8_t READ_CD_SUBCHANNEL_Q = 0x02;  // 010b: 16 bytes of formatted Q
