#include "disc/ecma130.h"

#include "conlib/text.h"

namespace {

constexpr uint32_t kSectorSize = 2352;
constexpr uint32_t kLeadIn = 150;  // LBA 0 is 00:02:00

struct Tables {
    uint32_t edc[256];
    uint8_t mul2[256];    // x * alpha in GF(2^8), x^8+x^4+x^3+x^2+1
    uint8_t div_a1[256];  // x / (alpha + 1)
    constexpr Tables() : edc(), mul2(), div_a1() {
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t j = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
            mul2[i] = static_cast<uint8_t>(j);
            div_a1[i ^ (j & 0xFF)] = static_cast<uint8_t>(i);
            uint32_t e = i;
            for (int k = 0; k < 8; ++k) e = (e >> 1) ^ ((e & 1) ? 0xD8018001u : 0);
            edc[i] = e;
        }
    }
};
constexpr Tables kTables;

// One set of the product code's vectors (ECMA-130 annex A): `majors` code
// words of `minors` bytes from the header on, two parity bytes each.
void parity_block(const uint8_t* src, uint32_t majors, uint32_t minors, uint32_t majorMult,
                  uint32_t minorInc, uint8_t* dest) {
    const uint32_t size = majors * minors;
    for (uint32_t major = 0; major < majors; ++major) {
        uint32_t index = (major >> 1) * majorMult + (major & 1);
        uint8_t a = 0, b = 0;
        for (uint32_t minor = 0; minor < minors; ++minor) {
            const uint8_t v = src[index];
            index += minorInc;
            if (index >= size) index -= size;
            a ^= v;
            b ^= v;
            a = kTables.mul2[a];
        }
        a = kTables.div_a1[kTables.mul2[a] ^ b];
        dest[major] = a;
        dest[major + majors] = a ^ b;
    }
}

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint8_t bcd(uint32_t v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

}  // namespace

uint32_t EcmaEdc(const uint8_t* data, uint32_t length) {
    uint32_t edc = 0;
    for (uint32_t i = 0; i < length; ++i) edc = (edc >> 8) ^ kTables.edc[(edc ^ data[i]) & 0xFF];
    return edc;
}

void EcmaParity(uint8_t* sector) {
    parity_block(sector + 12, 86, 24, 2, 86, sector + 2076);
    parity_block(sector + 12, 52, 43, 86, 88, sector + 2248);
}

void BlankRawSector(uint8_t* sector, uint32_t lba, uint8_t mode) {
    mem_zero(kSectorSize, sector);
    for (uint32_t i = 1; i < 11; ++i) sector[i] = 0xFF;
    const uint32_t t = lba + kLeadIn;
    sector[12] = bcd(t / 4500);
    sector[13] = bcd(t / 75 % 60);
    sector[14] = bcd(t % 75);
    sector[15] = mode;
    if (mode == 1) {
        put_le32(sector + 2064, EcmaEdc(sector, 2064));
        EcmaParity(sector);
        return;
    }
    // Form 1 with a data subheader (file 0, channel 0, submode 08h, twice);
    // the EDC starts at the subheader, the parity is of a zeroed header.
    sector[18] = sector[22] = 0x08;
    put_le32(sector + 2072, EcmaEdc(sector + 16, 2056));
    uint8_t header[4];
    mem_copy(4, header, sector + 12);
    mem_zero(4, sector + 12);
    EcmaParity(sector);
    mem_copy(4, sector + 12, header);
}
