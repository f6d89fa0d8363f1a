// NormalizeWave on a file, for bench/rip.sh, which keeps the clock:
//   normalize_bench make FILE SECTORS   writes a quiet canonical WAV of SECTORS x 2352 bytes
//   normalize_bench run FILE            normalizes FILE in place (exit 1: left unchanged)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "conlib/wav.h"
#include "ripper/normalize.h"

namespace {

constexpr uint32_t kSectorBytes = 2352;
constexpr uint32_t kBlockSectors = 512;
// Peaks near a quarter of full scale, so the gain is far from 1.
constexpr int32_t kAmplitude = 8000;

int make(const char* path, uint32_t sectors) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return std::perror(path), 2;
    const WavHeader header = MakeWavHeader(sectors * kSectorBytes);
    bool ok = std::fwrite(header.bytes, 1, WAV_HEADER_SIZE, f) == WAV_HEADER_SIZE;
    static uint8_t block[kBlockSectors * kSectorBytes];
    uint32_t x = 0x5EC70A5D;
    for (uint32_t done = 0; ok && done < sectors;) {
        uint32_t n = sectors - done < kBlockSectors ? sectors - done : kBlockSectors;
        for (uint32_t i = 0; i < n * kSectorBytes; i += 2) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            int32_t s = static_cast<int32_t>(x % (2 * kAmplitude + 1)) - kAmplitude;
            uint16_t u = static_cast<uint16_t>(static_cast<int16_t>(s));
            block[i] = static_cast<uint8_t>(u);
            block[i + 1] = static_cast<uint8_t>(u >> 8);
        }
        ok = std::fwrite(block, kSectorBytes, n, f) == n;
        done += n;
    }
    if (std::fclose(f) != 0) ok = false;
    if (!ok) return std::perror(path), 2;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "make") == 0)
        return make(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
    if (argc == 3 && std::strcmp(argv[1], "run") == 0) return NormalizeWave(argv[2]) ? 0 : 1;
    std::fputs("usage: normalize_bench make FILE SECTORS | run FILE\n", stderr);
    return 2;
}
