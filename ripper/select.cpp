/*
 * Lists the CD drives with a title for each disc where one is found, then settles on one drive and
 * leaves it open in the session. SelectDrive fills the session's drive table and has list_drive
 * open each ready drive, read its TOC and store what it learns in that drive's table entry. If the
 * scan chooses no drive, a prompt loop asks for a number and opens that drive again. Both ways end
 * in the same last step, which copies the stored findings into the session's SelectedDisc without
 * examining the disc a second time.
 */
#include "ripper/select.h"

#include "conlib/console.h"
#include "conlib/format.h"
#include "conlib/text.h"
#include "device/mmc.h"
#include "device/scsi.h"
#include "device/sense.h"
#include "disc/cdtext.h"
#include "disc/discid.h"
#include "disc/toc.h"
#include "ripper/exit_status.h"
#include "ripper/naming.h"
#include "ripper/options.h"
#include "ripper/rip_session.h"

namespace {

constexpr uint32_t kPackSize = 18;
constexpr uint32_t kPackText = 12;
constexpr uint32_t kAlbumTitleMax = 128;  // copied before a further pack may join
// The copy can go one pack past kAlbumTitleMax: 10 packs make 120 bytes, so an 11th still joins
// and makes 132. The 28 bytes left stay zero and end the text.
constexpr uint32_t kTitleAreaSize = 160;
constexpr uint8_t kPackTitle = 0x80;

constexpr uint32_t kAlbumTitleSize = 2 * kTitleAreaSize;

// The album title of the CD-TEXT packs, if there is one, as the console
// shows it, into `title` (kAlbumTitleSize bytes).
bool album_title(const uint8_t* pack, int32_t bytes, char* title) {
    uint8_t text[kTitleAreaSize];  // as the disc has it
    // Skips to the first title pack of track 0, which stands for the album; the mask drops the top
    // bit of the track byte. The length is tested first, so a cut-off last pack is never read.
    while (bytes >= static_cast<int32_t>(kPackSize) &&
           !(pack[0] == kPackTitle && (pack[1] & 0x7F) == 0)) {
        pack += kPackSize;
        bytes -= kPackSize;
    }
    if (bytes < static_cast<int32_t>(kPackSize)) return false;
    mem_zero(kTitleAreaSize, text);
    uint32_t copied = 0;
    for (;;) {
        mem_copy(kPackText, text + copied, pack + 4);
        copied += kPackText;
        pack += kPackSize;
        bytes -= kPackSize;
        if (bytes < static_cast<int32_t>(kPackSize) || copied > kAlbumTitleMax) break;
        if (!(pack[0] == kPackTitle && (pack[1] & 0x7F) == 0)) break;
    }
    CdTextToConsole(text, kTitleAreaSize, title, kAlbumTitleSize);
    return true;
}

void yellow(const char* text) { con_write_color(text, str_length(text), CON_BRIGHT_YELLOW); }

// Chosen ends the scan with the drive left open; after the other three the caller closes it, and
// Untitled gets a blank line first.
enum class Listed { Skipped, Untitled, Titled, Chosen };

// Lists drive i (1-based) with its disc's title.
Listed list_drive(Drive& drive, uint32_t i, DriveInfo* d, int8_t requested, bool autoScan) {
    char root[16];
    DriveLabel(d->letter, root);
    // The drive's INQUIRY bytes are shown, never obeyed by the terminal.
    char identification[DRIVE_ID_SIZE];
    printable_text(d->identification, identification, sizeof identification);
    if (!d->ready) {
        con_print(" %u) [%s] %s  (No disc, not ready!)\r\n\r\n", i, root, identification);
        return Listed::Skipped;
    }
    con_print(" %u) [%s] %s  (/%u for this drive)\r\n", i, root, identification, i);
    if (!drive.Open(d->letter, d->hostAdapter, d->targetId, d->lun)) {
        show_error("Error: Can't reopen %s", root);
        return Listed::Skipped;
    }
    alignas(4) uint8_t tocBuffer[TOC_REPLY_SIZE];
    uint8_t n = ReadTocMsf(drive, tocBuffer);
    if (n == 0) {
        show_error("   ( TOC Error: %s )", DescribeDeviceError(drive.LastStatus(), "Failure..."));
        // The prompt tests this flag too, so a drive whose TOC can't be read can't be picked there
        // either.
        d->ready = 0;
        return Listed::Skipped;
    }
    bool titled = false;
    char line[CON_FORMAT_MAX + 1];
    if (tocBuffer[4] == 0) {
        const DiscToc* toc = reinterpret_cast<const DiscToc*>(tocBuffer);
        const GameRecord* game = FindGame(ComputeDiscId(*toc, n));
        if (game) {
            d->game = game;
            con_format(line, sizeof line, "   ( CD Title: \"%s%s\" )\r\n", game->title,
                       RegionSuffix(game->console));
            yellow(line);
            titled = true;
            // This comes before the test of the requested number: with autoScan, a known game in
            // drive 1 wins over a request for drive 3.
            if (autoScan) return Listed::Chosen;
        }
    } else {
        d->audioOnly = 1;
        int32_t bytes = 0;
        const uint8_t* packs = ReadCdText(drive, &bytes);
        char album[kAlbumTitleSize];
        if (packs && bytes > 0 && album_title(packs, bytes, album)) {
            char shown[kAlbumTitleSize];
            printable_text(album, shown, sizeof shown);
            con_format(line, sizeof line, "   ( CD Title: \"%s\" )\r\n", shown);
            yellow(line);
            titled = true;
        }
    }
    // Tested only now, so that a requested drive also has its title shown and its table entry
    // filled in.
    if (static_cast<int32_t>(i) == requested) return Listed::Chosen;
    return titled ? Listed::Titled : Listed::Untitled;
}

}  // namespace

bool SelectDrive(RipSession& s, int8_t requested, bool autoScan) {
    Drive& drive = s.rd.drive;
    SelectedDisc* disc = &s.selected;
    static const char kScanning[] = "Notice: Scanning for installed CD-ROM drives...\r\n\n";
    con_write(kScanning, sizeof kScanning - 1);
    // list_drive sets audioOnly and game but never clears them, so they have to start at zero.
    mem_zero(sizeof s.drives, &s.drives);
    disc->allAudio = false;
    disc->matched = false;
    disc->drive = nullptr;
    disc->transport = s.access.Session().Kind();
    uint32_t count = EnumerateDrives(s.access, &s.drives);
    if (count == 0) {
        NoteOutcome(kExitNoDrive);
        show_error("Error: No CD-ROM drives found");
        return false;
    }
    bool found = false;
    for (uint32_t i = 1; i <= count; ++i) {
        Listed listed = list_drive(drive, i, &s.drives.drives[i - 1], requested, autoScan);
        if (listed == Listed::Chosen) {
            // autoScan may have chosen another drive than the one requested; the number is used as
            // the table index below.
            requested = static_cast<int8_t>(i);
            found = true;
            break;  // the chosen drive stays open and addressed
        }
        if (listed == Listed::Untitled) con_write("\r\n", 2);
        drive.Close();
    }
    if (requested < 0) {
        NoteOutcome(kExitComplete);  // the list was all that was asked for
        return false;
    }
    ConMark mark;
    con_mark_cursor(&mark);
    uint32_t width = 80;
    con_screen_width(&width);
    while (!found) {
        if (requested == 0) {
            static const char kNone[] = "\r\nNo CD-ROM drive ID was specified\r\n\n";
            con_write(kNone, sizeof kNone - 1);
        } else {
            con_print("\r\nError: Drive #%hu can't be selected or doesn't exist\r\n\n",
                      static_cast<uint16_t>(requested));
        }
        con_print("Select a CD drive from the list above (1-%u):> ", count);
        int32_t typed = con_read_number(1, false);
        if (con_input_ended()) {  // nobody left to answer
            NoteOutcome(kExitNoDrive);
            return false;
        }
        requested = static_cast<int8_t>(typed);
        // The range is tested on the number as typed, not on the narrowed copy: 257 would become
        // 1.
        if (typed >= 1 && typed <= static_cast<int32_t>(count)) {
            DriveInfo* d = &s.drives.drives[typed - 1];
            if (d->ready && drive.Open(d->letter, d->hostAdapter, d->targetId, d->lun)) {
                found = true;
                break;
            }
        }
        // One round takes four rows (blank, message, blank, prompt), so 4 * 80 = 320 cells at the
        // default width.
        con_blank_from_mark(&mark, 4 * width);
    }
    DriveInfo* d = &s.drives.drives[requested - 1];
    char root[16];
    DriveLabel(d->letter, root);
    con_print("\r\nNotice: Drive (#%hu) %s was selected... Continuing...\r\n",
              static_cast<uint16_t>(requested), root);
    disc->drive = d;
    if (d->audioOnly) disc->allAudio = true;
    if (d->game) {
        disc->matched = true;
        disc->console = d->game->console;
        // A title the session already has is kept; the game's name only fills the gap.
        if (!s.HasTitle()) {
            char* end = str_copy(s.titleBuffer, d->game->title);
            str_copy(end, RegionSuffix(d->game->console));
            s.title = s.titleBuffer;
        }
    }
    return true;
}
