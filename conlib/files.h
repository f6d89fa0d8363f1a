// Whole-file helpers. Each reports its own failure with show_error; callers
// only test the result. Sizes and offsets are 32-bit.
#pragma once

#include <cstdint>

struct MappedFile {
    void* view;
    uint32_t size;
    void* mapping;
    void* file;
};

uint32_t map_file(const char* path, bool read_only, MappedFile* mf);
void unmap_file(MappedFile* mf);
int write_new_file(const char* path, const void* data, uint32_t length);

// The source of a ranged copy, open for reading. Copies go through one
// buffer of COPY_PIECE bytes, so memory stays the same for any size.
struct SourceFile {
    void* file;
    uint32_t size;
    const char* path;  // as given to open_source, for messages
};
constexpr uint32_t COPY_PIECE = 1u << 20;
// Opens `path` (below 4 GB, as map_file takes it) and reports failures as
// map_file does; true when open.
bool open_source(const char* path, SourceFile* src);
void close_source(SourceFile* src);
// `count` bytes of the source from `offset` into a new file, on the device
// when this returns as write_new_file's bytes are; the bytes written in
// last_written. 1 when done, 0 when reported (what was written stays, as
// with write_new_file).
int copy_to_new_file(const char* path, SourceFile* src, uint32_t offset, uint32_t count);
// The same into `path` at `target_offset`, which update_file_at's rules
// govern.
int copy_into_file_at(const char* path, uint32_t target_offset, SourceFile* src, uint32_t offset,
                      uint32_t count);
int update_file_at(const char* path, uint32_t offset, const void* data, uint32_t length);

// The replacing write of sys_file_replace; 1 when done, reported otherwise.
int replace_file(const char* path, const void* data, uint32_t length);

constexpr const char* CON_RT_RCDATA = "RCDATA";
int resource_to_file(const char* module, const char* path, const char* name, const char* type);
// The bytes of the program's own resource; 0 when there are none (not
// reported, the error pending).
int resource_data(const char* name, const char* type, const void** data, uint32_t* size);

// Finding files by wildcard (folder part plus '*' and '?').
struct FindEntry {
    char name[260];
    uint32_t size_low;
    uint32_t size_high;
    bool is_dir;
};
void* find_first(const char* pattern, FindEntry* entry);  // null on failure, error pending
bool find_next(void* search, FindEntry* entry);
void find_close(void* search);

// Streaming writes of a track file: created (replacing an existing file)
// for reading and writing, shared for reading, with the sequential-scan
// hint. Null, with the error pending, when it can't be created.
void* file_create_sequential(const char* path);
// Writes all of data or fails with the error pending; the count lands in
// last_written.
bool file_write(void* file, const void* data, uint32_t length);
void file_close(void* file);

// True when `path` is a file holding exactly `data`; says nothing, leaves
// the pending error as it was.
bool file_holds(const char* path, const void* data, uint32_t length);

// True when both paths name the same existing file (links included).
bool file_same(const char* a, const char* b);

// Plain file and directory operations; false with the error pending on failure.
bool file_delete(const char* path);
bool file_copy(const char* from, const char* to);  // replaces `to`
bool dir_create(const char* path);
bool dir_enter(const char* path);

// Room for a full path of either system.
constexpr uint32_t CON_PATH_MAX = 4096;
// The current folder's full path into buffer; false when it doesn't fit.
bool dir_current(char* buffer, uint32_t size);
// True when the current folder is a folder inside `parent` (a full path),
// judged by the folders themselves, links followed: neither `parent` nor a
// folder above it. Leaves the pending error as it was.
bool dir_is_child_of(const char* parent);

// Runtime-loaded libraries. A bare name goes to the system's search, which
// on Linux never includes the current folder.
// The folder of the packed libraries (sys_lib_folder) into `out`; 0 when it
// can't be used (reported).
int lib_folder(char* out, uint32_t cap);
void* lib_load(const char* name);
void* lib_symbol(void* lib, const char* symbol);
void lib_free(void* lib);
