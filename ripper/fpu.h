// The floating-point state Quillon runs in.
#pragma once

// Round to nearest (ties to even) with all exceptions masked; on x86 the x87
// unit also gets its 64-bit mantissa, which the speed conversion and the
// normalization rely on.
void ResetFpu();
