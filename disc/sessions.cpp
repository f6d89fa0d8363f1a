#include "disc/sessions.h"

#include "conlib/console.h"
#include "conlib/text.h"
#include "device/drive.h"
#include "device/mmc.h"
#include "device/scsi_codes.h"
#include "device/sense.h"

namespace {

// ILLEGAL REQUEST / invalid field in CDB: what a DVD answers to the full TOC.
bool InvalidField(const Status& status) {
    return status.senseKey == SENSE_ILLEGAL_REQUEST &&
           AdditionalSense{status.asc, status.ascq} == ASC_INVALID_FIELD_IN_CDB;
}

// The pack data a reply may hold: its allocation without the 4-byte header.
constexpr int32_t kMaxPackBytes = static_cast<int32_t>(CD_TEXT_ALLOCATION) - 4;

// Settles info->sessionCount from a full TOC that was read, and announces
// more than one session.
void CountSessions(Drive& drive, const FullToc& fullToc, uint8_t firstTrack, DiscInfo* info) {
    info->sessionCount = 1;
    if (fullToc.lastSession > 1 && fullToc.firstSession == 1 &&
        fullToc.descriptors[0].session == 1) {
        info->sessionCount = fullToc.lastSession;
        uint8_t sessionInfo[SESSION_INFO_SIZE];
        // The last session starting with the disc's first track is the only
        // one. A failed read's buffer says nothing (a drive may have written
        // over it all the same).
        if (ReadSessionInfo(drive, sessionInfo) &&
            sessionInfo[SESSION_INFO_FIRST_TRACK] == firstTrack)
            info->sessionCount = 1;
    }
    if (info->sessionCount > 1)
        con_print("Notice: A Multi-Session CD was detected with %u sessions...\r\n",
                  static_cast<uint32_t>(info->sessionCount));
}

}  // namespace

static_assert(sizeof(FullToc) == FULL_TOC_SIZE, "the full TOC buffer is the command's allocation");

int32_t ReadFullTocAndCdText(Drive& drive, FullToc* fullToc, uint8_t firstTrack, DiscInfo* info,
                             const char** albumTitle) {
    con_write_text("Notice: Reading the full TOC... ");
    if (!ReadFullToc(drive, reinterpret_cast<uint8_t*>(fullToc))) {
        con_write_text("Failure...\r\n");
        if (InvalidField(drive.LastStatus())) {
            con_write_text(
                "Error: It appears you may be attempting to use Quillon with non-CD media,\r\n"
                "likely DVD - Quillon is designed for use solely with CD-ROM media\r\n");
        } else if (const char* why = DescribeDeviceError(drive.LastStatus(), nullptr)) {
            con_print("Error: %s\r\n", why);
        }
        return -1;
    }
    con_write_text("OK...\r\n\n");
    CountSessions(drive, *fullToc, firstTrack, info);

    con_write_text("Notice: Scanning for CD-TEXT packs...");
    int32_t count = 0;
    const uint8_t* packs = ReadCdText(drive, &count);
    if (count < 0) {
        show_error("\r\nError: %s", DescribeDeviceError(drive.LastStatus(), "Failure"));
        return 1;
    }
    if (!packs || count <= 0) {
        con_write_text(" Not Found...\r\n\n");
        return 1;
    }
    // The reply's own length may claim more than was transferred.
    if (count > kMaxPackBytes) count = kMaxPackBytes;
    con_print(" Processing %u bytes...\r\n\n", static_cast<uint32_t>(count));

    const int32_t stored =
        StoreCdTextPacks(&info->cdText, info->lastTrack, packs, static_cast<uint32_t>(count));
    if (stored < 0) return 0;
    if (stored > 0) {
        info->cdTextPresent = 1;
        const char* title = info->cdText.disc[CDTEXT_TITLE];
        if (title[0]) {
            char shown[2 * CDTEXT_TEXT_SIZE];  // the disc's bytes may hold terminal commands
            printable_text(title, shown, sizeof shown);
            con_print("Album Title: \"%s\"\r\n\n", shown);
            if (albumTitle) *albumTitle = title;
        }
    }
    return 1;
}

uint8_t ReadSessionsQuietly(Drive& drive, FullToc* fullToc, uint8_t firstTrack, DiscInfo* info) {
    // What the commands may leave behind is put back: a drive without the
    // full TOC must not colour a later report.
    const Status before = drive.LastStatus();
    const uint32_t lastError = con_last_error();
    info->sessionCount = 1;
    if (ReadFullToc(drive, reinterpret_cast<uint8_t*>(fullToc)))
        CountSessions(drive, *fullToc, firstTrack, info);
    drive.LastStatus() = before;
    con_set_last_error(lastError);
    return info->sessionCount;
}
