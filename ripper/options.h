// The ripper's settings, filled from the slash options.
#pragma once

#include <cstdint>

#include "device/speed.h"

constexpr int16_t READ_SPEED_DEFAULT = 8;  // x, for audio and raw sectors

struct Settings {
    bool autoScan;
    int8_t driveId;
    bool listDevicesOnly;
    int16_t readSpeed;  // x, or READ_SPEED_MAX
    uint8_t readRetryCount;
    bool tocOnly;
    bool rawData;
    bool mp3Only;
    bool apeOutput;
    bool redump;
    bool pspImage;
    bool xboxImage;
    uint8_t trackNumber;
    bool useAspi;
    bool forceRip;
    bool normalize;
    const char* baseTitle;  // null when none was given
    bool mp3Output;
    uint32_t mp3ResampleRate;
    uint32_t mp3Bitrate;
    uint32_t mp3MaxBitrate;
    bool mp3Vbr;
    uint32_t mp3VbrQuality;
    bool mp3Mono;
    int32_t apeLevel;
    const char* dataExtension;
    const char* audioExtension;
    // Beyond the classic set; all off by default.
    int32_t readOffset;  // /OFFSET=n, samples the drive's CD-DA stream is shifted by
    bool findGaps;       // /GAPS
    bool secureAudio;    // /SECURE
    bool verifyRip;      // /VERIFY
    bool ripLog;         // /LOG
    bool chdOutput;      // /CHD or /CHDONLY
    bool chdOnly;        // /CHDONLY: the BIN/CUE go once the CHD verifies
    bool oneFile;        // /ONEFILE
};

// Every option at its default.
Settings DefaultSettings();

// Asks for parameters at a prompt; returns the count and sets *table, or 0
// with *table null when nothing was typed.
int PromptForParameters(char*** table);

// Fills `settings` from the command line's arguments (argv[0], the
// program's path, is no option); false means the run stops (a message and
// the pause came first). The run reads them and never changes them.
bool ParseOptions(int argc, char** argv, Settings* settings);
// The same for a line typed at the prompt (its entries are all parameters).
bool ParseTypedOptions(int count, char** table, Settings* settings);

// The dash forms of the command line (-h, --help, --version; any other is an
// error): handled before anything else, and the exit code returned; -1 when
// there is none.
int HandleDashOptions(int argc, char** argv);
bool HasDashOption(int argc, char** argv);

void PrintUsage();

// The slash options in the order they're tried, spelled in lower case as the
// usage shows them ("toc", "speed=", "1-9"); null past the last.
const char* OptionName(uint32_t index);
