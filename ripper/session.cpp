#include "ripper/session.h"

#include "conlib/console.h"
#include "conlib/files.h"
#include "conlib/startup.h"
#include "conlib/text.h"
#include "device/abort_flags.h"
#include "device/drives.h"
#include "device/mmc.h"
#include "device/scsi.h"
#include "device/sense.h"
#include "disc/discinfo.h"
#include "disc/fulltoc.h"
#include "disc/match.h"
#include "disc/sessions.h"
#include "disc/toc.h"
#include "ripper/abort.h"
#include "ripper/naming.h"
#include "ripper/select.h"
#include "ripper/settings.h"

DiscToc g_toc;
DiscInfo g_discInfo;

namespace {

constexpr uint16_t kTocSpeed = 8;
const char kDiscTocName[] = "disc.toc";

alignas(4) uint8_t g_capabilities[CAPABILITIES_ALLOCATION];
FullToc g_fullToc;
SelectedDisc g_selected;
bool g_cursorHidden = false;


bool is_dot_name(const char* name) {
    return (name[0] == '.' && name[1] == 0) || (name[0] == '.' && name[1] == '.' && name[2] == 0);
}

void write_text(const char* text) { con_write(text, str_length(text)); }

// Steps up to the title; false means stop (through the shutdown).
bool identify_disc() {
    if (!SelectDrive(g_settings.driveId, g_settings.autoScan, &g_selected)) return false;
    if (g_settings.listDevicesOnly) return false;

    if (!ModeSense10(0x2A, g_capabilities, CAPABILITIES_ALLOCATION)) {
        show_error("Error: This drive doesn't appear to be MMC/SCSI-3 compliant. Aborting...");
        return false;
    }
    SetCdSpeed(kTocSpeed);

    write_text("Notice: Reading the disc's TOC... ");
    const char* listing = nullptr;
    uint32_t listingLength = 0;
    uint8_t tracks = ReadToc(&g_toc, &listing, &listingLength);
    if (tracks == 0) {
        show_error("\r\nTOC Error: %s", DescribeDeviceError("Failure"));
        return false;
    }
    g_discInfo.trackCount = tracks;
    g_discInfo.sessionCount = 1;
    g_discInfo.firstTrack = g_toc.firstTrack;
    g_discInfo.lastTrack = g_toc.lastTrack;
    write_text("OK...\r\n\n---------Table of Contents--------\r\n\n");
    con_write(listing, listingLength);
    write_text("----------------------------------\r\n");
    if (!write_new_file(kDiscTocName, listing, listingLength)) return false;
    if (g_settings.tocOnly) return false;

    if (g_selected.allAudio) {
        const char* album = nullptr;
        if (ReadFullTocAndCdText(&g_fullToc, g_toc.firstTrack, &g_discInfo, &album) < 0) return false;
        if (album && *album) {
            // The folder is named after it: a title off the disc must not
            // name a path elsewhere.
            str_copy(g_titleBuffer, album);
            SanitizeFileName(g_titleBuffer);
            if (!is_dot_name(g_titleBuffer)) g_settings.baseTitle = g_titleBuffer;
        }
    } else if (g_selected.matched) {
        PrintGameMatch(g_settings.baseTitle, g_selected.console);
    } else if (!g_settings.baseTitle || !*g_settings.baseTitle) {
        PrintNoMatchNote();
    }
    if (!g_settings.baseTitle || !*g_settings.baseTitle) {
        if (!PromptForTitle()) return false;
        g_settings.baseTitle = g_titleBuffer;
    }
    return true;
}

}  // namespace

void RunSession() {
    if (!InitDeviceAccess(g_settings.useAspi)) {
        con_wait_key(0);
        return;
    }
    con_set_ctrl_handler(OnConsoleControl);
    if (g_settings.listDevicesOnly) {
        g_settings.driveId = -1;
        g_settings.autoScan = false;
    }
    if (identify_disc()) {
        static const char kNotYet[] =
            "Notice: The image folder and track extraction are not part of this build yet\r\n";
        con_write(kNotYet, sizeof kNotYet - 1);
    }
    ShutdownSession();
}

void ShutdownSession() {
    if (g_cursorHidden) {
        con_cursor_visible(true, nullptr);
        g_cursorHidden = false;
    }
    AbortRequested.store(1);
    ShutdownDeviceAccess();
    con_wait_key(0);
}
