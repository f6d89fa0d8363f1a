#include "disc/sectors.h"

#include "conlib/startup.h"
#include "conlib/text.h"
#include "device/device_error.h"
#include "device/mmc.h"
#include "device/scsi.h"
#include "device/scsi_codes.h"

ReadMethodState readMethodState = {{true, true, true}, {false, false, false}};
AudioReadMethod audioReadMethod = {true, false};
AudioReadMethod c2ReadMethod = {true, false};

namespace {

constexpr uint8_t kStatusCheckCondition = 0x02;

// Every raw data sector (mode 1 and mode 2 alike) begins with it.
const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// The stamp: 16 bytes written at the head and at the tail of every sector
// slot a read should fill, new for every read. A slot that still holds
// either copy afterwards was not (or not wholly) written: transfers run
// from the first byte up, so one that stops 16 bytes or more short leaves
// the tail of a slot (a finer shortfall shows in the transport's own count,
// where it has one), and one that moved nothing leaves every head. Real sector data cannot
// reproduce it but by a 2^-128 chance per slot: the value is drawn from a
// sequence seeded by the clock when the read is sent, so no disc (not even
// one holding this program) can carry it, and a retry draws a new one.
struct Stamp {
    uint8_t bytes[16];
};
constexpr uint32_t kStampBytes = sizeof(Stamp::bytes);

uint64_t stampState = 0;

uint64_t NextStampWord() {
    // splitmix64: every output differs from the last, whatever the seed.
    uint64_t z = (stampState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

Stamp NewStamp() {
    if (stampState == 0) stampState = 0x5155494C4C4F4E00ull ^ con_tick_count();
    Stamp s;
    for (uint32_t half = 0; half < 2; ++half) {
        uint64_t w = NextStampWord();
        for (uint32_t i = 0; i < 8; ++i) s.bytes[half * 8 + i] = static_cast<uint8_t>(w >> (8 * i));
    }
    return s;
}

bool SameBytes(const uint8_t* a, const uint8_t* b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// One read's slots in sectorData and the stamp planted in them.
struct Slots {
    uint32_t count;
    uint32_t size;
    Stamp stamp;

    uint8_t* Slot(uint32_t i) const { return sectorData + i * size; }
    uint32_t Bytes() const { return count * size; }

    // Before each attempt: the fault reported is always the last attempt's.
    void Plant() {
        deviceError.undelivered = DELIVERY_OK;
        stamp = NewStamp();
        for (uint32_t i = 0; i < count; ++i) {
            mem_copy(kStampBytes, Slot(i), stamp.bytes);
            mem_copy(kStampBytes, Slot(i) + size - kStampBytes, stamp.bytes);
        }
    }
    bool Untouched(uint32_t i) const {
        return SameBytes(Slot(i), stamp.bytes, kStampBytes) &&
               SameBytes(Slot(i) + size - kStampBytes, stamp.bytes, kStampBytes);
    }
    bool Filled(uint32_t i) const {
        return !SameBytes(Slot(i), stamp.bytes, kStampBytes) &&
               !SameBytes(Slot(i) + size - kStampBytes, stamp.bytes, kStampBytes);
    }
};

enum class Outcome {
    Delivered,
    Failed,        // the command (or call) itself failed
    NothingMoved,  // success reported, not one slot touched
    Incomplete,    // success reported, sectors missing or without sync
};

// Judges a read that reported success: `moved` is what its transport says
// it moved (the length asked when it cannot tell).
Outcome Judge(const Slots& slots, uint32_t moved, bool rawData) {
    // A count below the request is the transport's word that some, not all,
    // arrived: the stamps then decide nothing.
    const bool partlyMoved = moved < slots.Bytes();
    bool nothing = !partlyMoved, whole = !partlyMoved;
    for (uint32_t i = 0; i < slots.count; ++i) {
        if (!slots.Untouched(i)) nothing = false;
        if (!slots.Filled(i)) whole = false;
    }
    if (nothing) {
        deviceError.undelivered = DELIVERY_SHORT;
        return Outcome::NothingMoved;
    }
    if (!whole) {
        deviceError.undelivered = DELIVERY_SHORT;
        return Outcome::Incomplete;
    }
    if (rawData) {
        for (uint32_t i = 0; i < slots.count; ++i) {
            if (!SameBytes(slots.Slot(i), kSync, sizeof kSync)) {
                deviceError.undelivered = DELIVERY_NO_SYNC;
                return Outcome::Incomplete;
            }
        }
    }
    return Outcome::Delivered;
}

// The READ CD or READ(10) CDB that the caller built, sent for `count`
// sectors of `size` bytes.
Outcome SendRead(uint32_t count, uint32_t size, bool rawData = false) {
    Slots slots{count, size, {}};
    slots.Plant();
    if (!ReadIntoSectorBuffer(slots.Bytes())) return Outcome::Failed;
    return Judge(slots, LastDataTransferred(), rawData);
}

// The reads that bypass SCSI, through driveHandle.
Outcome RawReadControlStamped(uint32_t lba, uint32_t count) {
    Slots slots{count, RAW_SECTOR_SIZE, {}};
    slots.Plant();
    if (!RawReadControl(lba, count)) return Outcome::Failed;
    return Judge(slots, slots.Bytes(), false);
}

Outcome ReadVolumeStamped(uint32_t lba, uint32_t count) {
    Slots slots{count, USER_SECTOR_SIZE, {}};
    slots.Plant();
    if (!ReadVolume(lba, count)) return Outcome::Failed;
    return Judge(slots, slots.Bytes(), false);
}

// A user-data method's outcome against its flags: only a method that has
// never delivered, and now moved nothing at all, is dropped for good.
bool Settle(ReadMethod method, Outcome outcome) {
    if (outcome == Outcome::Delivered) {
        readMethodState.proven[method] = true;
        return true;
    }
    if (outcome == Outcome::NothingMoved && !readMethodState.proven[method]) {
        readMethodState.usable[method] = false;
    }
    return false;
}

// Only a refusal of the command says the drive cannot read CD-DA this way;
// busy, not ready, unit attention, time-outs and medium errors pass.
bool RefusedAsIllegal() {
    return LastScsiStatus() == kStatusCheckCondition &&
           deviceError.senseKey == SENSE_ILLEGAL_REQUEST;
}

bool ValidCount(uint32_t count) { return count > 0 && count <= SECTORS_PER_READ; }

ReadDelivery g_lastDelivery = DELIVERED_NONE;

bool Delivered(ReadDelivery how) {
    g_lastDelivery = how;
    return true;
}

}  // namespace

ReadDelivery LastReadDelivery() { return g_lastDelivery; }

const char* ReadDeliveryName(ReadDelivery how) {
    switch (how) {
        case DELIVERED_READ10:
            return "READ(10)";
        case DELIVERED_READ_CD:
            return "READ CD";
        case DELIVERED_VOLUME:
            return "volume read";
        case DELIVERED_RAW_READ:
            return "raw-read control code";
        default:
            return "none";
    }
}

void ResetReadMethods() {
    readMethodState = {{true, true, true}, {false, false, false}};
    audioReadMethod = {true, false};
    c2ReadMethod = {true, false};
}

bool ReadUserData(uint32_t lba, uint32_t count) {
    if (!ValidCount(count)) return false;
    const uint8_t n = static_cast<uint8_t>(count);
    if (readMethodState.usable[READ_METHOD_READ10]) {
        BuildRead10(lba, n);
        if (Settle(READ_METHOD_READ10, SendRead(count, USER_SECTOR_SIZE)))
            return Delivered(DELIVERED_READ10);
    }
    if (readMethodState.usable[READ_METHOD_READ_CD]) {
        BuildReadCd(READ_CD_USER, lba, n);
        if (Settle(READ_METHOD_READ_CD, SendRead(count, USER_SECTOR_SIZE)))
            return Delivered(DELIVERED_READ_CD);
    }
    if (readMethodState.usable[READ_METHOD_VOLUME] && DriveHandleOpen()) {
        return Settle(READ_METHOD_VOLUME, ReadVolumeStamped(lba, count)) &&
               Delivered(DELIVERED_VOLUME);
    }
    return false;
}

bool ReadAudioChunk(uint32_t lba, uint32_t count) {
    if (!ValidCount(count)) return false;
    if (audioReadMethod.usable) {
        BuildReadCd(READ_CD_AUDIO, lba, static_cast<uint8_t>(count));
        const Outcome outcome = SendRead(count, RAW_SECTOR_SIZE);
        if (outcome == Outcome::Delivered) {
            audioReadMethod.proven = true;
            return Delivered(DELIVERED_READ_CD);
        }
        if (outcome == Outcome::Failed && !audioReadMethod.proven && RefusedAsIllegal()) {
            audioReadMethod.usable = false;
        }
    }
    if (DriveHandleOpen())
        return RawReadControlStamped(lba, count) == Outcome::Delivered &&
               Delivered(DELIVERED_RAW_READ);
    return false;
}

bool ReadRawDataChunk(uint32_t lba, uint32_t count) {
    if (!ValidCount(count)) return false;
    BuildReadCd(READ_CD_RAW, lba, static_cast<uint8_t>(count));
    return SendRead(count, RAW_SECTOR_SIZE, true) == Outcome::Delivered &&
           Delivered(DELIVERED_READ_CD);
}

bool ReadAudioChunkC2(uint32_t lba, uint32_t count) {
    if (count == 0 || count > C2_SECTORS_PER_READ || !c2ReadMethod.usable) return false;
    BuildReadCd(READ_CD_AUDIO_C2, lba, static_cast<uint8_t>(count));
    const Outcome outcome = SendRead(count, C2_SECTOR_SIZE);
    if (outcome == Outcome::Delivered) {
        c2ReadMethod.proven = true;
        return true;
    }
    // A drive that claims the pointers but refuses the field: never asked again.
    if (outcome == Outcome::Failed && !c2ReadMethod.proven && RefusedAsIllegal()) {
        c2ReadMethod.usable = false;
    }
    return false;
}

bool ReadQFrames(uint32_t lba, uint32_t count, bool* refused) {
    if (refused) *refused = false;
    if (count == 0 || count > Q_FRAMES_PER_READ) return false;
    BuildReadCd(READ_CD_Q, lba, static_cast<uint8_t>(count));
    const Outcome outcome = SendRead(count, Q_FRAME_SIZE);
    if (outcome == Outcome::Failed && refused) *refused = RefusedAsIllegal();
    return outcome == Outcome::Delivered;
}
