// Console output, error reporting and the four keyboard prompts.
#pragma once

#include <cstdint>

#include "conlib/format.h"

constexpr uint16_t CON_BRIGHT_RED = 0x0C;
constexpr uint16_t CON_BRIGHT_YELLOW = 0x0E;

void con_write(const char* text, uint32_t length);
// con_write of a whole NUL-terminated text.
void con_write_text(const char* text);
uint32_t con_print(const char* format, ...) CON_PRINTF_LIKE(1, 2);
// con_print to the standard error, for what must stay out of an output
// that is redirected into a batch file.
uint32_t con_print_stderr(const char* format, ...) CON_PRINTF_LIKE(1, 2);
void con_write_color(const char* text, uint32_t length, uint16_t attribute);
void con_clear();

// A tool's number argument, read as parse_number reads it. Anything else
// (trailing text, more than 32 bits) is refused, never cut to its leading
// digits or low bits, which would name some other place or size:
// "Problem understanding NAME TEXT<why>." and false.
bool con_number_argument(const char* text, const char* name, uint32_t* value);

// Reporters: return the system error code pending at entry (0 if none) and
// leave it cleared.
uint32_t show_error(const char* format, ...) CON_PRINTF_LIKE(1, 2);
uint32_t error_box(const char* format, ...) CON_PRINTF_LIKE(1, 2);
uint32_t format_system_error(char* buffer, uint32_t size, const char* format, ...)
    CON_PRINTF_LIKE(3, 4);

// A topmost Yes/No question box owned by the foreground window (on a
// terminal: the question on the terminal itself; No without one).
bool con_ask_box(const char* text, const char* caption);
// True while a question box waits for its answer (on any thread).
bool con_ask_box_open();

// The pending system error code (GetLastError on Windows; recorded by the
// backend on every failed call elsewhere).
uint32_t con_last_error();
void con_set_last_error(uint32_t code);
// The system's own text for `code` as the system words it (line end included
// where it has one); returns its length, 0 when the system has no text.
uint32_t con_error_text(uint32_t code, char* out, uint32_t cap);

// Prompts. When the input can no longer be answered (end of a pipe, closed
// stdin) each returns at once and con_input_ended() is true until a read
// succeeds again:
//   con_read_number             -> -1 (no drive, no valid choice)
//   con_ask_abort_retry_ignore  -> 'a' (abort: the run ends)
//   con_ask_yes_no              -> 0 (no: nothing gets deleted)
//   con_wait_key                -> returns
int32_t con_read_number(uint8_t max_digits, bool allow_negative);
char con_ask_abort_retry_ignore();
int con_ask_yes_no(const char* text, uint32_t length);
void con_wait_key(uint32_t timeout_ms);
bool con_input_ended();
// Ends the input for good, from any thread (a stop asked for by a signal):
// the prompts waiting now and later take their end-of-input answers.
void con_end_input();

// Reads one line typed in the console's own line mode (at most cap - 1
// bytes, line end dropped); returns its length, 0 for an empty line or the
// end of input.
uint32_t con_read_line(char* buffer, uint32_t cap);

// Discards keys typed ahead (a terminal's queue; a pipe's bytes are kept).
void con_flush_input();

// Screen helpers the programs use beyond the operations above. All of them
// do nothing (and the queries fail) when the output is not a console.
struct ConMark {
    int16_t x, y;
    uint16_t attribute;
    bool valid;
};
bool con_mark_cursor(ConMark* mark);
// Writes `cells` spaces from the mark in its attribute and puts the cursor
// back there.
void con_blank_from_mark(const ConMark* mark, uint32_t cells);
bool con_get_attribute(uint16_t* attribute);
// Gives `cells` cells from (x, y) the attribute. `text` is what those cells
// show (padded with spaces): a terminal can only colour what it rewrites.
void con_paint(int16_t x, int16_t y, uint32_t cells, uint16_t attribute, const char* text);
void con_set_title(const char* title);
bool con_cursor_visible(bool visible, bool* was_visible);  // false when the state can't be read
bool con_screen_width(uint32_t* width);                    // false when out is no console
