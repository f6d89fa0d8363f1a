// The CD-ROM drives of the machine and the capabilities page of the chosen
// one.
#pragma once

#include <cstdint>

struct GameRecord;
class DeviceAccess;
class NativeTransport;

constexpr uint32_t DRIVE_TABLE_MAX = 9;
constexpr uint32_t DRIVE_ID_SIZE = 29;  // INQUIRY bytes 8-35 and a zero byte

struct DriveInfo {
    char identification[DRIVE_ID_SIZE];
    uint8_t hostAdapter;
    uint8_t targetId;
    uint8_t lun;
    char letter;  // 0 when none could be assigned
    uint8_t ready;
    uint8_t audioOnly;
    const GameRecord* game;
};

// Room for ten; a scan fills at most nine.
struct DriveTable {
    DriveInfo drives[DRIVE_TABLE_MAX + 1];
};

// Fills the table (zeroed by the caller) in scan order, over the session's
// transport; returns the count.
uint32_t EnumerateDrives(DeviceAccess& access, DriveTable* table);
// Gives ASPI drives the letters of the native drives that answer INQUIRY
// with the same identification.
void MatchAspiDriveLetters(NativeTransport& native, DriveTable* table, uint32_t count);

// What messages show for a drive: its root path ("E:\", "/dev/sr4"), or
// "?:\" for a drive without a letter. `out` holds at least 16 bytes.
void DriveLabel(char letter, char* out);

// The listing of a capabilities page (PAGE_CAPABILITIES).
void PrintDriveCapabilities(const uint8_t* page);
