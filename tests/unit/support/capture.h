// Test helpers: run conlib with stdout/stdin on pipes or files.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "conlib/startup.h"
#include "conlib/sys.h"

// Redirects fd 1 into a temporary file for the helper's lifetime; text()
// returns what was written so far. The console's output handle comes back too.
class StdoutCapture {
public:
    StdoutCapture() : savedOut_(g_con.out) {
        char name[] = "/tmp/conlib_outXXXXXX";
        fd_ = mkstemp(name);
        unlink(name);
        saved_ = dup(1);
        dup2(fd_, 1);
        g_con.out = sys_std_output();
    }
    ~StdoutCapture() {
        dup2(saved_, 1);
        close(saved_);
        close(fd_);
        g_con.out = savedOut_;
    }
    std::string text() const {
        std::string s;
        char buf[4096];
        off_t pos = 0;
        ssize_t n;
        while ((n = pread(fd_, buf, sizeof buf, pos)) > 0) {
            s.append(buf, static_cast<size_t>(n));
            pos += n;
        }
        return s;
    }

private:
    int fd_, saved_;
    ConHandle savedOut_;
};

// Feeds `keys` to fd 0 through a pipe, closed after the keys (end of input).
class StdinScript {
public:
    explicit StdinScript(const std::string& keys) : savedIn_(g_con.in) {
        int p[2];
        if (pipe(p) != 0) return;
        if (write(p[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) return;
        close(p[1]);
        saved_ = dup(0);
        dup2(p[0], 0);
        close(p[0]);
        g_con.in = sys_std_input();
    }
    ~StdinScript() {
        dup2(saved_, 0);
        close(saved_);
        g_con.in = savedIn_;
    }

private:
    ConHandle savedIn_;
    int saved_ = -1;
};
