/*
 * Wraps the sys_ calls for files, mappings, resources, searches and libraries so that failures
 * come back as data rather than printed text. Helpers that take a FileError send their failures
 * through fail, which moves the pending system code into that record with the step and path;
 * show_file_error turns the record into a message later. The pending code is shared state, so
 * cleanup must not overwrite it before it is recorded. Transfers leave their byte count in
 * g_con.last_written. A source from open_source can feed several copies until close_source, and a
 * mapping from map_file lasts until unmap_file.
 */
#include "conlib/files.h"

#include <cstring>
#include <memory>
#include <new>

#include "conlib/console.h"
#include "conlib/startup.h"
#include "conlib/sys.h"
#include "conlib/text.h"

namespace {

// The largest size a 32-bit field can hold. A file of exactly 4 GB, 0x100000000 bytes, would
// otherwise be recorded as 0 bytes.
constexpr uint64_t kMaxMappable = 0xFFFFFFFFull;
// The largest offset that stays positive in the int32_t cast of open_for_update; 0x80000000 would
// turn into a backward move.
constexpr uint32_t kMaxSeek = 0x7FFFFFFFu;

// A zeroed record makes unmap_file do nothing, so callers may unmap after a failed map_file, or
// unmap twice.
void zero_record(MappedFile* mf) {
    mf->view = nullptr;
    mf->size = 0;
    mf->mapping = nullptr;
    mf->file = nullptr;
}

// Records the failure of `step` on `path` with the pending code, which
// goes with it; 0, the helpers' result for a failure.
int fail(FileError* err, FileStep step, const char* path) {
    err->code = sys_last_error();
    sys_set_last_error(0);
    err->step = step;
    err->offset = 0;
    uint32_t n = 0;
    // A null path leaves the field empty, and a path longer than 4095 characters is cut so that
    // the terminator fits.
    while (path && path[n] && n + 1 < sizeof err->path) {
        err->path[n] = path[n];
        ++n;
    }
    err->path[n] = 0;
    return 0;
}

// Writes all of data; a short write counts as a failure.
int write_and_close(void* file, const char* path, const void* data, uint32_t length,
                    FileError* err) {
    uint32_t written = 0;
    bool ok = sys_file_write(file, data, length, &written);
    g_con.last_written = written;
    if (!ok || written != length) {
        // Recorded before the close, since closing could replace the pending code.
        fail(err, FileStep::Write, path);
        sys_file_close(file);
        return 0;
    }
    sys_file_close(file);
    return 1;
}

}  // namespace

// Opens, measures, maps and views in that order; a failing step releases what the earlier ones
// acquired and leaves mf zeroed. On success mf owns all three resources until unmap_file, and the
// mapped size is returned.
uint32_t map_file(const char* path, bool read_only, MappedFile* mf, FileError* err) {
    void* file = sys_file_open(path, read_only ? SYS_OPEN_READ : SYS_OPEN_RW_EXISTING,
                               SYS_F_SHARE_READ | SYS_F_SHARE_WRITE | SYS_F_NO_BUFFERING);
    if (!file) {
        zero_record(mf);
        return fail(err, FileStep::Open, path);
    }
    mf->file = file;
    uint64_t size = 0;
    if (sys_file_size(file, &size) && size > kMaxMappable) {
        // 32-bit sizes would silently cut the file; refuse instead.
        sys_file_close(file);
        zero_record(mf);
        sys_set_last_error(0);
        return fail(err, FileStep::TooLarge, path);
    }
    void* mapping = sys_map_create(file, read_only, size);
    if (!mapping) {
        zero_record(mf);
        // The code is held across the close and put back, because fail reads the pending one.
        uint32_t code = sys_last_error();
        sys_file_close(file);
        sys_set_last_error(code);
        return fail(err, FileStep::MapCreate, path);
    }
    mf->mapping = mapping;
    void* view = sys_map_view(mapping, read_only, size);
    if (!view) {
        uint32_t code = sys_last_error();
        sys_map_close(mapping);
        sys_file_close(file);
        sys_set_last_error(code);
        zero_record(mf);
        return fail(err, FileStep::MapView, path);
    }
    mf->view = view;
    mf->size = static_cast<uint32_t>(size);
    return mf->size;
}

void unmap_file(MappedFile* mf) {
    // Released in the reverse order of map_file. The size is passed along with the view, so the
    // record is zeroed only at the end.
    if (mf->view) sys_map_unview(mf->view, mf->size);
    if (mf->mapping) sys_map_close(mf->mapping);
    if (mf->file) sys_file_close(mf->file);
    zero_record(mf);
}

int write_new_file(const char* path, const void* data, uint32_t length, FileError* err) {
    // An existing file loses its old content at this point, even if the write that follows fails.
    void* file = sys_file_open(path, SYS_CREATE_ALWAYS, SYS_F_WRITE_THROUGH);
    if (!file) return fail(err, FileStep::Create, path);
    return write_and_close(file, path, data, length, err);
}

namespace {

// Opens the target of update_file_at at `offset`; null when refused or
// failed. `flags` adds to the sharing.
void* open_for_update(const char* path, uint32_t offset, uint32_t flags, FileError* err) {
    if (offset > kMaxSeek) {
        // The signed 32-bit move can't reach it; writing elsewhere would
        // corrupt the target, so nothing is opened or written.
        sys_set_last_error(0);
        fail(err, FileStep::OffsetTooFar, path);
        // Set after fail, which resets the offset to 0.
        err->offset = offset;
        return nullptr;
    }
    void* file =
        sys_file_open(path, SYS_OPEN_RW_ALWAYS, SYS_F_SHARE_READ | SYS_F_SHARE_WRITE | flags);
    if (!file) {
        fail(err, FileStep::OpenUpdate, path);
        return nullptr;
    }
    // A newly opened file already stands at 0, so only other offsets need the move.
    if (offset != 0 && !sys_file_seek(file, static_cast<int32_t>(offset))) {
        fail(err, FileStep::Write, path);
        sys_file_close(file);
        return nullptr;
    }
    return file;
}

// Streams the range into `file`, then waits until it is on the device (as
// the write-through of the whole-buffer writes promises, but once instead of
// at every piece), and closes it; 1 when every byte landed. The piece is the
// call's own; without memory for it nothing can be read, which fails as a read.
int copy_and_close(void* file, const char* path, SourceFile* src, uint32_t offset, uint32_t count,
                   FileError* err) {
    uint32_t total = 0;
    int ok = 1;
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[COPY_PIECE]);
    if (!piece) {
        // Gives fail a code to collect, as the nothrow allocation itself only returns null. From
        // here on failures set ok instead of returning, so that the target is closed on every
        // path.
        sys_set_out_of_memory();
        ok = fail(err, FileStep::Read, src->path);
    }
    // The source offset may be anywhere in the 32-bit range, beyond what the signed move used for
    // targets can reach.
    if (ok && !sys_file_seek_far(src->file, offset)) ok = fail(err, FileStep::Read, src->path);
    while (ok && total < count) {
        // The last piece is whatever remains: 2,500,000 bytes go as 1,048,576, again 1,048,576,
        // then 402,848. A count of 0 skips the loop and leaves a new target empty.
        uint32_t want = count - total < COPY_PIECE ? count - total : COPY_PIECE;
        uint32_t got = 0;
        bool read = sys_file_read(src->file, piece.get(), want, &got);
        if (!read || got != want) {
            // A source that shrank under us ends short: that is a failure too.
            if (read) sys_set_last_error(0);
            ok = fail(err, FileStep::Read, src->path);
            break;
        }
        uint32_t written = 0;
        bool wrote = sys_file_write(file, piece.get(), want, &written);
        if (!wrote || written != want) {
            // The part of the piece that did land is counted, so last_written is exact after a
            // failure too.
            total += written;
            if (wrote) sys_set_last_error(0);
            ok = fail(err, FileStep::Write, path);
            break;
        }
        total += want;
    }
    g_con.last_written = total;
    // A failed sync makes the copy fail although last_written already shows the full count.
    if (ok && !sys_file_sync(file)) ok = fail(err, FileStep::Write, path);
    sys_file_close(file);
    return ok;
}

}  // namespace

// Writes only the bytes from offset to offset + length, and releases the file whether or not the
// write succeeds.
int update_file_at(const char* path, uint32_t offset, const void* data, uint32_t length,
                   FileError* err) {
    void* file = open_for_update(path, offset, SYS_F_WRITE_THROUGH, err);
    if (!file) return 0;
    return write_and_close(file, path, data, length, err);
}

bool open_source(const char* path, SourceFile* src, FileError* err) {
    // Cleared before anything can fail, so close_source is harmless after a failed open. The path
    // is kept as a pointer, not copied: the caller's string must outlive the source, since
    // copy_and_close reads it for its errors.
    src->file = nullptr;
    src->size = 0;
    src->path = path;
    void* file =
        sys_file_open(path, SYS_OPEN_READ,
                      SYS_F_SHARE_READ | SYS_F_SHARE_WRITE | SYS_F_SEQUENTIAL | SYS_F_NO_WAIT);
    if (!file) return fail(err, FileStep::Open, path);
    if (!sys_file_regular(file)) {
        // A pipe's reads wait for its writer, a device's may never end.
        sys_file_close(file);
        sys_set_last_error(0);
        return fail(err, FileStep::Open, path);
    }
    uint64_t size = 0;
    if (!sys_file_size(file, &size)) {
        uint32_t code = sys_last_error();
        sys_file_close(file);
        sys_set_last_error(code);
        return fail(err, FileStep::Open, path);
    }
    if (size > kMaxMappable) {
        // 32-bit sizes would silently cut the file; refuse instead.
        sys_file_close(file);
        sys_set_last_error(0);
        return fail(err, FileStep::TooLarge, path);
    }
    src->file = file;
    src->size = static_cast<uint32_t>(size);
    return true;
}

void close_source(SourceFile* src) {
    if (src->file) sys_file_close(src->file);
    src->file = nullptr;
    src->size = 0;
}

// The source is left open for its owner to close. Each copy seeks to its own offset first, so
// ranges may be taken in any order.
int copy_to_new_file(const char* path, SourceFile* src, uint32_t offset, uint32_t count,
                     FileError* err) {
    void* file = sys_file_open(path, SYS_CREATE_ALWAYS, 0);
    if (!file) return fail(err, FileStep::Create, path);
    return copy_and_close(file, path, src, offset, count, err);
}

// Only target_offset is held to kMaxSeek; the source offset may be larger.
int copy_into_file_at(const char* path, uint32_t target_offset, SourceFile* src, uint32_t offset,
                      uint32_t count, FileError* err) {
    void* file = open_for_update(path, target_offset, 0, err);
    if (!file) return 0;
    return copy_and_close(file, path, src, offset, count, err);
}

int replace_file(const char* path, const void* data, uint32_t length, FileError* err) {
    if (!sys_file_replace(path, data, length)) return fail(err, FileStep::Create, path);
    return 1;
}

bool file_create_beside(const char* path, char* temp, uint32_t cap) {
    return sys_file_create_beside(path, temp, cap);
}
bool file_move_over(const char* from, const char* to) { return sys_file_move_over(from, to); }

namespace {

// Looks up the module, then the resource, and gives each way of failing its own step. An empty
// resource is a failure as well, even though data and size have been filled by then.
int find_resource(const char* module, const char* name, const char* type, const void** data,
                  uint32_t* size, FileError* err) {
    void* mod = nullptr;
    if (!sys_module(module, &mod)) return fail(err, FileStep::NoModule, nullptr);
    int r = sys_resource(mod, name, type, data, size);
    if (r == SYS_RES_NOT_FOUND) return fail(err, FileStep::NoResource, nullptr);
    if (r == SYS_RES_NOT_LOADED) return fail(err, FileStep::ResourceLoad, nullptr);
    if (*size == 0) return fail(err, FileStep::ResourceEmpty, nullptr);
    return 1;
}

}  // namespace

// The same lookup as find_resource on the null module, for callers that need only yes or no: no
// FileError is filled and every failure is 0.
int resource_data(const char* name, const char* type, const void** data, uint32_t* size) {
    void* mod = nullptr;
    if (!sys_module(nullptr, &mod)) return 0;
    return sys_resource(mod, name, type, data, size) == SYS_RES_OK && *size != 0;
}

int resource_to_file(const char* module, const char* path, const char* name, const char* type,
                     FileError* err) {
    const void* data = nullptr;
    uint32_t size = 0;
    // Looked up before the target is created, so a missing or empty resource leaves an existing
    // file at path untouched.
    if (!find_resource(module, name, type, &data, &size, err)) return 0;
    return write_new_file(path, data, size, err);
}

void* find_first(const char* pattern, FindEntry* entry) { return sys_find_first(pattern, entry); }
bool find_next(void* search, FindEntry* entry) { return sys_find_next(search, entry); }
bool find_matched_none(const char* pattern) {
    // The code left by find_first is the evidence the answer depends on, so it must be read before
    // any other call can change it.
    uint32_t code = sys_last_error();
    bool none = sys_find_matched_none(pattern, code);
    sys_set_last_error(code);
    return none;
}
void find_close(void* search) {
    if (search) sys_find_close(search);
}

void* file_create_sequential(const char* path) {
    return sys_file_open(path, SYS_CREATE_ALWAYS, SYS_F_SHARE_READ | SYS_F_SEQUENTIAL);
}

bool file_write(void* file, const void* data, uint32_t length) {
    uint32_t written = 0;
    bool ok = sys_file_write(file, data, length, &written);
    g_con.last_written = written;
    // A short write the system calls successful has no code of its own; clearing the pending one
    // keeps an older error from being blamed. Unlike write_and_close, the file stays open in
    // either case.
    if (ok && written != length) {
        sys_set_last_error(0);
        return false;
    }
    return ok;
}

void file_close(void* file) {
    if (file) sys_file_close(file);
}

bool file_holds(const char* path, const void* data, uint32_t length) {
    uint32_t code = sys_last_error();
    bool same = false;
    void* file = sys_file_open(path, SYS_OPEN_READ, SYS_F_SHARE_READ);
    uint64_t size = 0;
    // The size is compared first, so a file of another length is never read. With equal sizes,
    // 40,000 bytes are read as 16,384, 16,384 and 7,232; with length 0 an empty file matches
    // without a read.
    if (file && sys_file_size(file, &size) && size == length) {
        // Compared a block at a time: one byte more than expected is found
        // by the size, one byte different by the blocks.
        const uint8_t* want = static_cast<const uint8_t*>(data);
        uint8_t block[16384];
        uint32_t at = 0;
        same = true;
        while (same && at < length) {
            uint32_t step = length - at < sizeof block ? length - at : sizeof block;
            uint32_t got = 0;
            // The order matters: the block is compared only once it is completely filled, and a
            // failed or short read counts as a difference.
            same = sys_file_read(file, block, step, &got) && got == step &&
                   std::memcmp(block, want + at, step) == 0;
            at += step;
        }
    }
    if (file) sys_file_close(file);
    // Restored last, after the close, so none of the calls above shows in the pending code.
    sys_set_last_error(code);
    return same;
}

bool file_same(const char* a, const char* b) {
    uint32_t code = sys_last_error();
    bool same = sys_file_same(a, b);
    sys_set_last_error(code);  // a missing file is no error here
    return same;
}
FileKind file_kind(const char* path) {
    uint32_t code = sys_last_error();
    int kind = sys_file_kind(path);
    sys_set_last_error(code);
    // Any number without a case here, not just one for an absent path, is taken as Missing.
    switch (kind) {
        case 1:
            return FileKind::Regular;
        case 2:
            return FileKind::Folder;
        case 3:
            return FileKind::Other;
        default:
            return FileKind::Missing;
    }
}

bool file_delete(const char* path) { return sys_file_delete(path); }
bool file_copy(const char* from, const char* to) { return sys_file_copy(from, to); }
bool dir_create(const char* path) { return sys_dir_create(path); }
bool dir_enter(const char* path) { return sys_dir_enter(path); }
bool dir_current(char* buffer, uint32_t size) { return sys_dir_current(buffer, size); }

bool dir_is_child_of(const char* parent) {
    uint32_t code = sys_last_error();
    // Only a direct child passes, because ".." must be parent itself: from /a/b/c the parent /a
    // gives false.
    bool child = !sys_file_same(".", parent) && sys_file_same("..", parent);
    // Windows reads ".." off the path's text, whatever a link led to: the
    // folder is also compared with each folder on the way up.
    char up[CON_PATH_MAX];
    uint32_t n = 0;
    while (parent[n] && n + 1 < sizeof up) {
        up[n] = parent[n];
        ++n;
    }
    up[n] = 0;
    // Cuts one name off the copy of parent per round and compares the result with the current
    // folder. For "/a/b" that is "/a", then "/". A match means the current folder lies above
    // parent, which ends the loop with false.
    while (child) {
        uint32_t i = n;
        while (i > 0 && up[i - 1] != '/' && up[i - 1] != '\\') --i;
        // No separator is left, as in a bare name, so there is no folder further up in the text.
        if (i == 0) break;
        uint32_t keep = i - 1;
        // A root keeps its separator: "/", "C:\".
        if (keep == 0 || (keep == 2 && up[1] == ':')) keep = i;
        // Nothing was shortened, so the root has been reached; without this stop "/" would be
        // compared forever.
        if (keep >= n) break;
        up[keep] = 0;
        n = keep;
        if (sys_file_same(".", up)) child = false;
    }
    sys_set_last_error(code);
    return child;
}

int lib_folder(char* out, uint32_t cap, FileError* err) {
    if (sys_lib_folder(out, cap)) return 1;
    // On failure out is still read, as the folder to name in the error.
    return fail(err, FileStep::LibFolderUnfit, out);
}

void* lib_load(const char* name) { return sys_lib_load(name); }
void* lib_symbol(void* lib, const char* symbol) { return sys_lib_symbol(lib, symbol); }
void lib_free(void* lib) {
    if (lib) sys_lib_free(lib);
}

void show_file_error(const FileError& e) {
    // Must come before the messages: fail cleared the pending code, and show_error adds the
    // system's text for it.
    con_set_last_error(e.code);
    switch (e.step) {
        case FileStep::Open:
            show_error("Error: Can't open \"%s\" for mapping", e.path);
            break;
        case FileStep::TooLarge:
            show_error("Error: \"%s\" is 4 GB or larger and can't be mapped", e.path);
            break;
        case FileStep::MapCreate:
            show_error("Error: CreateFileMappingA() failed");
            break;
        case FileStep::MapView:
            show_error("Error: MapViewOfFile() failed");
            break;
        case FileStep::Create:
            show_error("Error: Can't create \"%s\" for writing", e.path);
            break;
        case FileStep::OpenUpdate:
            show_error("Error: Can't open \"%s\" for updating", e.path);
            break;
        case FileStep::OffsetTooFar:
            // The offset is padded to eight hexadecimal digits; the first one refused,
            // 2,147,483,648, shows as 0x80000000.
            show_error(
                "Error: Can't update \"%s\" at offset 0x%.8X: offsets of 2 GB or more are "
                "not supported",
                e.path, e.offset);
            break;
        case FileStep::Read:
            show_error("Error: Read operation on \"%s\" failed", e.path);
            break;
        case FileStep::Write:
            show_error("Error: Write operation on \"%s\" failed", e.path);
            break;
        case FileStep::NoModule:
            show_error("Error: Can't obtain module handle");
            break;
        case FileStep::NoResource:
            show_error("Error: Can't find resource");
            break;
        case FileStep::ResourceLoad:
            show_error("Error: Can't load resource");
            break;
        case FileStep::ResourceEmpty:
            show_error("Error: Can't return resource size");
            break;
        case FileStep::LibFolderUnfit:
            show_error("Error: Can't use the library folder \"%s\"", e.path);
            break;
        // Nothing failed, so no line is shown. With no default label, a compiler that checks enum
        // switches can point out a new step that lacks a message.
        case FileStep::None:
            break;
    }
}
