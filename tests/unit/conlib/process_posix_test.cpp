/*
 * Runs short shell scripts through proc_run and looks for a program with proc_find, checking exit
 * codes, captured output and the pending error code. Scripts go in through sh, and collect gathers
 * what they print into a string owned by the test. The tests change state of the whole process,
 * namely the signal mask, PATH and the current folder, and put it back after their checks, since
 * later tests run in the same process.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "conlib/console.h"
#include "conlib/process.h"
#include "tests/unit/support/pending_error.h"

namespace {

// The context is the std::string handed to proc_run as its last but one argument. Output may come
// in several pieces, so each is appended by its length.
void collect(void* context, const char* data, uint32_t length) {
    static_cast<std::string*>(context)->append(data, length);
}

// The argument array has no closing null, so its length, 3, is passed along; the first entry is
// the name the shell sees as its own.
int32_t sh(const char* script, std::string* out, ProcStopFn stop = nullptr) {
    const char* args[] = {"sh", "-c", script};
    return proc_run("/bin/sh", args, 3, collect, out, stop);
}

// The stop function takes no context, so the count is a global that a test must set to 0 first.
// Ask 1 gives false, ask 2 true.
int g_stopAsks = 0;
bool stop_at_second_ask() { return ++g_stopAsks >= 2; }

// A program that can't start, or a folder without it, leaves the system's
// code pending.
class ProcRun : public ::testing::Test {
protected:
    PendingErrorGuard pending_;
};
using ProcFind = ProcRun;

}  // namespace

TEST_F(ProcRun, OutcomesAndOutput) {
    struct Case {
        const char* script;
        int32_t code;
        const char* output;  // stdout and stderr through the one pipe
    } cases[] = {
        {"printf 'Compressing, 1.0%%\\rCompressing, 2.0%%\\r'; echo oops >&2; exit 3", 3,
         "Compressing, 1.0%\rCompressing, 2.0%\roops\n"},
        {"exit 0", 0, ""},
        {"kill -9 $$", PROC_KILLED, ""},
        // The caller's blocked SIGINT is not the program's: it still ends it.
        {"kill -INT $$; exit 0", PROC_KILLED, ""},
        // Standard input is empty, never the caller's.
        {"cat; echo done", 0, "done\n"},
    };
    sigset_t block, saved;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    // A blocked signal stays blocked across fork and exec, so without a reset for the child the
    // kill -INT script would run on to its exit 0.
    pthread_sigmask(SIG_BLOCK, &block, &saved);
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(sh(c.script, &out), c.code) << c.script;
        EXPECT_EQ(out, c.output) << c.script;
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

TEST_F(ProcRun, StopEndsTheProgram) {
    std::string out;
    g_stopAsks = 0;
    // With exec, sleep takes the shell's place, so there is one process to end and no child left
    // holding the pipe.
    EXPECT_EQ(sh("echo started; exec sleep 100", &out, stop_at_second_ask), PROC_STOPPED);
    EXPECT_EQ(g_stopAsks, 2);
}

TEST_F(ProcRun, MissingProgram) {
    const char* args[] = {"none"};
    // Cleared first, so the ENOENT below has to come from this call.
    con_set_last_error(0);
    EXPECT_EQ(proc_run("/nonexistent/none", args, 1, nullptr, nullptr, nullptr), PROC_NOT_STARTED);
    EXPECT_EQ(con_last_error(), static_cast<uint32_t>(ENOENT));
}

TEST_F(ProcFind, OnlyAbsoluteFoldersOfPath) {
    char folder[] = "/tmp/proc_find_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string tool = std::string(folder) + "/quillon-tool";
    FILE* f = fopen(tool.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("#!/bin/sh\n", f);
    fclose(f);
    const char* saved = getenv("PATH");
    // Copied, because the setenv calls below may invalidate the pointer from getenv.
    const std::string keep = saved ? saved : "";
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The tool now lies in the current folder, so the empty, ":/usr/bin" and "." cases would find
    // it if relative entries were searched.
    ASSERT_EQ(chdir(folder), 0);

    struct Case {
        std::string path;
        bool executable;
        bool found;
    } cases[] = {
        {std::string("/nonexistent:") + folder, true, true},
        {std::string(folder) + "/", true, true},
        {"", true, false},           // the current folder through an empty PATH
        {":/usr/bin", true, false},  // or an empty entry
        {".", true, false},          // or a relative one
        {folder, false, false},      // a file without its execute bit
    };
    for (const auto& c : cases) {
        chmod(tool.c_str(), c.executable ? 0755 : 0644);
        setenv("PATH", c.path.c_str(), 1);
        char out[4096] = {};
        EXPECT_EQ(proc_find("quillon-tool", out, sizeof out), c.found) << c.path;
        if (c.found) {
            // Only the part from the last slash is compared, so a folder given with a trailing
            // slash may yield one slash or two.
            EXPECT_EQ(std::string(out).substr(std::string(out).rfind('/')), "/quillon-tool");
        }
    }
    setenv("PATH", keep.c_str(), 1);
    ASSERT_EQ(chdir(cwd), 0);
    unlink(tool.c_str());
    rmdir(folder);
}
