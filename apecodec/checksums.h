// The two checksums of the file format: CRC-32 (the reflected 0xEDB88320
// polynomial) over each frame's PCM, MD5 over the stored file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ape {

// Running CRC-32: start with kCrcStart, finish with ~crc.
constexpr uint32_t kCrcStart = 0xFFFFFFFFu;
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t length);

class Md5 {
public:
    Md5();
    void add(const uint8_t* data, size_t length);
    void finish(uint8_t digest[16]);

private:
    void block(const uint8_t* p);
    uint32_t state_[4];
    uint64_t length_;
    uint8_t pending_[64];
    size_t pendingBytes_;
};

}  // namespace ape
