#include "ripper/tracksums.h"

#include <zlib.h>

#include <cstdio>
#include <memory>

namespace {

void to_hex(const uint8_t* digest, uint32_t length, char* out) {
    static const char kDigits[] = "0123456789abcdef";
    for (uint32_t i = 0; i < length; ++i) {
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 15];
    }
    out[2 * length] = 0;
}

}  // namespace

void SumsStart(TrackSums* sums) {
    sums->crc = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
    sums->bytes = 0;
    md5_init(&sums->md5);
    sha1_init(&sums->sha1);
}

void SumsAdd(TrackSums* sums, const void* data, uint32_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    sums->crc = Crc32Add(sums->crc, p, length);
    md5_update(&sums->md5, length, p);
    sha1_update(&sums->sha1, length, p);
    sums->bytes += length;
}

void SumsFinish(TrackSums* sums, SumsText* text) {
    uint8_t crc[4] = {static_cast<uint8_t>(sums->crc >> 24), static_cast<uint8_t>(sums->crc >> 16),
                      static_cast<uint8_t>(sums->crc >> 8), static_cast<uint8_t>(sums->crc)};
    to_hex(crc, 4, text->crc);
    uint8_t md5[MD5_DIGEST_SIZE];
    md5_digest(&sums->md5, sizeof md5, md5);
    to_hex(md5, sizeof md5, text->md5);
    uint8_t sha1[SHA1_DIGEST_SIZE];
    sha1_digest(&sums->sha1, sizeof sha1, sha1);
    to_hex(sha1, sizeof sha1, text->sha1);
}

uint32_t Crc32Add(uint32_t crc, const void* data, uint32_t length) {
    return static_cast<uint32_t>(crc32(crc, static_cast<const Bytef*>(data), length));
}

uint32_t Crc32Tail(uint32_t whole, uint32_t head, uint64_t tailBytes) {
    // crc(head + tail) = shift(crc(head), tail length) ^ crc(tail), and the
    // shift is what combining with an empty CRC does. A track file stays far
    // below 2 GiB, the range of z_off_t everywhere.
    return whole ^ static_cast<uint32_t>(crc32_combine(head, 0, static_cast<z_off_t>(tailBytes)));
}

bool SumsOfFile(const char* path, SumsText* text, uint64_t* bytes) {
    // A file of ours, named as the rip named it: opened with the C library so
    // that a failure says nothing on the console.
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    TrackSums sums;
    SumsStart(&sums);
    constexpr size_t kPiece = 1 << 16;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kPiece]);
    size_t n;
    while ((n = std::fread(buffer.get(), 1, kPiece, f)) > 0) {
        SumsAdd(&sums, buffer.get(), static_cast<uint32_t>(n));
    }
    const bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) return false;
    *bytes = sums.bytes;
    SumsFinish(&sums, text);
    return true;
}
