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

// Extracts the current member; the walk stops after it either way.
void extract_current(unzFile zip, const unz_file_info64& info, const char* member, int* result) {
    con_set_last_error(0);
    if (unzOpenCurrentFile(zip) != UNZ_OK) {
        show_error("Error: Failed to open \"%s\" from ZIP file", member);
        return;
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
        show_error("Error: Memory allocation failure");
        return;
    }
    const uint32_t size = static_cast<uint32_t>(info.uncompressed_size);
    if (!read_member(zip, buffer, size)) {
        std::free(buffer);
        con_set_last_error(0);
        show_error("Error: Failed to read from ZIP file");
        return;
    }
    write_member(member, buffer, size, result);
    std::free(buffer);
}

}  // namespace

int extract_from_zip(const char* archivePath, const char* member) {
    unzFile zip = open_archive(archivePath);
    if (!zip) {
        show_error("Error: Unable to open \"%s\"", archivePath);
        return 0;
    }
    char wanted[kNameSize + 1];
    uint32_t length = str_length(member);
    if (length > kNameSize) length = kNameSize;
    mem_copy(length, wanted, member);
    wanted[length] = 0;
    str_lower(wanted);

    int result = 0;
    for (;;) {
        unz_file_info64 info;
        char stored[kNameSize + 1];
        // minizip leaves the name unterminated when it fills the buffer.
        stored[kNameSize] = 0;
        if (unzGetCurrentFileInfo64(zip, &info, stored, kNameSize, nullptr, 0, nullptr, 0) !=
            UNZ_OK) {
            break;
        }
        str_lower(stored);
        if (str_find(stored, wanted)) {
            extract_current(zip, info, member, &result);
            break;
        }
        if (unzGoToNextFile(zip) != UNZ_OK) break;
    }
    unzClose(zip);
    return result;
}

int unpack_resource(const char* resource, const char* archive, const char* member) {
    if (!resource_to_file(nullptr, archive, resource, CON_RT_RCDATA)) return 0;
    if (!extract_from_zip(archive, member)) return 0;
    file_delete(archive);
    return 1;
}
