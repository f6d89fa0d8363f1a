// Quillon's banner and title line.
#pragma once

// The title line: console title and caption of the abort question.
extern const char kTitleLine[];

void ShowBanner();
