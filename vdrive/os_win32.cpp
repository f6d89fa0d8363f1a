#include <windows.h>

#include "vdrive/os.h"

namespace vd {

struct OsFile {
    HANDLE handle;
};

OsFile* os_file_open(const char* path) {
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        return nullptr;
    }
    return new OsFile{h};
}

bool os_file_read_at(OsFile* file, uint64_t offset, void* data, uint32_t length, uint32_t* got) {
    uint32_t done = 0;
    while (done < length) {
        OVERLAPPED ov = {};
        uint64_t at = offset + done;
        ov.Offset = static_cast<DWORD>(at);
        ov.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD n = 0;
        if (!ReadFile(file->handle, static_cast<char*>(data) + done, length - done, &n, &ov)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            *got = done;
            return false;
        }
        if (n == 0) break;
        done += n;
    }
    *got = done;
    return true;
}

bool os_file_size(OsFile* file, uint64_t* size) {
    LARGE_INTEGER s;
    if (!GetFileSizeEx(file->handle, &s)) return false;
    *size = static_cast<uint64_t>(s.QuadPart);
    return true;
}

void os_file_close(OsFile* file) {
    if (!file) return;
    CloseHandle(file->handle);
    delete file;
}

void os_signal_event(void* event) {
    if (event) SetEvent(static_cast<HANDLE>(event));
}

}  // namespace vd
