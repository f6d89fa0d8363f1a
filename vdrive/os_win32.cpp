#include <windows.h>

#include "vdrive/os.h"

namespace vd {

struct OsFile {
    HANDLE handle;
};

namespace {

struct Job {
    void (*run)(void*);
    void* arg;
    HMODULE module;
};

// Any address inside this module, to take a reference to it.
const char module_anchor = 0;

// Ends with FreeLibraryAndExitThread: the job's own reference keeps the
// library loaded while the job runs, and is dropped without returning into
// code that may then be gone. Joining the thread when the library is freed
// instead would deadlock on the loader lock.
DWORD WINAPI job_main(LPVOID p) {
    Job j = *static_cast<Job*>(p);
    delete static_cast<Job*>(p);
    j.run(j.arg);
    FreeLibraryAndExitThread(j.module, 0);
    return 0;
}

}  // namespace

OsFile* os_file_open(const char* path, bool* not_a_file) {
    if (not_a_file) *not_a_file = false;
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // A folder can't be opened so at all.
        const DWORD attributes = GetFileAttributesA(path);
        if (not_a_file)
            *not_a_file =
                attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (not_a_file) *not_a_file = true;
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

bool os_run_later(void (*job)(void*), void* arg) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, &module_anchor, &module))
        return false;
    Job* j = new Job{job, arg, module};
    HANDLE thread = CreateThread(nullptr, 0, job_main, j, 0, nullptr);
    if (!thread) {
        delete j;
        FreeLibrary(module);
        return false;
    }
    CloseHandle(thread);
    return true;
}

}  // namespace vd
