// Drive discovery against drives played from the input (see
// tests/fuzz/support/scripted_drive.h), through the native transport or an
// ASPI manager: which letters are CD-ROM drives and which of them open come
// first, then the manager's adapters, and every device type, INQUIRY and
// readiness answer. The table is listed as the drive selection prints it,
// each ready drive with its TOC looked up in the game table, then matched to
// the letters again as after an ASPI scan.
#include <dlfcn.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "conlib/console.h"
#include "conlib/startup.h"
#include "device/aspi.h"
#include "device/drive.h"
#include "device/drives.h"
#include "device/mmc.h"
#include "device/scsi.h"
#include "disc/discid.h"
#include "disc/match.h"
#include "tests/fuzz/support/checks.h"
#include "tests/fuzz/support/scripted_drive.h"

namespace {

constexpr uint32_t kErrorNoDevice = 6;  // ENXIO, as a letter without its device

typedef void (*AspiBindFn)(SendASPI32CommandFn send, uint32_t supportInfo);
AspiBindFn bindAspi;

uint32_t cdromLetters;
uint32_t openingLetters;
int32_t openHandles;

uint32_t Bit(char letter) { return 1u << (letter - 'A'); }

bool IsCdrom(char letter) { return letter >= 'A' && letter <= 'Z' && (cdromLetters & Bit(letter)); }

DriveHandle Open(char letter, NativeAccess) {
    if (!IsCdrom(letter) || !(openingLetters & Bit(letter))) {
        con_set_last_error(kErrorNoDevice);
        return DRIVE_INVALID;
    }
    ++openHandles;
    return scripted::kHandle;
}

void Close(DriveHandle handle) {
    if (handle != scripted::kHandle) __builtin_trap();
    --openHandles;
}

uint32_t Mask() {
    uint32_t mask = 0;
    for (int i = 0; i < 4; ++i) mask = mask << 8 | scripted::Byte();
    return mask;
}

// `native`: straight from native discovery, which numbers the letters that
// open, in order, and fills nothing past them. Nothing stays open, neither
// the discovery's drives nor the listing's.
void CheckTable(const DriveTable& table, uint32_t count, bool native, const Drive& listing) {
    if (count > DRIVE_TABLE_MAX) __builtin_trap();
    char previous = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const DriveInfo& d = table.drives[i];
        fuzzcheck::Terminated(d.identification, sizeof d.identification);
        if (d.letter && !IsCdrom(d.letter)) __builtin_trap();
        if (native && d.letter <= previous) __builtin_trap();
        previous = d.letter;
    }
    if (native && (table.drives[count].letter || table.drives[count].identification[0]))
        __builtin_trap();
    if (openHandles != 0 || listing.HandleOpen()) __builtin_trap();
}

// The game of a disc whose TOC holds a data track, as the listing names it.
void LookUpGame(Drive& drive) {
    alignas(4) static uint8_t reply[TOC_REPLY_SIZE];
    const uint8_t count = ReadTocMsf(drive, reply);
    if (!count || reply[4] != 0) return;
    const DiscId id = ComputeDiscId(*reinterpret_cast<const DiscToc*>(reply), count);
    const GameRecord* game = FindGame(id);
    if (game) {
        if (game->discId != id) __builtin_trap();
        con_print("   ( CD Title: \"%s%s\" )\r\n", game->title, RegionSuffix(game->console));
        PrintGameMatch(game->title, game->console);
        return;
    }
    // Not found means no row has it.
    for (const GameRecord& row : GameTable) {
        if (row.discId == id) __builtin_trap();
    }
}

void List(Drive& drive, DriveTable* table, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        DriveInfo& d = table->drives[i];
        char root[16];
        DriveLabel(d.letter, root);
        if (!d.ready) {
            con_print(" %u) [%s] %s  (No disc, not ready!)\r\n\r\n", i + 1, root, d.identification);
            continue;
        }
        con_print(" %u) [%s] %s  (/%u for this drive)\r\n", i + 1, root, d.identification, i + 1);
        if (drive.Open(d.letter, d.hostAdapter, d.targetId, d.lun)) LookUpGame(drive);
        drive.Close();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    scripted::ConsoleToNull();
    // Loaded here under its full path; the transport's load by name finds it
    // by its soname.
    if (void* manager = dlopen(FUZZ_ASPI_MANAGER, RTLD_NOW | RTLD_GLOBAL))
        bindAspi = reinterpret_cast<AspiBindFn>(dlsym(manager, "fuzz_aspi_bind"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static NativeOps ops = {
        Open,    Close,           IsCdrom, scripted::Alignment, scripted::PassThrough,
        nullptr, scripted::ReadAt};
    scripted::Reset(data, size);
    openHandles = 0;
    DeviceAccess access(&ops);
    access.SetSleep(scripted::NoSleep);
    const uint8_t flags = scripted::Byte();
    g_con.is_nt = flags & 1;
    if (flags & 2) scripted::AbortOnCall(scripted::Byte());
    cdromLetters = Mask();
    openingLetters = Mask();
    const bool aspi = flags & 4;
    if (aspi) {
        if (!bindAspi) __builtin_trap();
        // Adapters 0 to 9 (more than the transport takes), or a failed
        // start-up with the status the script gives.
        uint32_t support = SS_COMP << 8 | scripted::Byte() % 10;
        if (flags & 8) support = scripted::Be16();
        bindAspi(scripted::AspiRequest, support);
        // Start-up raises the process's priority where it may: not here.
        const int priority = getpriority(PRIO_PROCESS, 0);
        const bool started = access.Start(true);
        setpriority(PRIO_PROCESS, 0, priority);
        if (!started) return 0;
    }

    // The drive the listing opens, on the session's transport; the heap
    // keeps its buffer out of the fuzzer's stack.
    const std::unique_ptr<Drive> listing(new Drive(access.Session()));
    DriveTable table{};
    const uint32_t count = EnumerateDrives(access, &table);
    CheckTable(table, count, !aspi, *listing);
    List(*listing, &table, count);
    if (!aspi) MatchAspiDriveLetters(access.Native(), &table, count);
    CheckTable(table, count, false, *listing);
    if (aspi) access.Stop();
    return 0;
}
