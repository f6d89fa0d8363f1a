// The internal interface between conlib's portable code and its two OS
// backends (win32/, posix/). Only the backends include OS headers; nothing
// outside conlib includes this file.
#pragma once

#include <cstdint>

#include "startup.h"

// --- pending error code and its text ------------------------------------
uint32_t sys_last_error();
void sys_set_last_error(uint32_t code);
// Makes the pending code the system's own for "not enough memory".
void sys_set_out_of_memory();
// The system's text for `code`, its own line breaks removed; returns length.
uint32_t sys_error_text(uint32_t code, char* out, uint32_t cap);
// The system's text for `code` exactly as the system words it (line end
// included where it has one); 0 when it has no text for the code.
uint32_t sys_error_message(uint32_t code, char* out, uint32_t cap);
// Re-flows `text` to lines of at most `width` characters.
uint32_t sys_reflow(const char* text, uint32_t width, char* out, uint32_t cap);

// --- console output ---------------------------------------------------
ConHandle sys_std_output();  // null when there is none
ConHandle sys_std_input();
ConHandle sys_std_error();  // null when there is none
bool sys_write(ConHandle h, const void* data, uint32_t length, uint32_t* written);
// Writes text in `attribute`, leaving the cells after it in the old colour.
// Returns false (and writes nothing) when `h` is not a console.
bool sys_write_color(ConHandle h, const char* text, uint32_t length, uint16_t attribute,
                     uint32_t* written);
void sys_clear(ConHandle out, ConHandle in);
void sys_home_cursor(ConHandle out);
void sys_set_title(const char* title);
bool sys_cursor_visible(ConHandle out, bool visible, bool* was_visible);
bool sys_screen_width(ConHandle out, uint32_t* width);

// The pause prompt: shown in a colour at a remembered place, erased later.
struct SysPromptMark {
    int16_t x, y;
    uint16_t attribute;
    bool valid;
};
void sys_prompt_show(ConHandle out, const char* text, uint32_t length, uint16_t attribute,
                     SysPromptMark* mark, uint32_t* written);
void sys_prompt_erase(ConHandle out, const SysPromptMark* mark, uint32_t cells);
// Remembers the cursor position and attribute (false when out is no console).
bool sys_cursor_mark(ConHandle out, SysPromptMark* mark);
bool sys_get_attribute(ConHandle out, uint16_t* attribute);
void sys_paint(ConHandle out, int16_t x, int16_t y, uint32_t cells, uint16_t attribute,
               const char* text);

// --- console input ----------------------------------------------------
struct SysInputSave {
    bool valid;
    uint32_t mode;
    alignas(8) unsigned char raw[128];
};
// mode 1: no line editing, no echo, Ctrl+C stays a signal; mode 0: raw (on
// POSIX systems Ctrl+C stays a signal there too).
void sys_input_begin(ConHandle in, uint32_t mode, SysInputSave* save);
void sys_input_end(ConHandle in, SysInputSave* save);
void sys_flush_input(ConHandle in);
// Blocks for one read of at most max_chars (a pipe yields one byte per key)
// and returns its first character in *first. False at end of input.
bool sys_read_key(ConHandle in, uint32_t max_chars, char* first);
// Reads one line in line-editing mode; stops after the line feed (a pipe is
// never read past it). *got counts the bytes stored, line end included. False
// at end of input with nothing read.
bool sys_read_line(ConHandle in, char* buffer, uint32_t cap, uint32_t* got);
// 1: input is waiting, 0: time-out, -1: error. timeout_ms 0 = no limit.
int sys_wait_input(ConHandle in, uint32_t timeout_ms);
// From any thread: every input wait from now on (and one blocked now, where
// the system lets it be woken) ends as at the end of input.
void sys_end_input();

// --- process and system -------------------------------------------------
void sys_set_error_mode(uint32_t mode);
void sys_raise_priority();
void sys_sleep(uint32_t ms);
uint32_t sys_tick_count();
void sys_beep(uint32_t frequency, uint32_t duration_ms);
const char* sys_command_line(int argc, char** argv);
void* sys_process_heap();

struct SysOsVersion {
    uint32_t platform;  // 1: 9x family, 2: NT family
    uint32_t major;
    bool have_extended;
    uint32_t product_type;  // 3: server
    uint32_t sp_major;
};
bool sys_os_version(SysOsVersion* v);

void* sys_foreground_window();
void sys_center_window(void* window);
void sys_bring_to_front(void* window);
void sys_topmost_off(void* window);
void sys_peek_desktop_messages();

void* sys_event_create();
void sys_event_set(void* event);
void sys_event_reset(void* event);
bool sys_event_wait(void* event, uint32_t timeout_ms);
void sys_event_close(void* event);
void* sys_event_native(void* event);
bool sys_set_ctrl_handler(ConCtrlHandler handler);

enum { SYS_MB_ERROR = 0, SYS_MB_YESNO_TOPMOST = 1 };
// Returns 1 for Yes (SYS_MB_YESNO_TOPMOST), 0 otherwise.
int sys_message_box(const char* text, const char* caption, int kind);

// --- files ------------------------------------------------------------
enum SysOpen {
    SYS_OPEN_READ = 0,     // existing file, read only
    SYS_OPEN_RW_EXISTING,  // existing file, read and write
    SYS_OPEN_RW_ALWAYS,    // create when missing, never truncate
    SYS_CREATE_ALWAYS      // create, replacing an existing file
};
enum {
    SYS_F_SHARE_READ = 1,
    SYS_F_SHARE_WRITE = 2,
    SYS_F_WRITE_THROUGH = 4,
    SYS_F_NO_BUFFERING = 8,
    SYS_F_SEQUENTIAL = 16,
    // Opening never waits (a pipe without a writer); reads still do.
    SYS_F_NO_WAIT = 32
};
void* sys_file_open(const char* path, SysOpen how, uint32_t flags);
bool sys_file_read(void* file, void* data, uint32_t length, uint32_t* got);
bool sys_file_write(void* file, const void* data, uint32_t length, uint32_t* written);
bool sys_file_seek(void* file, int32_t offset);       // from the start
bool sys_file_seek_far(void* file, uint64_t offset);  // from the start, any offset
// Everything written so far on the device (the file's data and what reading
// it back needs).
bool sys_file_sync(void* file);
bool sys_file_size(void* file, uint64_t* size);
// True when the open `file` is a file on a disk, not a pipe or a device.
bool sys_file_regular(void* file);
void sys_file_close(void* file);

void* sys_map_create(void* file, bool read_only, uint64_t size);
void* sys_map_view(void* mapping, bool read_only, uint64_t size);
void sys_map_unview(void* view, uint64_t size);
void sys_map_close(void* mapping);

struct FindEntry;
void* sys_find_first(const char* pattern, FindEntry* entry);
bool sys_find_next(void* search, FindEntry* entry);
void sys_find_close(void* search);

bool sys_file_same(const char* a, const char* b);
// What `path` names, links followed, found without opening it for reading:
// 0 nothing (error pending), 1 a regular file, 2 a folder, 3 anything else.
int sys_file_kind(const char* path);
// After a failed sys_find_first with `code`: true when the pattern's folder
// was searched and no name in it matched.
bool sys_find_matched_none(const char* pattern, uint32_t code);
bool sys_file_delete(const char* path);
bool sys_file_copy(const char* from, const char* to);
bool sys_dir_create(const char* path);
bool sys_dir_enter(const char* path);
bool sys_dir_current(char* buffer, uint32_t size);  // false when it doesn't fit

// Writes `data` to a new file beside `path`, then puts it in `path`'s place
// in one step: a reader never meets a half-written file, and a link there is
// replaced, never written through.
bool sys_file_replace(const char* path, const void* data, uint32_t length);
// A new empty file beside `path`, its name `path` and a dot and eight
// hexadecimal digits that no file had, into `temp`; false with the error
// pending.
bool sys_file_create_beside(const char* path, char* temp, uint32_t cap);
// Puts the file `from` in `to`'s place in one step: what was at `to` (a
// file, a link) is replaced, never written through.
bool sys_file_move_over(const char* from, const char* to);

// The folder the packed libraries go into and are loaded from, ending in a
// separator: on Windows the current folder; elsewhere the user's own cache
// folder for the program, made when missing. The path is in `out` even when
// the folder can't be used (false, error pending).
bool sys_lib_folder(char* out, uint32_t cap);
void* sys_lib_load(const char* name);
void* sys_lib_symbol(void* lib, const char* symbol);
void sys_lib_free(void* lib);

// --- resources ----------------------------------------------------------
bool sys_module(const char* name, void** module);
enum { SYS_RES_OK = 0, SYS_RES_NOT_FOUND, SYS_RES_NOT_LOADED };
int sys_resource(void* module, const char* name, const char* type, const void** data,
                 uint32_t* size);
