// Whole-file helpers. They print nothing: each one that can fail fills a
// FileError with what failed, and the program words the message. Sizes and
// offsets are 32-bit.
#pragma once

#include <cstdint>

// Room for a full path of either system.
constexpr uint32_t CON_PATH_MAX = 4096;

// The step of a helper that failed.
enum class FileStep : uint8_t {
    None,
    Open,            // opening the file to read it (map_file, open_source)
    TooLarge,        // 4 GB or more: 32-bit sizes can't hold it
    MapCreate,       // the mapping of an open file
    MapView,         // the view of that mapping
    Create,          // creating the new file (replacing one of its name)
    OpenUpdate,      // opening the target of an update
    OffsetTooFar,    // an update at 2 GB or more, refused before opening
    Read,            // reading the source of a copy (also a short read)
    Write,           // writing, seeking or syncing the target (also a short write)
    NoModule,        // the module of a resource
    NoResource,      // the resource isn't there
    ResourceLoad,    // it is there but can't be loaded
    ResourceEmpty,   // it holds no bytes
    LibFolderUnfit,  // the folder of the packed libraries can't be used
};

// What failed: the system's error code taken from the pending one (which is
// left cleared), 0 when the helper refused by itself or a transfer came up
// short; and the file (or folder) it failed on, empty for resource steps.
struct FileError {
    uint32_t code;
    FileStep step;
    uint32_t offset;  // OffsetTooFar: the offset refused
    char path[CON_PATH_MAX];
};

// Shows the suite's line for a failed helper, then the system's text for its
// code (as show_error does). The helpers never print: a program calls this
// where it decides the user should see the failure.
void show_file_error(const FileError& e);

struct MappedFile {
    void* view;
    uint32_t size;
    void* mapping;
    void* file;
};

uint32_t map_file(const char* path, bool read_only, MappedFile* mf, FileError* err);
void unmap_file(MappedFile* mf);
int write_new_file(const char* path, const void* data, uint32_t length, FileError* err);

// The source of a ranged copy, open for reading. A copy goes through one
// buffer of COPY_PIECE bytes it allocates, so memory stays the same for any
// size; when there is no memory for it the copy fails at Read (the system's
// "not enough memory" code).
struct SourceFile {
    void* file;
    uint32_t size;
    const char* path;  // as given to open_source, for the errors of a copy
};
constexpr uint32_t COPY_PIECE = 1u << 20;
// Opens `path` (below 4 GB, as map_file takes it) and fails as map_file's
// opening does; a pipe or a device fails too (Open, code 0), at once, never
// waiting for a writer. True when open.
bool open_source(const char* path, SourceFile* src, FileError* err);
void close_source(SourceFile* src);
// `count` bytes of the source from `offset` into a new file, on the device
// when this returns as write_new_file's bytes are; the bytes written in
// last_written. 1 when done, 0 on failure (what was written stays, as with
// write_new_file).
int copy_to_new_file(const char* path, SourceFile* src, uint32_t offset, uint32_t count,
                     FileError* err);
// The same into `path` at `target_offset`, which update_file_at's rules
// govern.
int copy_into_file_at(const char* path, uint32_t target_offset, SourceFile* src, uint32_t offset,
                      uint32_t count, FileError* err);
int update_file_at(const char* path, uint32_t offset, const void* data, uint32_t length,
                   FileError* err);

// The replacing write of sys_file_replace; 1 when done, 0 on failure (Create).
int replace_file(const char* path, const void* data, uint32_t length, FileError* err);

// For a file written under another name and put in `path`'s place only when
// whole: a new empty file beside `path` (same folder), named `path`, a dot
// and eight hexadecimal digits that no file had; its name in `temp`. False
// with the error pending.
bool file_create_beside(const char* path, char* temp, uint32_t cap);
// Puts `from` in `to`'s place in one step (rename, MoveFileEx replacing):
// a file or link at `to` is replaced, never written through. False with the
// error pending.
bool file_move_over(const char* from, const char* to);

constexpr const char* CON_RT_RCDATA = "RCDATA";
int resource_to_file(const char* module, const char* path, const char* name, const char* type,
                     FileError* err);
// The bytes of the program's own resource; 0 when there are none (the code
// pending).
int resource_data(const char* name, const char* type, const void** data, uint32_t* size);

// Finding files by wildcard (folder part plus '*' and '?').
struct FindEntry {
    char name[260];
    uint32_t size_low;
    uint32_t size_high;
    bool is_dir;
};
void* find_first(const char* pattern, FindEntry* entry);  // null on failure, error pending
// After find_first returned null, the error still pending: true when the
// pattern's folder was searched and nothing matched, false when the folder
// can't be searched (missing, refused). Leaves the pending error as it was.
bool find_matched_none(const char* pattern);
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

// What a path names, links followed, found without opening it: reading a
// pipe would wait for a writer. Leaves the pending error as it was.
enum class FileKind : uint8_t {
    Missing,  // nothing there, or it can't be looked at
    Regular,
    Folder,
    Other,  // a pipe, a device, a socket
};
FileKind file_kind(const char* path);

// Plain file and directory operations; false with the error pending on failure.
bool file_delete(const char* path);
bool file_copy(const char* from, const char* to);  // replaces `to`
bool dir_create(const char* path);
bool dir_enter(const char* path);

// The current folder's full path into buffer; false when it doesn't fit.
bool dir_current(char* buffer, uint32_t size);
// True when the current folder is a folder inside `parent` (a full path),
// judged by the folders themselves, links followed: neither `parent` nor a
// folder above it. Leaves the pending error as it was.
bool dir_is_child_of(const char* parent);

// Runtime-loaded libraries. A bare name goes to the system's search, which
// on Linux never includes the current folder.
// The folder of the packed libraries (sys_lib_folder) into `out`; 0 when it
// can't be used (LibFolderUnfit, the folder in the error's path).
int lib_folder(char* out, uint32_t cap, FileError* err);
void* lib_load(const char* name);
void* lib_symbol(void* lib, const char* symbol);
void lib_free(void* lib);
