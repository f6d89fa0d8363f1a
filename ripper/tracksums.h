// Running checksums of what a rip writes: CRC-32 (zlib), MD5 and SHA-1
// (nettle), fed as the bytes pass, so no file is read twice.
#pragma once

#include <nettle/md5.h>
#include <nettle/sha1.h>

#include <cstdint>

struct TrackSums {
    uint32_t crc;
    uint64_t bytes;
    md5_ctx md5;
    sha1_ctx sha1;
};

// Lower-case hex digits and a terminator.
constexpr uint32_t CRC_HEX_SIZE = 9;
constexpr uint32_t MD5_HEX_SIZE = 33;
constexpr uint32_t SHA1_HEX_SIZE = 41;

struct SumsText {
    char crc[CRC_HEX_SIZE];
    char md5[MD5_HEX_SIZE];
    char sha1[SHA1_HEX_SIZE];
};

void SumsStart(TrackSums* sums);
void SumsAdd(TrackSums* sums, const void* data, uint32_t length);
// The digests as text; the sums are spent afterwards.
void SumsFinish(TrackSums* sums, SumsText* text);

// CRC-32 alone, for the audio of a track (zlib's running value).
uint32_t Crc32Add(uint32_t crc, const void* data, uint32_t length);

// The CRC-32 of the last `tailBytes` of some bytes, from the CRC of them
// all and that of the part before.
uint32_t Crc32Tail(uint32_t whole, uint32_t head, uint64_t tailBytes);

// The sums of a whole file read from disk; false (nothing said) when it
// can't be read.
bool SumsOfFile(const char* path, SumsText* text, uint64_t* bytes);
