/*
 * Checks that ResetFpu undoes a changed rounding mode and sets full x87 precision, and that
 * ShowBanner writes plain text when stdout is captured.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <string>

#include "ripper/banner.h"
#include "ripper/fpu.h"
#include "tests/unit/support/capture.h"

TEST(ResetFpu, NearestWithFullExtendedPrecision) {
    // Upward rounding would turn 2.5 into 3, so the checks below fail unless ResetFpu changes the
    // mode.
    std::fesetround(FE_UPWARD);
    ResetFpu();
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    EXPECT_EQ(std::lrint(2.5), 2);  // ties to even
    EXPECT_EQ(std::lrint(3.5), 4);
#if defined(__i386__) || defined(__x86_64__)
    unsigned short cw = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    EXPECT_EQ(cw & 0x0F3F, 0x033F);  // 64-bit mantissa, nearest, exceptions masked
    volatile long double one = 1.0L;
    // With 64 bits an ulp of 1 is about 1.08e-19; with 53 bits the sum would round back to 1.
    volatile long double tiny = 1e-19L;  // above half an ulp of 1 only with 64 bits
    EXPECT_NE(one + tiny, one);
#endif
}

TEST(ShowBanner, RedirectedOutputIsThePlainText) {
    StdoutCapture cap;
    ShowBanner();
    const std::string first = "*** The PC Engine/TurboGrafx-16 CD-ROM ISO/WAV/CUE Ripper ***";
    std::string out = cap.text();
    ASSERT_EQ(out.rfind(first + "\r" + first + "\r\n", 0), 0u) << out;
    EXPECT_NE(out.find("\r\nVersion 1.45 (Oct 18 2025)\r\n"), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 4), "\r\n\r\n");
    EXPECT_EQ(out.find('\x1b'), std::string::npos);  // no terminal sequences in a file
}
