// Base title and file names of the image folder.
#pragma once

#include <cstdint>

constexpr uint32_t kTitleBufferSize = 260;

// Asks for a title of at least four characters into `title`
// (kTitleBufferSize bytes), made a file name (for the HUGO-X image with
// `xbox`, its stricter one). Returns false when the input ended before one
// was typed.
bool PromptForTitle(char* title, bool xbox);

// " * < > ? become '_', / : \ | become '-', control bytes a space, in place.
void SanitizeFileName(char* text);

// Makes a name both Linux and Windows hold, in place (size: the buffer's):
// trailing dots and spaces go, and a reserved device name (CON, PRN, AUX,
// NUL, COM1-COM9, LPT1-LPT9, CONIN$, CONOUT$; any case, with or without an
// extension) gets a '_' after it ("CON.x" becomes "CON_.x"). False when
// nothing is left: a name of dots and spaces names no folder of its own.
bool MakePortableName(char* text, uint32_t size);

// True when Windows would take `text` for a device rather than a file.
bool IsReservedDeviceName(const char* text);

// Keeps letters, digits, '-', '(' and ')'; '&' becomes '-'; drops the rest,
// then cuts to 32 characters.
void SanitizeXboxTitle(char* text);
