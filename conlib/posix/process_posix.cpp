/*
 * Finds a program on PATH and runs it as a child process whose output is handed to a callback. The
 * path that proc_find writes can be given to proc_run, which spawns the program with empty input
 * and joins its output and error streams into one pipe. Between short waits on that pipe it asks
 * the stop callback; once the pipe ends or a stop is asked for, it collects the child and turns
 * its ending into the result.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "conlib/process.h"
#include "conlib/sys.h"
#include "conlib/text.h"

// glibc declares it for _GNU_SOURCE, which g++ always sets; elsewhere the
// program declares it itself.
#ifndef _GNU_SOURCE
extern char** environ;
#endif

namespace {

// One slot of argv is kept for the closing null, so at most 31 arguments pass, counting args[0].
constexpr uint32_t kMaxArgs = 32;
constexpr int kPollMs = 100;

bool is_program(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

}  // namespace

bool proc_find(const char* name, char* out, uint32_t cap) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    const size_t nameLength = std::strlen(name);
    while (*path) {
        const char* end = std::strchr(path, ':');
        size_t length = end ? static_cast<size_t>(end - path) : std::strlen(path);
        // Only absolute entries: an empty or relative one means the current folder.
        if (length > 0 && path[0] == '/' && length + 1 + nameLength < cap) {
            // The bound above leaves room for the slash and the closing null: "/usr/bin" and a
            // 4-letter name make 8 + 1 + 4 = 13, so `cap` must be at least 14.
            char* at = static_cast<char*>(mem_copy(static_cast<uint32_t>(length), out, path));
            *at++ = '/';
            str_copy(at, name);
            if (is_program(out)) return true;
        }
        if (!end) break;
        path = end + 1;
    }
    return false;
}

int32_t proc_run(const char* path, const char* const* args, uint32_t count, ProcOutputFn output,
                 void* context, ProcStopFn stop) {
    if (count == 0 || count >= kMaxArgs) {
        sys_set_last_error(EINVAL);
        return PROC_NOT_STARTED;
    }
    char* argv[kMaxArgs];
    for (uint32_t i = 0; i < count; ++i) argv[i] = const_cast<char*>(args[i]);
    argv[count] = nullptr;

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        sys_set_last_error(errno);
        return PROC_NOT_STARTED;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    // The console's signals are ours to handle (the program is stopped through
    // `stop`), and the handler thread's blocked set must not reach it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // A process group of its own keeps a Ctrl+C typed at the terminal from reaching the child
    // directly.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    int err = posix_spawn(&pid, path, &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // While the parent held this end open, the read below would never see the end of the pipe.
    close(pipeFds[1]);
    if (err != 0) {
        close(pipeFds[0]);
        sys_set_last_error(static_cast<uint32_t>(err));
        return PROC_NOT_STARTED;
    }

    bool stopped = false;
    char buffer[4096];
    for (;;) {
        if (stop && stop()) {
            stopped = true;
            kill(pid, SIGKILL);
            break;
        }
        struct pollfd p = {pipeFds[0], POLLIN, 0};
        // The timeout bounds how long a silent program can delay the next stop() question: about
        // 100 ms.
        int ready = poll(&p, 1, kPollMs);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // the program (and whatever it started) closed the pipe
        if (output) output(context, buffer, static_cast<uint32_t>(got));
    }
    close(pipeFds[0]);
    int status = 0;
    // The wait is needed after SIGKILL too: without it the ended child would stay behind as a
    // zombie.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (stopped) return PROC_STOPPED;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return PROC_KILLED;
}
