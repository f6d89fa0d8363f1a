/*
 * Finds a helper program and runs it with its output piped back to the caller. proc_find builds
 * candidate paths, first in the folder of the running executable and then in the absolute folders
 * of PATH, and hands back the first that is an existing file. proc_run joins the arguments into
 * one command line, starts the child with stdout and stderr on one pipe, and polls that pipe so
 * that the stop callback is asked between reads. It returns the child's exit code, PROC_STOPPED or
 * PROC_NOT_STARTED.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "conlib/process.h"
#include "conlib/sys.h"

namespace {

constexpr DWORD kPollMs = 100;
constexpr uint32_t kCommandLineSize = 32768;  // CreateProcess's own limit

bool is_program(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// folder + '\' + name + ".exe" into out; false when it does not fit.
bool join(const char* folder, size_t length, const char* name, char* out, uint32_t cap) {
    const size_t nameLength = std::strlen(name);
    // Counts the separator, the four characters of ".exe" and the terminator: folder "C:\bin" (6)
    // and name "tool" (4) need 6 + 1 + 4 + 4 + 1 = 16 bytes.
    if (length + 1 + nameLength + 4 + 1 > cap) return false;
    std::memcpy(out, folder, length);
    size_t n = length;
    if (n > 0 && out[n - 1] != '\\' && out[n - 1] != '/') out[n++] = '\\';
    std::memcpy(out + n, name, nameLength);
    std::memcpy(out + n + nameLength, ".exe", 5);
    return true;
}

// Entries such as "bin", "C:bin" or an empty one don't pass, so the PATH search doesn't depend on
// the current folder.
bool absolute(const char* path, size_t length) {
    return (length >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
           (length >= 2 && (path[0] == '\\' || path[0] == '/') &&
            (path[1] == '\\' || path[1] == '/'));
}

}  // namespace

bool proc_find(const char* name, char* out, uint32_t cap) {
    char own[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, own, sizeof own);
    if (n > 0 && n < sizeof own) {
        while (n > 0 && own[n - 1] != '\\' && own[n - 1] != '/') --n;
        if (join(own, n, name, out, cap) && is_program(out)) return true;
    }
    const char* path = std::getenv("PATH");
    while (path && *path) {
        const char* end = std::strchr(path, ';');
        size_t length = end ? static_cast<size_t>(end - path) : std::strlen(path);
        if (absolute(path, length) && join(path, length, name, out, cap) && is_program(out))
            return true;
        if (!end) break;
        path = end + 1;
    }
    return false;
}

int32_t proc_run(const char* path, const char* const* args, uint32_t count, ProcOutputFn output,
                 void* context, ProcStopFn stop) {
    // Shared by all calls, which must therefore not overlap.
    static char commandLine[kCommandLineSize];
    uint32_t used = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0) {
            if (used + 2 > sizeof commandLine) return PROC_NOT_STARTED;
            commandLine[used++] = ' ';
        }
        uint32_t n = proc_quote_arg(args[i], commandLine + used, sizeof commandLine - used);
        if (n == 0) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return PROC_NOT_STARTED;
        }
        used += n;
    }
    commandLine[used] = 0;

    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return PROC_NOT_STARTED;
    // The child inherits the write end only; this end stays ours.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA si;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul != INVALID_HANDLE_VALUE ? nul : nullptr;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    PROCESS_INFORMATION pi;
    std::memset(&pi, 0, sizeof pi);
    // A process group of its own: the console's Ctrl+C is ours to handle.
    BOOL started = CreateProcessA(path, commandLine, nullptr, nullptr, TRUE,
                                  CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &pi);
    // CloseHandle may change the code, so it is kept for the caller.
    DWORD startError = GetLastError();
    // With our copy open the pipe would never break and the loop below would not end.
    CloseHandle(writeEnd);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!started) {
        CloseHandle(readEnd);
        SetLastError(startError);
        return PROC_NOT_STARTED;
    }
    CloseHandle(pi.hThread);

    bool stopped = false;
    char buffer[4096];
    for (;;) {
        if (stop && stop()) {
            stopped = true;
            TerminateProcess(pi.hProcess, 1);
            break;
        }
        DWORD waiting = 0;
        if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &waiting, nullptr)) break;  // closed
        if (waiting == 0) {
            Sleep(kPollMs);
            continue;
        }
        DWORD got = 0;
        // Bytes are waiting, so this returns at once with up to 4096 of them; the rest comes on
        // the next turn.
        if (!ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
        if (output) output(context, buffer, got);
    }
    CloseHandle(readEnd);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    if (stopped) return PROC_STOPPED;
    // Clearing the top bit keeps the code non-negative: 0xC0000005 comes back as 0x40000005.
    return static_cast<int32_t>(code & 0x7FFFFFFF);
}
