// The codec cases' main: --avoid-avx2 runs them over the 128-bit kernels
// where the processor has the 256-bit ones.
#include <gtest/gtest.h>

#include <cstring>

#include "apecodec/filters.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--avoid-avx2") == 0) ape::avoid_avx2_kernels();
    }
    return RUN_ALL_TESTS();
}
