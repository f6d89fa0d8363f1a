// Quillon's entry: FPU state, banner.
#pragma once

// The title line: console title and caption of the abort question.
extern const char kTitleLine[];

// Round to nearest (ties to even) with all exceptions masked; on x86 the x87
// unit also gets its 64-bit mantissa, which the speed conversion and the
// normalization rely on.
void ResetFpu();

void ShowBanner();
