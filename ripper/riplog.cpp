#include "ripper/riplog.h"

void RipLogNote(const char*, ...) {}
