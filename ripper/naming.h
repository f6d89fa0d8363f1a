// Base title and file names of the image folder.
#pragma once

#include <cstdint>

constexpr uint32_t kTitleBufferSize = 260;

// The title buffer that database and typed titles land in.
extern char g_titleBuffer[kTitleBufferSize];

// Asks for a title of at least four characters into g_titleBuffer.
// Returns false when the input ended before one was typed.
bool PromptForTitle();

// " * < > ? become '_', / : \ | become '-', control bytes a space, in place.
void SanitizeFileName(char* text);

// Keeps letters, digits, '-', '(' and ')'; '&' becomes '-'; drops the rest,
// then cuts to 32 characters.
void SanitizeXboxTitle(char* text);
