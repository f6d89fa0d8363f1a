// What both sheet writers share: the sheet built in memory with checked
// bounds, the texts put between its quotes, and the sheet file itself.
#pragma once

#include <cstdint>

#include "conlib/format.h"

// A sheet being built. Nothing is ever stored past `capacity`; an append
// that does not fit is dropped whole and sets `overflow`.
struct CueText {
    char* data;
    uint32_t capacity;
    uint32_t length;
    bool overflow;
};

bool CueAppend(CueText* sheet, const char* bytes, uint32_t count);
// Formats one line (at most CON_FORMAT_MAX characters) and appends it;
// returns its length, 0 when it was dropped.
uint32_t CueAppendFormat(CueText* sheet, const char* format, ...) CON_PRINTF_LIKE(2, 3);

// The FLAGS line of a track whose CONTROL bits (TOC_CONTROL_*) set any:
// "FLAGS" and DCP, 4CH, PRE in that order, after `indent`. On a data track
// the other bits mean something else (recorded incrementally, reserved):
// only DCP counts there. Nothing for a track without flags.
constexpr uint32_t CUE_FLAGS_LINE_MAX = 6 + 4 * 3 + 2;  // indent apart
void CueAppendFlags(CueText* sheet, const char* indent, uint8_t control);

// Text from the disc or the user goes between double quotes or stands as
// one word: a double quote in it would end the string early and a line
// break would start a new line, so '"' becomes '\'' and every control
// byte a space. A word must stay one word and must not open a quoted
// string either: spaces, control bytes and both quote marks become '_'.
char CueQuotedChar(char c);
char CueWordChar(char c);
// Appends at most `max` bytes of `text` (it ends earlier at its
// terminator) through CueQuotedChar or CueWordChar.
bool CueAppendQuoted(CueText* sheet, const char* text, uint32_t max);
bool CueAppendWord(CueText* sheet, const char* text, uint32_t max);

// Length of `text`, looking at no more than `max` bytes.
uint32_t CueLength(const char* text, uint32_t max);

// Creates title + suffix in the current folder (replacing a file of that
// name), then announces it, the name between `before` and `after` and a
// blank line, whether or not that worked. Null after "Error: Can't create new
// file for writing" was reported.
void* CreateSheetFile(const char* title, const char* suffix, const char* before, const char* after);

// Writes what the sheet holds (a partial sheet too) and closes the file.
// False after "Error: Write operation failed" was reported: the write
// failed, was short, or the sheet had overflowed.
bool FinishSheetFile(void* file, const CueText& sheet);

// The red line written when a track type has no place in a sheet.
void ReportTrackModeFailure();
