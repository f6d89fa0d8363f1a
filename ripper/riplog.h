// The rip log (/LOG): what happened during a rip, kept in the image folder
// beside the image. Every call does nothing while no log is open.
#pragma once

// One line, formatted as con_format does, written with the platform's line
// end. Parts of the rip that have something to report (zero-filled samples,
// uncertain sectors, a verification result) report it here.
void RipLogNote(const char* format, ...);
