// Makes .ape files for the decoder's end-to-end cases:
//   ape_encode_file LEVEL IN.pcm OUT.ape [unfinished]
// IN.pcm is raw CD audio; "unfinished" stops before the header is written,
// as a rip that died during a track leaves its file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "apecodec/encoder.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: ape_encode_file LEVEL IN.pcm OUT.ape [unfinished]\n");
        return 2;
    }
    FILE* in = fopen(argv[2], "rb");
    if (!in) {
        perror(argv[2]);
        return 2;
    }
    std::vector<uint8_t> pcm;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) pcm.insert(pcm.end(), buffer, buffer + n);
    fclose(in);

    ape::FileEncoder encoder;
    int32_t r = encoder.start(argv[3], atoi(argv[1]), static_cast<int32_t>(pcm.size()));
    // The ripper's call size: 27 sectors.
    for (size_t at = 0; r == 0 && at < pcm.size(); at += 63504) {
        const size_t length = pcm.size() - at < 63504 ? pcm.size() - at : 63504;
        r = encoder.add(pcm.data() + at, static_cast<uint32_t>(length));
    }
    if (r == 0 && !(argc > 4 && strcmp(argv[4], "unfinished") == 0)) r = encoder.finish();
    if (r != 0) {
        fprintf(stderr, "encoding failed: %d\n", r);
        return 1;
    }
    return 0;
}
