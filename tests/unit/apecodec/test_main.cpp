// The codec cases' main: --avoid-avx2 runs them over the 128-bit kernels
// where the processor has the 256-bit ones.
#include <gtest/gtest.h>

#include <cstring>

#include "apecodec/filters.h"

// The kernels of the cases (codec_test.cpp).
extern ape::Kernels g_kernels;

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--avoid-avx2") == 0) g_kernels = ape::Kernels::No256Bit;
    }
    return RUN_ALL_TESTS();
}
