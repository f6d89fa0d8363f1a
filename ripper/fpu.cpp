#include "ripper/fpu.h"

#include <cfenv>

void ResetFpu() {
#if defined(__i386__) || defined(__x86_64__)
    // x87 control word 0x037F: all exceptions masked, precision control 11
    // (64-bit mantissa), rounding control 00 (nearest). SSE arithmetic keeps
    // its own control register, set to nearest below.
    const unsigned short cw = 0x037F;
    __asm__ __volatile__("fldcw %0" : : "m"(cw));
#endif
    // Elsewhere long double has whatever precision the platform gives it
    // (64-bit mantissa on x86 only); the rounding mode is all we can set.
    std::fesetround(FE_TONEAREST);
#if defined(FE_ALL_EXCEPT)
    std::feclearexcept(FE_ALL_EXCEPT);
#endif
}
