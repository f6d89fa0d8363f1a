/*
 * Lays out a minimal ISO 9660 volume and hands out its sectors one at a time. iso_build writes the
 * descriptors, path tables, root directory and text file once into the volume's head buffer, using
 * the small helpers for fields stored in both byte orders, space-padded text and dates. iso_read
 * then copies from that buffer or produces the content on the fly, so a large volume takes no more
 * memory than a small one. It has to follow a successful iso_build, because it indexes the buffer
 * unchecked.
 */
#include "vdrive/iso9660.h"

#include <cstring>

#include "vdrive/sector.h"

namespace vd {
namespace {

// These sector numbers have to stay below kIsoFillFirst, since head holds no sectors from there
// on.
constexpr uint32_t kPvd = 16;
constexpr uint32_t kTerminator = 17;
constexpr uint32_t kPathL = 18;
constexpr uint32_t kPathM = 19;
constexpr uint32_t kRootDir = 20;
constexpr uint32_t kTextFile = 21;
// The volume descriptors' standard identifier: five bytes, no terminator.
constexpr uint8_t kStandardId[5] = {'C', 'D', '0', '0', '1'};

// Little-endian first, then big-endian: 2048 (0x0800) is stored as 00 08 08 00.
void both16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

void le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void be32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void both32(uint8_t* p, uint32_t v) {
    le32(p, v);
    be32(p + 4, v);
}

void padded(uint8_t* p, size_t width, const char* text) {
    std::memset(p, ' ', width);
    size_t n = std::strlen(text);
    std::memcpy(p, text, n < width ? n : width);
}

// 1994-03-12 12:00:00 GMT, so that every build of a disc is the same.
void dir_date(uint8_t* p) {
    const uint8_t d[7] = {94, 3, 12, 12, 0, 0, 0};
    std::memcpy(p, d, 7);
}

void volume_date(uint8_t* p, bool set) {
    std::memcpy(p, set ? "1994031212000000" : "0000000000000000", 16);
    p[16] = 0;
}

// Returns the record's length.
uint32_t dir_record(uint8_t* p, uint32_t extent, uint32_t length, bool dir, const char* name,
                    uint32_t name_length) {
    // Records have an even length: the ten characters of FILL.BIN;1 give 43, rounded up to 44,
    // while the one-byte root names give 34 as is.
    uint32_t size = 33 + name_length;
    size += size & 1;
    std::memset(p, 0, size);
    p[0] = static_cast<uint8_t>(size);
    both32(p + 2, extent);
    both32(p + 10, length);
    dir_date(p + 18);
    p[25] = dir ? 0x02 : 0x00;
    both16(p + 28, 1);
    p[32] = static_cast<uint8_t>(name_length);
    std::memcpy(p + 33, name, name_length);
    return size;
}

}  // namespace

bool iso_build(IsoVolume* volume, uint32_t sectors, int32_t base_lba, const char* volume_id,
               const std::string& text) {
    // Guarantees FILL.BIN at least one sector and keeps the subtraction for its length from
    // wrapping below zero.
    if (sectors < kIsoMinSectors) return false;
    volume->size = sectors;
    volume->base_lba = base_lba;
    volume->head.assign(kIsoFillFirst * kUserSize, 0);
    uint8_t* pvd = &volume->head[kPvd * kUserSize];
    pvd[0] = 1;
    std::memcpy(pvd + 1, kStandardId, sizeof kStandardId);
    pvd[6] = 1;
    padded(pvd + 8, 32, "VDRIVE");
    padded(pvd + 40, 32, volume_id);
    both32(pvd + 80, sectors);
    both16(pvd + 120, 1);
    both16(pvd + 124, 1);
    both16(pvd + 128, static_cast<uint16_t>(kUserSize));
    // Path table size in bytes: 8 fixed, the one-byte root name and a pad byte.
    both32(pvd + 132, 10);
    le32(pvd + 140, kPathL);
    be32(pvd + 148, kPathM);
    dir_record(pvd + 156, kRootDir, kUserSize, true, "\0", 1);
    padded(pvd + 190, 128, "");
    padded(pvd + 318, 128, "");
    padded(pvd + 446, 128, "");
    padded(pvd + 574, 128, "VDRIVE");
    padded(pvd + 702, 37, "");
    padded(pvd + 739, 37, "");
    padded(pvd + 776, 37, "");
    volume_date(pvd + 813, true);
    volume_date(pvd + 830, true);
    volume_date(pvd + 847, false);
    volume_date(pvd + 864, false);
    pvd[881] = 1;

    uint8_t* term = &volume->head[kTerminator * kUserSize];
    term[0] = 255;
    std::memcpy(term + 1, kStandardId, sizeof kStandardId);
    term[6] = 1;

    uint8_t* pl = &volume->head[kPathL * kUserSize];
    pl[0] = 1;
    le32(pl + 2, kRootDir);
    pl[6] = 1;
    uint8_t* pm = &volume->head[kPathM * kUserSize];
    pm[0] = 1;
    be32(pm + 2, kRootDir);
    pm[7] = 1;

    // Text past one sector is cut, and the directory record gets the cut length.
    const uint32_t text_length =
        static_cast<uint32_t>(text.size() < kUserSize ? text.size() : kUserSize);
    uint8_t* root = &volume->head[kRootDir * kUserSize];
    uint32_t at = dir_record(root, kRootDir, kUserSize, true, "\0", 1);
    // The root is its own parent, so both entries point to the same sector.
    at += dir_record(root + at, kRootDir, kUserSize, true, "\1", 1);
    at += dir_record(root + at, kIsoFillFirst, (sectors - kIsoFillFirst) * kUserSize, false,
                     "FILL.BIN;1", 10);
    dir_record(root + at, kTextFile, text_length, false, "VDRIVE.TXT;1", 12);

    std::memcpy(&volume->head[kTextFile * kUserSize], text.data(), text_length);
    return true;
}

void iso_read(const IsoVolume& volume, uint32_t sector, uint8_t* out) {
    if (sector < kIsoFillFirst) {
        std::memcpy(out, &volume.head[sector * kUserSize], kUserSize);
    } else if (sector < volume.size) {
        // Seeded by disc LBA, not volume sector: with base_lba 1000, sector 22 holds the pattern
        // of LBA 1022.
        pattern_data(volume.base_lba + static_cast<int32_t>(sector), out, kUserSize);
    } else {
        std::memset(out, 0, kUserSize);
    }
}

}  // namespace vd
