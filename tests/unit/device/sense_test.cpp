/*
 * Checks how DescribeDeviceError turns a Status into text and uses it up in the process. A status
 * can hold three reasons at once: a sense key with its qualifiers, a system error and an ASPI
 * status. Each call reports the first one still set, in that order, and clears it, so repeated
 * calls walk through the reasons until the caller's default comes back. The tests fill the fields
 * directly, without a drive, then compare the returned text and look at what is left in the
 * status. AspiStatusText is checked alongside as the plain lookup that knows no default.
 */
#include "device/sense.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "conlib/console.h"
#include "device/status.h"

namespace {

// Has to differ from every text in the tables below, or a result that fell back to the default
// could not be told from one that matched a row.
const char kDefault[] = "caller's default";

// GoogleTest builds a new fixture object for each test, so every test starts with nothing
// recorded. Within a test the loops share one status, and what a call leaves behind is still there
// for the next case.
class Sense : public ::testing::Test {
protected:
    // Writes all three bytes together, so qualifiers left over from the previous case cannot pair
    // up with a new key. The system error and the ASPI status are not touched.
    void SetSense(uint8_t key, uint8_t asc, uint8_t ascq) {
        status.senseKey = key;
        status.asc = asc;
        status.ascq = ascq;
    }
    Status status{};
};

}  // namespace

// Runs each listed key and qualifier pair through a call of its own. For example 2/3A/02 must give
// "Medium not present - tray open", after which the key reads 0 while 3A and 02 remain.
TEST_F(Sense, EveryRowOfTheTable) {
    struct Case {
        uint8_t key, asc, ascq;
        const char* text;
    } cases[] = {
        {1, 0x17, 0x00, "Recovered data with no error correction applied"},
        {1, 0x17, 0x01, "Recovered data with retries"},
        {1, 0x17, 0x02, "Recovered data with positive head offset"},
        {1, 0x17, 0x03, "Recovered data with negative head offset"},
        {1, 0x17, 0x04, "Recovered data with retries and/or CIRC applied"},
        {1, 0x17, 0x05, "Recovered data using previous sector id"},
        {1, 0x18, 0x00, "Recovered data with error correction applied"},
        {1, 0x18, 0x01, "Recovered data with error corr. & retries applied"},
        {1, 0x18, 0x02, "Recovered data - data auto-reallocated"},
        {1, 0x18, 0x03, "Recovered data with CIRC"},
        {1, 0x18, 0x04, "Recovered data with Layered-Error Correction (L-EC)"},
        {2, 0x04, 0x01, "Device is in the process of becoming ready"},
        {2, 0x04, 0x02, "Device not ready, initializing cmd. required"},
        {2, 0x04, 0x03, "Device not ready, manual intervention required"},
        {2, 0x04, 0x07, "Device not ready, operation in progress"},
        {2, 0x04, 0x08, "Device not ready, long write in progress"},
        {2, 0x30, 0x00, "Incompatible medium installed"},
        {2, 0x30, 0x01, "Cannot read medium - unknown format"},
        {2, 0x30, 0x02, "Cannot read medium - incompatible format"},
        {2, 0x30, 0x07, "Cleaning failure"},
        {2, 0x3A, 0x00, "Medium not present"},
        {2, 0x3A, 0x01, "Medium not present - tray closed"},
        {2, 0x3A, 0x02, "Medium not present - tray open"},
        {2, 0x3E, 0x00, "Device has not self-configured yet"},
        {3, 0x02, 0x00, "No seek complete (Unreadable sector: unburned/gap/bad disc or lens)"},
        {3, 0x06, 0x00, "No reference position found"},
        {3, 0x11, 0x00, "Unrecovered read error"},
        {3, 0x11, 0x01, "Read retries exhausted"},
        {3, 0x11, 0x05, "Layered-Error Correction uncorrectable error"},
        {3, 0x11, 0x06, "CIRC unrecovered error"},
        {3, 0x11, 0x0F, "Error reading UPC/EAN number"},
        {3, 0x11, 0x10, "Error reading ISRC number"},
        {3, 0x15, 0x00, "Random positioning error"},
        {3, 0x15, 0x01, "Mechanical positioning error"},
        {3, 0x15, 0x02, "Positioning error detected by read of medium"},
        {3, 0x31, 0x00, "Medium format corrupted"},
        {3, 0x57, 0x00, "Unable to recover table-of-contents"},
        {3, 0x73, 0x00, "CD control error"},
        {4, 0x05, 0x00, "Device does not respond to selection"},
        {4, 0x08, 0x00, "Device communication failure"},
        {4, 0x08, 0x01, "Device communication time-out"},
        {4, 0x08, 0x02, "Device communication parity error"},
        {4, 0x09, 0x00, "Track following error"},
        {4, 0x09, 0x01, "Tracking servo failure"},
        {4, 0x09, 0x02, "Focus servo failure"},
        {4, 0x09, 0x03, "Spindle servo failure"},
        {4, 0x09, 0x04, "Head select fault"},
        {4, 0x1B, 0x00, "Synchronous data transfer error"},
        {4, 0x3E, 0x01, "Device failure"},
        {4, 0x3E, 0x02, "Timeout on Device"},
        {4, 0x44, 0x00, "Internal device failure"},
        {4, 0x46, 0x00, "Unsuccessful soft reset"},
        {4, 0x47, 0x00, "SCSI parity error"},
        {4, 0x4A, 0x00, "Command phase error"},
        {4, 0x4B, 0x00, "Data phase error"},
        {4, 0x4C, 0x00, "Device failed self-configuration"},
        {4, 0x65, 0x00, "Voltage fault"},
        {5, 0x07, 0x00, "Multiple peripheral devices selected"},
        {5, 0x1A, 0x00, "Parameter list length error"},
        {5, 0x20, 0x00, "Invalid Command operation code"},
        {5, 0x21, 0x00, "Logical block address out of range"},
        {5, 0x24, 0x00, "Invalid field in Command Descriptor Block"},
        {5, 0x25, 0x00, "Device not supported"},
        {5, 0x26, 0x00, "Invalid field in parameter list"},
        {5, 0x26, 0x01, "Parameter not supported"},
        {5, 0x26, 0x02, "Parameter value invalid"},
        {5, 0x3D, 0x00, "Invalid bits in identify message"},
        {5, 0x43, 0x00, "Message error"},
        {5, 0x63, 0x00, "End of user area encountered on this track"},
        {5, 0x64, 0x00, "Illegal mode for this track"},
        {6, 0x0A, 0x00, "Error log overflow"},
        {6, 0x28, 0x00, "Not ready to ready change, medium may have changed"},
        {6, 0x29, 0x00, "Power on, reset, or bus device reset occurred"},
        {6, 0x29, 0x01, "Power on occurred"},
        {6, 0x29, 0x02, "SCSI bus reset occurred"},
        {6, 0x29, 0x03, "Bus device reset function occurred"},
        {6, 0x29, 0x04, "Device internal reset"},
        {6, 0x2A, 0x00, "Parameters changed"},
        {6, 0x2A, 0x01, "Mode parameters changed"},
        {6, 0x2A, 0x02, "Log parameters changed"},
        {6, 0x2F, 0x00, "Commands cleared by another initiator"},
        {6, 0x3F, 0x00, "Device operating conditions have changed"},
        {6, 0x3F, 0x01, "Microcode has been changed"},
        {6, 0x3F, 0x02, "Changed operating definition"},
        {6, 0x3F, 0x03, "Inquiry data has changed"},
        {6, 0x5A, 0x00, "Operator request or state change input"},
        {6, 0x5A, 0x01, "Operator medium removal request"},
        {6, 0x5B, 0x00, "Log exception"},
        {6, 0x5B, 0x01, "Threshold condition met"},
        {6, 0x5B, 0x02, "Log counter at maximum"},
        {6, 0x5B, 0x03, "Log list codes exhausted"},
        {6, 0x5D, 0x00, "Failure prediction threshold exceeded"},
        {6, 0x5D, 0xFF, "Failure prediction threshold exceeded (false)"},
        {6, 0x5E, 0x00, "Low power condition on"},
        {6, 0x5E, 0x01, "Idle condition activated by timer"},
        {6, 0x5E, 0x02, "Standby condition activated by timer"},
        {6, 0x5E, 0x03, "Idle condition activated by command"},
        {6, 0x5E, 0x04, "Standby condition activated by command"},
        {11, 0x00, 0x06, "I/O process terminated"},
        {11, 0x45, 0x00, "Select or reselect failure"},
        {11, 0x48, 0x00, "Host detected error message received"},
        {11, 0x49, 0x00, "Invalid message error"},
        {11, 0x4D, 0x00, "Tagged overlapped commands"},
        {11, 0x4E, 0x00, "Overlapped commands attempted"},
    };
    // Pins the length of the list, so a row lost in an edit fails here instead of silently going
    // untested. Adding or removing a row means changing this number as well.
    ASSERT_EQ(sizeof cases / sizeof cases[0], 104u);
    for (const Case& c : cases) {
        SetSense(c.key, c.asc, c.ascq);
        // Compares contents, not pointers, and a null result fails without a crash. The casts to
        // int make the bytes print as numbers and not as characters; the key prints in decimal,
        // the qualifiers in hex.
        EXPECT_STREQ(DescribeDeviceError(status, kDefault), c.text)
            << int(c.key) << "/" << std::hex << int(c.asc) << "/" << int(c.ascq);
        // The key is consumed; the qualifiers stay for the unit sequences.
        EXPECT_EQ(status.senseKey, 0);
        EXPECT_EQ(status.asc, c.asc);
        EXPECT_EQ(status.ascq, c.ascq);
    }
}

// What a pair without a row gives depends on the key. Keys 2, 3, 4, 5, 6 and 11 have a general
// text of their own, while keys 1 and 7 to 10 leave the answer to the caller's default. So 2/3A/05
// gives the key 2 text, but 1/3A/00 gives the default, because rows are looked up under their own
// key only.
TEST_F(Sense, PairsOutsideAKeysRowsFallBack) {
    struct Case {
        uint8_t key, asc, ascq;
        const char* text;  // null: the caller's default
    } cases[] = {
        {1, 0x17, 0x06, nullptr},
        {1, 0x3A, 0x00, nullptr},  // a key-2 pair under key 1
        {2, 0x3A, 0x05, "Device not ready, cause not reportable"},
        {2, 0x04, 0x00, "Device not ready, cause not reportable"},
        {3, 0x02, 0x01, "Unknown medium error"},
        {3, 0x11, 0x02, "Unknown medium error"},
        {4, 0x09, 0x05, "Unknown hardware failure"},
        {5, 0x24, 0x01, "Illegal request"},
        {6, 0x5D, 0x01, "An issue with the device requires your attention"},
        {7, 0x27, 0x00, nullptr},
        {8, 0x00, 0x00, nullptr},
        {9, 0x11, 0x00, nullptr},
        {10, 0x1D, 0x00, nullptr},
        {11, 0x00, 0x00, "Command aborted for unknown reason - it may be retried"},
        {11, 0x45, 0x01, "Command aborted for unknown reason - it may be retried"},
        // ASC 0x4D under key 11 matches every qualifier.
        {11, 0x4D, 0x01, "Tagged overlapped commands"},
        {11, 0x4D, 0xFF, "Tagged overlapped commands"},
    };
    for (const Case& c : cases) {
        SetSense(c.key, c.asc, c.ascq);
        EXPECT_STREQ(DescribeDeviceError(status, kDefault), c.text ? c.text : kDefault)
            << int(c.key) << "/" << std::hex << int(c.asc) << "/" << int(c.ascq);
        // The key is cleared even when no row matched. If it stayed, the next call would stop at
        // the same sense again and never reach a system error or ASPI status behind it.
        EXPECT_EQ(status.senseKey, 0);
    }
}

// The whole byte is compared, with no masking: 0x23 is key 3 with bit 0x20 set, and although
// 3/11/00 has a row, 0x23/11/00 gives the default. Not even the general text of key 3 is used.
TEST_F(Sense, BytesOutsideTheKeysGiveTheDefault) {
    // Keys above 11, and real keys carrying filemark/EOM/length flags, even
    // with a pair that the bare key lists.
    struct Case {
        uint8_t byte, asc, ascq;
    } cases[] = {
        {0x0C, 0x00, 0x00}, {0x0F, 0x00, 0x00}, {0x22, 0x3A, 0x01},
        {0x23, 0x11, 0x00}, {0x81, 0x17, 0x00}, {0xFF, 0x4D, 0x00},
    };
    for (const Case& c : cases) {
        SetSense(c.byte, c.asc, c.ascq);
        EXPECT_STREQ(DescribeDeviceError(status, kDefault), kDefault) << std::hex << int(c.byte);
        EXPECT_EQ(status.senseKey, 0);
        // The call above cleared the key, so it is set again. Otherwise the null check below would
        // only be testing an empty status.
        SetSense(c.byte, c.asc, c.ascq);
        EXPECT_EQ(DescribeDeviceError(status, nullptr), nullptr) << std::hex << int(c.byte);
    }
}

// A null default must come back as null, whether nothing is recorded, a sense has no text or an
// ASPI status has no text.
TEST_F(Sense, NoDefaultStaysNone) {
    EXPECT_EQ(DescribeDeviceError(status, nullptr), nullptr);
    SetSense(1, 0x00, 0x00);  // key 1 without a row has no fallback text
    EXPECT_EQ(DescribeDeviceError(status, nullptr), nullptr);
    // 0x04 is a status without a text, so a reason is recorded here but there is nothing to say
    // about it.
    status.aspiStatus = 0x04;
    EXPECT_EQ(DescribeDeviceError(status, nullptr), nullptr);
    // A key with a fallback ignores the missing default.
    SetSense(3, 0x00, 0x00);
    EXPECT_STREQ(DescribeDeviceError(status, nullptr), "Unknown medium error");
}

// Besides the codes with a text, the list holds neighbours just outside them, such as 0xDF and
// 0xEC around the run 0xE0 to 0xEB, to catch a lookup that reaches too far.
TEST_F(Sense, AspiStatusTexts) {
    struct Case {
        uint8_t status;
        const char* text;  // null: the caller's default
    } cases[] = {
        {0x02, "SCSI command aborted"},
        {0x80, "Invalid ASPI command was passed"},
        {0x81, "An invalid host adapter ID was specified"},
        {0x82, "No SCSI devices found/detected"},
        {0xE0, "Invalid parameter set in SCSI command packet"},
        {0xE1, "SCSI buffer not aligned"},
        {0xE2, "Unsupported Windows mode"},
        {0xE3, "No ASPI managers resident"},
        {0xE4, "ASPI for Windows failed initialization"},
        {0xE5, "ASPI is busy - No resources available to execute command"},
        {0xE6, "Buffer size too big to handle"},
        {0xE7, "The ASPI DLL/VXD components don't version check"},
        {0xE8, "No host adapters to manage"},
        {0xE9, "Insufficient resources for initialization"},
        {0xEA, "Call came to ASPI after being shutdown"},
        {0xEB, "The ASPI DLL or other components are installed wrong"},
        {0x01, nullptr},
        {0x03, nullptr},
        {0x04, nullptr},
        {0x83, nullptr},
        {0xDF, nullptr},
        {0xEC, nullptr},
        {0xFF, nullptr},
    };
    for (const Case& c : cases) {
        // Sense key and system error stay 0 throughout this test, so the call gets past both and
        // reaches the ASPI status.
        status.aspiStatus = c.status;
        EXPECT_STREQ(DescribeDeviceError(status, kDefault), c.text ? c.text : kDefault)
            << std::hex << int(c.status);
        // Cleared for codes without a text too, so an unknown status is used up by one call like a
        // known one.
        EXPECT_EQ(status.aspiStatus, 0);
        if (c.text) {
            EXPECT_STREQ(AspiStatusText(c.status), c.text);
        } else {
            // The lookup itself answers null for an unknown code; putting the caller's default in
            // its place is up to DescribeDeviceError.
            EXPECT_EQ(AspiStatusText(c.status), nullptr);
        }
    }
    EXPECT_EQ(AspiStatusText(0), nullptr);
}

TEST_F(Sense, SystemErrorText) {
    const uint32_t code = 2;  // no such file, on both platforms
    status.osError = code;
    // A value other than 0 and other than the code under test. It shows that the text comes from
    // the status and not from the last error, and that the 0 expected below was set by the call.
    con_set_last_error(5);
    const char* text = DescribeDeviceError(status, kDefault);
    ASSERT_NE(text, nullptr);
#ifdef _WIN32
    // The wording of Windows messages depends on the system's language, so the test asks only for
    // some text that is not the default. The std::string makes this a comparison of contents, not
    // of addresses.
    EXPECT_NE(std::string(text), kDefault);
    EXPECT_NE(text[0], '\0');
#else
    EXPECT_STREQ(text, std::strerror(static_cast<int>(code)));
#endif
    // The text is the status's own: another drive's status keeps its own.
    EXPECT_EQ(text, status.systemText);
    EXPECT_EQ(status.osError, 0u);
    EXPECT_EQ(con_last_error(), 0u);
    // With the code back at 0 nothing is left to report, so the system text must not be given a
    // second time.
    EXPECT_STREQ(DescribeDeviceError(status, kDefault), kDefault);
}

// All three reasons are recorded at once and come out one per call: the sense text, the system
// text, the ASPI text, then the default.
TEST_F(Sense, EachCallReportsTheNextRecordedReason) {
    SetSense(2, 0x3A, 0x02);
    status.osError = 2;
    status.aspiStatus = 0xE3;
    EXPECT_STREQ(DescribeDeviceError(status, kDefault), "Medium not present - tray open");
    const char* os = DescribeDeviceError(status, kDefault);
    ASSERT_NE(os, nullptr);
    // The system text differs between platforms, so it is identified by what it is not: neither
    // the default nor the ASPI text that is still waiting.
    EXPECT_STRNE(os, kDefault);
    EXPECT_STRNE(os, "No ASPI managers resident");
    EXPECT_STREQ(DescribeDeviceError(status, kDefault), "No ASPI managers resident");
    EXPECT_STREQ(DescribeDeviceError(status, kDefault), kDefault);
    // The qualifiers outlive all four calls. The last of them still gave the default with 3A/02 in
    // place, so it is the key alone that marks a sense as present.
    EXPECT_EQ(status.asc, 0x3A);
    EXPECT_EQ(status.ascq, 0x02);

    // One sense failure, two calls: the text, then the default.
    SetSense(3, 0x02, 0x00);
    EXPECT_STREQ(DescribeDeviceError(status, kDefault),
                 "No seek complete (Unreadable sector: unburned/gap/bad disc or lens)");
    EXPECT_STREQ(DescribeDeviceError(status, kDefault), kDefault);
}
