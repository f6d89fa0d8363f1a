#include "encoders/zip.h"

#include <minizip/unzip.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "conlib/console.h"
#include "conlib/files.h"
#include "conlib/text.h"

#ifdef _WIN32
// minizip's own file access through the Windows file API (iowin32.c); its
// header would bring in <windows.h>.
extern "C" void fill_win32_filefunc64A(zlib_filefunc64_def* functions);
#endif

namespace {

constexpr uint32_t kNameSize = 260;
// One read call takes at most this much, so its int result can't overflow.
constexpr uint32_t kReadStep = 1u << 30;

unzFile open_archive(const char* path) {
    con_set_last_error(0);
    errno = 0;
#ifdef _WIN32
    zlib_filefunc64_def functions;
    fill_win32_filefunc64A(&functions);
    return unzOpen2_64(path, &functions);
#else
    unzFile zip = unzOpen64(path);
    // The C library's reason is the system's: give it to the report.
    if (!zip && errno != 0) con_set_last_error(static_cast<uint32_t>(errno));
    return zip;
#endif
}

// The member's bytes, or false. The reading itself leaves no system error,
// so none is shown with the messages.
bool read_member(unzFile zip, uint8_t* buffer, uint32_t size) {
    uint32_t done = 0;
    while (done < size) {
        uint32_t want = size - done < kReadStep ? size - done : kReadStep;
        int got = unzReadCurrentFile(zip, buffer + done, want);
        if (got <= 0) break;
        done += static_cast<uint32_t>(got);
    }
    // The CRC check runs once everything has been read: a member that
    // inflates to the right size but to the wrong bytes must not be written.
    int closed = unzCloseCurrentFile(zip);
    return done == size && closed == UNZ_OK;
}

void write_member(const char* member, const uint8_t* data, uint32_t size, int* result) {
    con_set_last_error(0);
    void* out = file_create_sequential(member);
    if (!out) {
        show_error("Error: Cannot create \"%s\" for writing", member);
        return;
    }
    if (file_write(out, data, size)) {
        *result = 1;
    } else {
        show_error("Error: Failed to write to \"%s\"", member);
    }
    file_close(out);
}

// The current member's bytes in a buffer of malloc's (at least one byte),
// or null; reported only when `report`.
uint8_t* read_current(unzFile zip, const unz_file_info64& info, const char* member, bool report,
                      uint32_t* size) {
    con_set_last_error(0);
    if (unzOpenCurrentFile(zip) != UNZ_OK) {
        if (report) show_error("Error: Failed to open \"%s\" from ZIP file", member);
        return nullptr;
    }
    // Sizes are 32-bit throughout; a larger member can't be held.
    uint8_t* buffer = nullptr;
    if (info.uncompressed_size <= 0xFFFFFFFFull) {
        // At least one byte, so that an empty member still gets a buffer.
        size_t bytes = info.uncompressed_size ? static_cast<size_t>(info.uncompressed_size) : 1;
        buffer = static_cast<uint8_t*>(std::malloc(bytes));
    }
    if (!buffer) {
        unzCloseCurrentFile(zip);
        con_set_last_error(0);
        if (report) show_error("Error: Memory allocation failure");
        return nullptr;
    }
    *size = static_cast<uint32_t>(info.uncompressed_size);
    if (!read_member(zip, buffer, *size)) {
        std::free(buffer);
        con_set_last_error(0);
        if (report) show_error("Error: Failed to read from ZIP file");
        return nullptr;
    }
    return buffer;
}

// The bytes of the first member whose stored name contains `member` (letter
// case ignored); null when there is none (never reported) or it can't be
// read (reported only when `report`). The walk stops at the first match.
uint8_t* read_matching(unzFile zip, const char* member, bool report, uint32_t* size) {
    char wanted[kNameSize + 1];
    uint32_t length = str_length(member);
    if (length > kNameSize) length = kNameSize;
    mem_copy(length, wanted, member);
    wanted[length] = 0;
    str_lower(wanted);
    for (;;) {
        unz_file_info64 info;
        char stored[kNameSize + 1];
        // minizip leaves the name unterminated when it fills the buffer.
        stored[kNameSize] = 0;
        if (unzGetCurrentFileInfo64(zip, &info, stored, kNameSize, nullptr, 0, nullptr, 0) !=
            UNZ_OK) {
            return nullptr;
        }
        str_lower(stored);
        if (str_find(stored, wanted)) return read_current(zip, info, member, report, size);
        if (unzGoToNextFile(zip) != UNZ_OK) return nullptr;
    }
}

// minizip reading an archive held in memory: a packed resource is read
// where it is, without a temporary archive.
struct MemoryArchive {
    const uint8_t* data;
    uint64_t size;
    uint64_t at;
};

voidpf ZCALLBACK memory_open(voidpf opaque, const void*, int) { return opaque; }

uLong ZCALLBACK memory_read(voidpf, voidpf stream, void* buf, uLong size) {
    MemoryArchive* m = static_cast<MemoryArchive*>(stream);
    uint64_t left = m->size - m->at;
    uLong n = left < size ? static_cast<uLong>(left) : size;
    mem_copy(static_cast<uint32_t>(n), buf, m->data + m->at);
    m->at += n;
    return n;
}

uLong ZCALLBACK memory_write(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK memory_tell(voidpf, voidpf stream) {
    return static_cast<MemoryArchive*>(stream)->at;
}

long ZCALLBACK memory_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    MemoryArchive* m = static_cast<MemoryArchive*>(stream);
    uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET   ? 0
                    : origin == ZLIB_FILEFUNC_SEEK_CUR ? m->at
                                                       : m->size;
    if (offset > m->size - base) return -1;
    m->at = base + offset;
    return 0;
}

int ZCALLBACK memory_close(voidpf, voidpf) { return 0; }
int ZCALLBACK memory_error(voidpf, voidpf) { return 0; }

// The member of the archive in resource `resource`; null as read_matching
// gives it, or when the resource is missing (reported when `report`).
uint8_t* packed_member(const char* resource, const char* member, bool report, uint32_t* size) {
    const void* data = nullptr;
    uint32_t bytes = 0;
    if (!resource_data(resource, CON_RT_RCDATA, &data, &bytes)) {
        if (report) show_error("Error: Can't find resource");
        return nullptr;
    }
    MemoryArchive archive{static_cast<const uint8_t*>(data), bytes, 0};
    zlib_filefunc64_def functions;
    functions.zopen64_file = memory_open;
    functions.zread_file = memory_read;
    functions.zwrite_file = memory_write;
    functions.ztell64_file = memory_tell;
    functions.zseek64_file = memory_seek;
    functions.zclose_file = memory_close;
    functions.zerror_file = memory_error;
    functions.opaque = &archive;
    con_set_last_error(0);
    unzFile zip = unzOpen2_64(resource, &functions);
    if (!zip) {
        if (report) show_error("Error: Unable to open \"%s\"", resource);
        return nullptr;
    }
    uint8_t* buffer = read_matching(zip, member, report, size);
    unzClose(zip);
    return buffer;
}

}  // namespace

int extract_from_zip(const char* archivePath, const char* member) {
    unzFile zip = open_archive(archivePath);
    if (!zip) {
        show_error("Error: Unable to open \"%s\"", archivePath);
        return 0;
    }
    int result = 0;
    uint32_t size = 0;
    uint8_t* buffer = read_matching(zip, member, true, &size);
    if (buffer) {
        write_member(member, buffer, size, &result);
        std::free(buffer);
    }
    unzClose(zip);
    return result;
}

int packed_file_current(const char* resource, const char* member, const char* path) {
    uint32_t code = con_last_error();
    uint32_t size = 0;
    uint8_t* packed = packed_member(resource, member, false, &size);
    int same = packed && file_holds(path, packed, size) ? 1 : 0;
    std::free(packed);
    // A missing or different copy is no error of anybody's.
    con_set_last_error(code);
    return same;
}

int unpack_member(const char* resource, const char* member, const char* path) {
    uint32_t size = 0;
    uint8_t* packed = packed_member(resource, member, true, &size);
    if (!packed) return 0;
    FileError err;
    int done = replace_file(path, packed, size, &err);
    std::free(packed);
    if (!done) show_file_error(err);
    return done;
}

int unpack_resource(const char* resource, const char* archive, const char* member) {
    FileError err;
    if (!resource_to_file(nullptr, archive, resource, CON_RT_RCDATA, &err)) {
        show_file_error(err);
        return 0;
    }
    if (!extract_from_zip(archive, member)) return 0;
    file_delete(archive);
    return 1;
}

namespace {

#ifdef _WIN32
bool in_current_folder(const char* name) {
    FindEntry entry;
    void* search = find_first(name, &entry);
    find_close(search);
    // Not finding it is no error of anybody's.
    con_set_last_error(0);
    return search != nullptr;
}
#endif

}  // namespace

int provide_packed_library(const char* resource, const char* archive, const char* name,
                           const char* path, const char* label) {
#ifdef _WIN32
    if (in_current_folder(name)) return 1;
#else
    if (packed_file_current(resource, name, path)) return 1;
#endif
    con_print("Notice: The required %s is not present\r\nExtract: %s\r\n", label, name);
#ifdef _WIN32
    (void)path;
    return unpack_resource(resource, archive, name);
#else
    (void)archive;
    return unpack_member(resource, name, path);
#endif
}

int library_path(const char* name, char* out, uint32_t cap) {
    FileError err;
    if (!lib_folder(out, cap, &err)) {
        show_file_error(err);
        return 0;
    }
    const uint32_t folder = str_length(out);
    if (folder + str_length(name) >= cap) {
        con_set_last_error(0);
        show_error("Error: The library folder's path \"%s\" is too long", out);
        return 0;
    }
    str_copy(out + folder, name);
    return 1;
}

int prepare_packed_library(const char* resource, const char* archive, const char* name,
                           const char* label, char* path) {
    if (!library_path(name, path, kLibraryPathSize)) return 0;
    return provide_packed_library(resource, archive, name, path, label);
}

void* load_library_at(const char* path, const char* name, const char* label) {
    con_set_last_error(0);
    void* library = lib_load(path);
    if (!library) show_error("Error: Cannot load %s (%s)", label, name);
    return library;
}
