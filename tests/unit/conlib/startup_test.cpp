/*
 * Checks how a command line is cut into arguments and rebuilt from them, what detect_os fills in,
 * how manual-reset events behave and how SIGINT reaches a handler. The splitter leaves its results
 * in the globals g_argv and g_cmdline, so the helper split copies them out before another call
 * replaces them. The rebuilt line goes through the same splitter to show that both agree on
 * quoting. The signal test runs in a forked child, because it has to end by the signal.
 */
#include "conlib/startup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "conlib/sys.h"
#include "tests/unit/support/console_as.h"

namespace {
// Also checks that a null closes the list at g_argv[n], whatever the count, zero included.
std::vector<std::string> split(const std::string& line) {
    uint32_t n = split_command_line(line.c_str());
    std::vector<std::string> out;
    for (uint32_t i = 0; i < n; ++i) out.push_back(g_argv[i]);
    EXPECT_EQ(g_argv[n], nullptr);
    return out;
}
using V = std::vector<std::string>;
}  // namespace

// A quote groups words only where an argument begins, and control characters separate like blanks.
// The literal with them is written in pieces because a hex escape would otherwise take in a
// following letter such as the b of "by".
TEST(SplitCommandLine, Table) {
    struct Case {
        std::string line;
        V args;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"Carvex.exe a.bin 0 100", {"Carvex.exe", "a.bin", "0", "100"}},
        {"\"C:\\My Games\\disc.bin\" 0x10", {"C:\\My Games\\disc.bin", "0x10"}},
        {"a \"unterminated quote runs", {"a", "unterminated quote runs"}},
        {"\"one\"\"two\"three", {"one", "two", "three"}},  // no separator needed after a quote
        {"ab\"cd ef", {"ab\"cd", "ef"}},                   // a quote inside a word is ordinary
        {"back\\slash \\\"x", {"back\\slash", "\\\"x"}},   // no escaping
        {"x \"\" y", {"x", "", "y"}},
        {"\x01sep\x1f"
         "by\x20"
         "controls",
         {"sep", "by", "controls"}},
        {"caf\xc3\xa9 ok", {"caf\xc3\xa9", "ok"}},  // high bytes are ordinary characters
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.line), c.args) << c.line;
}

// Of a0 to a69 the first 64 stay and the last six are dropped. As split reads g_argv[64] too, the
// array needs a 65th place for the null.
TEST(SplitCommandLine, SixtyFourArgumentsAtMost) {
    std::string line;
    for (int i = 0; i < 70; ++i) line += "a" + std::to_string(i) + " ";
    V args = split(line);
    ASSERT_EQ(args.size(), 64u);
    EXPECT_EQ(args[63], "a63");
}

TEST(SplitCommandLine, CutAfter767Characters) {
    std::string line(760, 'x');
    line += " abcdefghijk";  // characters 761..772: only "abcdef" fits
    V args = split(line);
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[1], "abcdef");
    // Index 767 holds the closing zero after 767 characters: 760 x, one blank and the six letters.
    EXPECT_EQ(g_cmdline[767], 0);
}

// Quotes go round the argument with a blank and round the empty one; bare, the first would split
// in two and the second would vanish.
TEST(RawCommandLine, RebuiltFromArgumentsSplitsBackWhole) {
    const char* argv[] = {"mensor", "my file*.bin", "6000", "", "/set=F"};
    std::string raw = sys_command_line(5, const_cast<char**>(argv));
    EXPECT_EQ(raw, "mensor \"my file*.bin\" 6000 \"\" /set=F");
    EXPECT_EQ(split(raw), (V{"mensor", "my file*.bin", "6000", "", "/set=F"}));
}

TEST(DetectOs, LinuxReportsTheNtFamily) {
    ConsoleAs console;
    // Emptied first, so the values checked below come from detect_os.
    g_con = ConEnv{};
    detect_os();
    EXPECT_EQ(g_con.is_nt, 2);
    EXPECT_GE(g_con.os_major, 5);
    EXPECT_NE(g_con.heap, nullptr);
}

TEST(Events, ManualResetStaysSignalledUntilReset) {
    void* ev = con_event_create();
    ASSERT_NE(ev, nullptr);
    EXPECT_FALSE(con_event_wait(ev, 1));
    std::thread t([ev] { con_event_set(ev); });
    // The minute is only an upper limit; the wait returns as soon as the other thread sets the
    // event.
    EXPECT_TRUE(con_event_wait(ev, 60000));
    t.join();
    EXPECT_TRUE(con_event_wait(ev, 0));  // still set
    con_event_reset(ev);
    EXPECT_FALSE(con_event_wait(ev, 1));
    con_event_close(ev);
}

namespace {
// Atomic because the handler adds to it on its own thread while the child's main thread polls it.
std::atomic<int> g_events_seen{0};
bool handled(uint32_t) {
    ++g_events_seen;
    return true;
}
bool not_handled(uint32_t) { return false; }
}  // namespace

// Signals reach the handler on its own thread; "not handled" lets the
// default action end the process.
TEST(CtrlHandler, HandledKeepsRunningUnhandledEnds) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        con_set_ctrl_handler(handled);
        kill(getpid(), SIGINT);
        // Delivery takes a moment, so the child polls for up to about two seconds.
        for (int i = 0; i < 2000 && g_events_seen == 0; ++i) usleep(1000);
        // _exit skips the exit handlers and buffers copied from the parent. Code 3 means the
        // handler did not run exactly once, code 4 that the second signal ended nothing.
        if (g_events_seen != 1) _exit(3);
        con_set_ctrl_handler(not_handled);
        kill(getpid(), SIGINT);
        for (int i = 0; i < 20000; ++i) usleep(1000);
        _exit(4);  // the default action should have ended us
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGINT);
}
