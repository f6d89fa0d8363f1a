#include "device/drives.h"

#include "conlib/console.h"
#include "conlib/startup.h"
#include "conlib/text.h"
#include "device/aspi.h"
#include "device/drive.h"
#include "device/mmc.h"
#include "device/native.h"

namespace {

// IDs 0 to 6 are scanned; ID 7 is by convention the host adapter's own.
constexpr uint8_t kAspiTargets = 7;
constexpr uint8_t kAspiLuns = 7;

void take_identification(const Drive& drive, DriveInfo* d) {
    mem_copy(INQUIRY_ID_LENGTH, d->identification, drive.Data() + INQUIRY_ID_OFFSET);
    d->identification[INQUIRY_ID_LENGTH] = 0;
}

bool same_identification(const Drive& drive, const DriveInfo& d) {
    for (uint32_t i = 0; i < INQUIRY_ID_LENGTH; ++i) {
        if (static_cast<uint8_t>(d.identification[i]) != drive.Data()[INQUIRY_ID_OFFSET + i])
            return false;
    }
    return true;
}

uint32_t enumerate_native(NativeTransport& native, DriveTable* table) {
    Drive probe(native);
    uint32_t count = 0;
    for (char letter = 'A'; letter <= 'Z' && count < DRIVE_TABLE_MAX; ++letter) {
        if (!native.IsCdrom(letter)) continue;
        if (!probe.Open(letter)) {
            char root[16];
            DriveLabel(letter, root);
            const char* hint = native_access_hint(show_error("Error: Drive %s", root));
            if (hint) con_write_text(hint);
            continue;
        }
        DriveInfo* d = &table->drives[count];
        d->letter = letter;
        if (Inquiry(probe))
            take_identification(probe, d);
        else
            d->identification[0] = 0;
        d->ready = WaitUntilReady(probe);
        probe.Close();
        ++count;
    }
    return count;
}

uint32_t enumerate_aspi(AspiTransport& aspi, NativeTransport& native, DriveTable* table) {
    uint32_t places = 0;
    for (char letter = 'A'; letter <= 'Z' && places < DRIVE_TABLE_MAX; ++letter) {
        if (native.IsCdrom(letter)) table->drives[places++].letter = letter;
    }
    Drive probe(aspi);
    uint32_t count = 0;
    uint8_t adapters = aspi.AdapterCount();
    for (uint8_t ha = 0; ha < adapters; ++ha) {
        for (uint8_t target = 0; target < kAspiTargets; ++target) {
            for (uint8_t lun = 0; lun < kAspiLuns; ++lun) {
                SRB_GDEVBlock query;
                mem_zero(sizeof query, &query);
                query.SRB_Cmd = SC_GET_DEV_TYPE;
                query.SRB_HaId = ha;
                query.SRB_Target = target;
                query.SRB_Lun = lun;
                aspi.SendRequest(&query);  // completes at once; its status is not looked at
                if (query.SRB_DeviceType != DTYPE_CDROM) continue;
                DriveInfo* d = &table->drives[count++];
                d->hostAdapter = ha;
                d->targetId = target;
                d->lun = lun;
                probe.Open(d->letter, ha, target, lun);
                if (Inquiry(probe)) {
                    take_identification(probe, d);
                    d->ready = WaitUntilReady(probe);
                } else {
                    d->identification[0] = 0;
                    d->ready = 0;
                    char root[16];
                    DriveLabel(d->letter, root);
                    show_error("Error: Drive #%u/%s (%u:%u:%u)", count, root, ha, target, lun);
                }
                if (count == DRIVE_TABLE_MAX) {
                    MatchAspiDriveLetters(native, table, count);
                    return count;
                }
            }
        }
    }
    MatchAspiDriveLetters(native, table, count);
    return count;
}

const char* yes_no(const uint8_t* page, uint32_t byte, uint8_t bit) {
    return page[byte] & bit ? "Yes" : "No";
}

uint32_t be16_at(const uint8_t* page, uint32_t at) {
    // Big-endian: bytes 0x1B 0x90 give 7056, which as a read speed in kB/s prints as 40x.
    return static_cast<uint32_t>(page[at] << 8 | page[at + 1]);
}

}  // namespace

void DriveLabel(char letter, char* out) {
    if (letter)
        DriveRootPath(letter, out);
    else
        str_copy(out, "?:\\");
}

uint32_t EnumerateDrives(DeviceAccess& access, DriveTable* table) {
    if (access.Session().Kind() == TRANSPORT_ASPI)
        return enumerate_aspi(access.Aspi(), access.Native(), table);
    return enumerate_native(access.Native(), table);
}

void MatchAspiDriveLetters(NativeTransport& native, DriveTable* table, uint32_t count) {
    if (count == 1 || !g_con.is_nt) return;
    Drive probe(native);
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (!native.IsCdrom(letter) || !probe.Open(letter)) continue;
        if (Inquiry(probe)) {
            for (uint32_t i = 0; i < count; ++i) {
                if (same_identification(probe, table->drives[i])) {
                    table->drives[i].letter = letter;
                    break;
                }
            }
        }
        probe.Close();
    }
}

void PrintDriveCapabilities(const uint8_t* page) {
    char buffer[14], maxKbps[14];
    int_to_text_grouped(static_cast<int32_t>(be16_at(page, CAP_BUFFER_SIZE)), buffer);
    uint32_t kbps = be16_at(page, CAP_MAX_READ_SPEED);
    int_to_text_grouped(static_cast<int32_t>(kbps), maxKbps);
    con_print(
        "\r\n*** Drive Capabilities & Features ***\r\n"
        "Reads DVD-ROM Media      : %s\r\n"
        "Reads Multi-Session Media: %s\r\n"
        "Reads MODE2/FORM 1&2 [XA]: %s,%s\r\n"
        "Reads R-W SubCodes Joined: %s\r\n"
        "Reads R-W De-Interleaved : %s\r\n"
        "Reads C2 Error Pointers  : %s\r\n"
        "Reads ISRC Information   : %s\r\n"
        "Reads Media Catalog#[UPC]: %s\r\n"
        "Reads Media Bar Codes    : %s\r\n"
        "CD-DA Command Support    : %s\r\n"
        "CD-DA Stream-Is-Accurate : %s\r\n"
        "Read Buffer Size         : %s KB\r\n"
        "Read Speed Max Reported  : %ux (%s kBps)\r\n",
        yes_no(page, CAP_READ_BYTE, CAP_READS_DVD_ROM),
        yes_no(page, CAP_FEATURES_BYTE, CAP_MULTI_SESSION),
        yes_no(page, CAP_FEATURES_BYTE, CAP_MODE2_FORM1),
        yes_no(page, CAP_FEATURES_BYTE, CAP_MODE2_FORM2),
        yes_no(page, CAP_CDDA_BYTE, CAP_RW_SUPPORTED),
        yes_no(page, CAP_CDDA_BYTE, CAP_RW_DEINTERLEAVED),
        yes_no(page, CAP_CDDA_BYTE, CAP_C2_POINTERS), yes_no(page, CAP_CDDA_BYTE, CAP_ISRC),
        yes_no(page, CAP_CDDA_BYTE, CAP_UPC), yes_no(page, CAP_CDDA_BYTE, CAP_BAR_CODE),
        yes_no(page, CAP_CDDA_BYTE, CAP_CDDA_COMMANDS),
        yes_no(page, CAP_CDDA_BYTE, CAP_CDDA_ACCURATE), buffer, KbpsToSpeed(kbps), maxKbps);
}
