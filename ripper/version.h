// The version as the banner, the window title and --version show it.
#pragma once

#define QUILLON_VERSION_TEXT "Version 1.45 (Oct 18 2025)"
