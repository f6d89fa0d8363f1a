// Any bytes as an .ape file or as one frame: the decoder reports them, never
// reads outside its buffers or allocates without bound.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "apecodec/decoder.h"
#include "apecodec/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    if (data[0] & 1) {
        // One frame: level and length from the first bytes.
        const int32_t level = 1000 * (1 + data[1] % 5);
        const uint32_t blocks = 1 + (size > 3 ? (data[2] | (data[3] << 8)) : 0);
        ape::FrameCodec codec(level);
        std::vector<uint8_t> pcm(size_t{blocks} * 4);
        codec.decode(data + 2, size - 2, data[1] >> 6, blocks, pcm.data());
        return 0;
    }
    static const std::string ape = "/tmp/apecodec_fuzz_" + std::to_string(getpid()) + ".ape";
    static const std::string wav = "/tmp/apecodec_fuzz_" + std::to_string(getpid()) + ".wav";
    FILE* f = fopen(ape.c_str(), "wb");
    if (!f) return 0;
    if (data[0] & 2) {
        // Past the signature: the descriptor's and header's fields are the
        // fuzzer's, with a version we read.
        const uint8_t start[6] = {'M', 'A', 'C', ' ', 3990 & 0xFF, 3990 >> 8};
        fwrite(start, 1, sizeof start, f);
    }
    fwrite(data + 1, 1, size - 1, f);
    fclose(f);
    ape::decode_file(ape.c_str(), wav.c_str(), nullptr, nullptr);
    remove(ape.c_str());
    remove(wav.c_str());
    return 0;
}
