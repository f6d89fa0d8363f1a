// What the session prints about the game-table lookup after the TOC listing.
#pragma once

#include <cstdint>

// The match text: the base title (with its region suffix) and the console.
void PrintGameMatch(const char* baseTitle, uint8_t console);

// The note for a disc with a data track that is not in the table (printed
// only when no title was given).
void PrintNoMatchNote();
