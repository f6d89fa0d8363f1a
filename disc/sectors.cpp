#include "disc/sectors.h"

#include "conlib/startup.h"
#include "conlib/text.h"
#include "device/mmc.h"
#include "device/scsi_codes.h"

namespace {

constexpr uint8_t kStatusCheckCondition = 0x02;

// Every raw data sector (mode 1 and mode 2 alike) begins with it.
const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

bool SameBytes(const uint8_t* a, const uint8_t* b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

bool ValidCount(uint32_t count) { return count > 0 && count <= SECTORS_PER_READ; }

}  // namespace

// The stamp: 16 bytes written at the head and at the tail of every sector
// slot a read should fill, new for every read. A slot that still holds
// either copy afterwards was not (or not wholly) written: transfers run
// from the first byte up, so one that stops 16 bytes or more short leaves
// the tail of a slot (a finer shortfall shows in the transport's own count,
// where it has one), and one that moved nothing leaves every head. Real sector data cannot
// reproduce it but by a 2^-128 chance per slot: the value is drawn from a
// sequence seeded by the clock when the read is sent, so no disc (not even
// one holding this program) can carry it, and a retry draws a new one.
SectorReader::Stamp SectorReader::NewStamp() {
    if (stampState_ == 0) stampState_ = 0x5155494C4C4F4E00ull ^ con_tick_count();
    Stamp s;
    for (uint32_t half = 0; half < 2; ++half) {
        // splitmix64: every output differs from the last, whatever the seed.
        uint64_t z = (stampState_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        const uint64_t w = z ^ (z >> 31);
        for (uint32_t i = 0; i < 8; ++i) s.bytes[half * 8 + i] = static_cast<uint8_t>(w >> (8 * i));
    }
    return s;
}

// One read's slots in the drive's buffer and the stamp planted in them.
struct SectorReader::Slots {
    uint8_t* data;
    uint32_t count;
    uint32_t size;
    Stamp stamp;

    static constexpr uint32_t kStampBytes = sizeof(Stamp::bytes);
    uint8_t* Slot(uint32_t i) const { return data + i * size; }
    uint32_t Bytes() const { return count * size; }

    void Plant() {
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

enum class SectorReader::Outcome {
    Delivered,
    Failed,        // the command (or call) itself failed
    NothingMoved,  // success reported, not one slot touched
    Incomplete,    // success reported, sectors missing or without sync
};

// Judges a read that reported success: `moved` is what its transport says
// it moved (the length asked when it cannot tell).
SectorReader::Outcome SectorReader::Judge(const Slots& slots, uint32_t moved, bool rawData) {
    Status& status = drive_.LastStatus();
    // A count below the request is the transport's word that some, not all,
    // arrived: the stamps then decide nothing.
    const bool partlyMoved = moved < slots.Bytes();
    bool nothing = !partlyMoved, whole = !partlyMoved;
    for (uint32_t i = 0; i < slots.count; ++i) {
        if (!slots.Untouched(i)) nothing = false;
        if (!slots.Filled(i)) whole = false;
    }
    if (nothing) {
        status.undelivered = DELIVERY_SHORT;
        return Outcome::NothingMoved;
    }
    if (!whole) {
        status.undelivered = DELIVERY_SHORT;
        return Outcome::Incomplete;
    }
    if (rawData) {
        for (uint32_t i = 0; i < slots.count; ++i) {
            if (!SameBytes(slots.Slot(i), kSync, sizeof kSync)) {
                status.undelivered = DELIVERY_NO_SYNC;
                return Outcome::Incomplete;
            }
        }
    }
    return Outcome::Delivered;
}

// The READ CD or READ(10) CDB that the caller built, sent for `count`
// sectors of `size` bytes. The fault reported is always the last attempt's.
SectorReader::Outcome SectorReader::SendRead(uint32_t count, uint32_t size, bool rawData) {
    drive_.LastStatus().undelivered = DELIVERY_OK;
    Slots slots{drive_.Data(), count, size, NewStamp()};
    slots.Plant();
    if (!drive_.ReadIntoBuffer(slots.Bytes())) return Outcome::Failed;
    return Judge(slots, drive_.LastStatus().transferred, rawData);
}

// The reads that bypass SCSI, through the drive's handle.
SectorReader::Outcome SectorReader::RawReadControlStamped(uint32_t lba, uint32_t count) {
    drive_.LastStatus().undelivered = DELIVERY_OK;
    Slots slots{drive_.Data(), count, RAW_SECTOR_SIZE, NewStamp()};
    slots.Plant();
    if (!drive_.RawReadControl(lba, count)) return Outcome::Failed;
    return Judge(slots, slots.Bytes(), false);
}

SectorReader::Outcome SectorReader::ReadVolumeStamped(uint32_t lba, uint32_t count) {
    drive_.LastStatus().undelivered = DELIVERY_OK;
    Slots slots{drive_.Data(), count, USER_SECTOR_SIZE, NewStamp()};
    slots.Plant();
    if (!drive_.ReadVolume(lba, count)) return Outcome::Failed;
    return Judge(slots, slots.Bytes(), false);
}

// A user-data method's outcome against its flags: only a method that has
// never delivered, and now moved nothing at all, is dropped for good.
bool SectorReader::Settle(ReadMethod method, Outcome outcome) {
    if (outcome == Outcome::Delivered) {
        methods_.proven[method] = true;
        return true;
    }
    if (outcome == Outcome::NothingMoved && !methods_.proven[method]) {
        methods_.usable[method] = false;
    }
    return false;
}

// Only a refusal of the command says the drive cannot read CD-DA this way;
// busy, not ready, unit attention, time-outs and medium errors pass.
bool SectorReader::RefusedAsIllegal() const {
    const Status& status = drive_.LastStatus();
    return status.scsiStatus == kStatusCheckCondition && status.senseKey == SENSE_ILLEGAL_REQUEST;
}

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

bool SectorReader::ReadUserData(uint32_t lba, uint32_t count) {
    if (!ValidCount(count)) return false;
    const uint8_t n = static_cast<uint8_t>(count);
    if (methods_.usable[READ_METHOD_READ10]) {
        BuildRead10(drive_, lba, n);
        if (Settle(READ_METHOD_READ10, SendRead(count, USER_SECTOR_SIZE)))
            return Delivered(DELIVERED_READ10);
    }
    if (methods_.usable[READ_METHOD_READ_CD]) {
        BuildReadCd(drive_, READ_CD_USER, lba, n);
        if (Settle(READ_METHOD_READ_CD, SendRead(count, USER_SECTOR_SIZE)))
            return Delivered(DELIVERED_READ_CD);
    }
    if (methods_.usable[READ_METHOD_VOLUME] && drive_.HandleOpen()) {
        return Settle(READ_METHOD_VOLUME, ReadVolumeStamped(lba, count)) &&
               Delivered(DELIVERED_VOLUME);
    }
    return false;
}

bool SectorReader::ReadAudioChunk(uint32_t lba, uint32_t count) {
    if (!ValidCount(count)) return false;
    if (audio_.usable) {
        BuildReadCd(drive_, READ_CD_AUDIO, lba, static_cast<uint8_t>(count));
        const Outcome outcome = SendRead(count, RAW_SECTOR_SIZE);
        if (outcome == Outcome::Delivered) {
            audio_.proven = true;
            return Delivered(DELIVERED_READ_CD);
        }
        if (outcome == Outcome::Failed && !audio_.proven && RefusedAsIllegal()) {
            audio_.usable = false;
        }
    }
    if (drive_.HandleOpen())
        return RawReadControlStamped(lba, count) == Outcome::Delivered &&
               Delivered(DELIVERED_RAW_READ);
    return false;
}

bool SectorReader::ReadRawDataChunk(uint32_t lba, uint32_t count) {
    if (!ValidCount(count)) return false;
    BuildReadCd(drive_, READ_CD_RAW, lba, static_cast<uint8_t>(count));
    return SendRead(count, RAW_SECTOR_SIZE, true) == Outcome::Delivered &&
           Delivered(DELIVERED_READ_CD);
}

bool SectorReader::ReadAudioChunkC2(uint32_t lba, uint32_t count) {
    if (count == 0 || count > C2_SECTORS_PER_READ || !c2_.usable) return false;
    BuildReadCd(drive_, READ_CD_AUDIO_C2, lba, static_cast<uint8_t>(count));
    const Outcome outcome = SendRead(count, C2_SECTOR_SIZE);
    if (outcome == Outcome::Delivered) {
        c2_.proven = true;
        return true;
    }
    // A drive that claims the pointers but refuses the field: never asked again.
    if (outcome == Outcome::Failed && !c2_.proven && RefusedAsIllegal()) {
        c2_.usable = false;
    }
    return false;
}

bool SectorReader::ReadQFrames(uint32_t lba, uint32_t count, bool* refused) {
    if (refused) *refused = false;
    if (count == 0 || count > Q_FRAMES_PER_READ) return false;
    BuildReadCd(drive_, READ_CD_Q, lba, static_cast<uint8_t>(count));
    const Outcome outcome = SendRead(count, Q_FRAME_SIZE);
    if (outcome == Outcome::Failed && refused) *refused = RefusedAsIllegal();
    return outcome == Outcome::Delivered;
}
