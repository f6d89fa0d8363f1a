// Tests of the Windows backend through its own interface (conlib/sys.h), run
// under Wine with output redirected: what must hold when the handles are files
// and pipes rather than a console, the pending error code, system texts, files,
// resources and events.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <thread>

#include "conlib/files.h"
#include "conlib/sys.h"

namespace {

// Set as the last error before a call; finding it there afterwards shows that the call left the
// pending code alone.
constexpr DWORD kSentinel = 0xBEEF;

std::string temp_dir() {
    char base[MAX_PATH];
    GetTempPathA(sizeof base, base);
    char dir[MAX_PATH];
    // With 0 as its number GetTempFileNameA creates the file to reserve the name, so the file has
    // to go before a folder can take that name.
    GetTempFileNameA(base, "qs", 0, dir);  // a unique name; made a folder below
    DeleteFileA(dir);
    CreateDirectoryA(dir, nullptr);
    return dir;
}

// A file that can't be opened gives "<missing>", which keeps it apart from an empty file, whose
// content is "".
std::string slurp(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    std::string s;
    char buf[256];
    // At the end of a file ReadFile succeeds with a count of zero, so the loop tests both the
    // result and the count.
    DWORD n;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n) s.append(buf, n);
    CloseHandle(h);
    return s;
}

// Replaces whatever the file held. It returns void because ASSERT_NE leaves the function with a
// plain return; a failure there ends spit but not the calling test. No sharing is granted, so a
// file still open elsewhere makes it fail.
void spit(const std::string& path, const std::string& data) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n;
    WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr);
    CloseHandle(h);
}

// Gives each test a fresh folder of its own and clears it afterwards. Only one level is cleared,
// so a test that makes a subfolder must leave it empty, and must close its handles, or the files
// can't be deleted.
class Win32Dir : public ::testing::Test {
protected:
    void SetUp() override { dir_ = temp_dir(); }
    void TearDown() override {
        WIN32_FIND_DATAA fd;
        HANDLE h = FindFirstFileA((dir_ + "\\*").c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::string p = dir_ + "\\" + fd.cFileName;
                if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveDirectoryA(p.c_str());
                else
                    DeleteFileA(p.c_str());
            } while (FindNextFileA(h, &fd));
            // The search holds the folder open, so it is closed before the folder itself is
            // removed.
            FindClose(h);
        }
        RemoveDirectoryA(dir_.c_str());
    }
    std::string path(const char* name) const { return dir_ + "\\" + name; }
    std::string dir_;
};

// --- system texts -------------------------------------------------------------

TEST(Win32ErrorText, OneLineWithoutTrailingBlankAndErrorKept) {
    for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_INVALID_PARAMETER,
                       ERROR_MOD_NOT_FOUND, ERROR_FILE_INVALID}) {
        SCOPED_TRACE(code);
        char text[1025];
        // Set again for every code, so that each lookup is checked on its own.
        SetLastError(kSentinel);
        uint32_t n = sys_error_text(code, text, sizeof text);
        EXPECT_EQ(GetLastError(), kSentinel);
        ASSERT_GT(n, 0u);
        EXPECT_EQ(n, strlen(text));
        EXPECT_EQ(std::string(text).find_first_of("\r\n"), std::string::npos);
        EXPECT_NE(text[n - 1], ' ');

        // The exact form keeps the system's wording, line end and all.
        char exact[1025];
        uint32_t m = sys_error_message(code, exact, sizeof exact);
        ASSERT_GE(m, n);
        // Compares the first n characters of the exact message with the short text: the short one
        // is the same wording with its end cut off.
        EXPECT_EQ(std::string(exact).compare(0, n, text), 0);
    }
}

TEST(Win32ErrorText, UnknownCodeAndSmallBuffers) {
    // Starts out non-empty, so the check for "" proves that a terminator is written even when
    // there is no text.
    char text[64] = "x";
    EXPECT_EQ(sys_error_text(0x2000ABCD, text, sizeof text), 0u);  // customer code: no text
    EXPECT_STREQ(text, "");
    EXPECT_EQ(sys_error_message(0x2000ABCD, text, sizeof text), 0u);

    // Six bytes hold at most five characters and the null. The returned count must be that of the
    // characters stored, not the length of the full message.
    char small[6];
    uint32_t n = sys_error_text(ERROR_FILE_NOT_FOUND, small, sizeof small);
    EXPECT_EQ(n, strlen(small));
    EXPECT_LT(n, sizeof small);
    // With a size of 0 there is no room even for the null, and the result is 0.
    EXPECT_EQ(sys_error_text(ERROR_FILE_NOT_FOUND, small, 0), 0u);
}

// Undoes the wrapping by turning each CR LF pair into one blank. A lone CR or LF is copied as it
// is, so it would show up as a difference in the comparison. At the last character compare sees
// just one character and can't match the pair.
std::string unwrap(const std::string& s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s.compare(i, 2, "\r\n") == 0) {
            r += ' ';
            ++i;
        } else {
            r += s[i];
        }
    }
    return r;
}

TEST(Win32Reflow, LinesWithinWidthAndNoWordLost) {
    const std::string text =
        "Error: Can't open \"C:\\Some folder\\image.bin\" for mapping : The system cannot find "
        "the file specified and this sentence goes on so that it takes three lines at most.";
    // The longest word, folder\image.bin with its closing quote, has 17 characters, so even at
    // width 20 every word fits on a line uncut.
    for (uint32_t width : {74u, 80u, 20u}) {
        SCOPED_TRACE(width);
        char out[1025];
        uint32_t n = sys_reflow(text.c_str(), width, out, sizeof out);
        std::string r(out, n);
        EXPECT_EQ(r.size(), strlen(out));
        size_t from = 0;
        // Measures each line without its CR LF. The last one has no line end: npos makes it run to
        // the end of the text and then ends the loop.
        for (;;) {
            size_t eol = r.find("\r\n", from);
            std::string line =
                r.substr(from, eol == std::string::npos ? std::string::npos : eol - from);
            EXPECT_LE(line.size(), width) << line;
            if (eol == std::string::npos) break;
            from = eol + 2;
        }
        // Only blanks turn into line breaks (trailing blanks may go).
        std::string u = unwrap(r);
        while (!u.empty() && u.back() == ' ') u.pop_back();
        // A blank kept before a line break unwraps to two blanks, so runs are reduced to one. The
        // source text has only single blanks, so this hides no lost word.
        std::string squeezed;
        for (char c : u)
            if (!(c == ' ' && !squeezed.empty() && squeezed.back() == ' ')) squeezed += c;
        EXPECT_EQ(squeezed, text);
    }
}

TEST(Win32Reflow, PercentSignsAndOverflowKeepTheText) {
    char out[256];
    // The system formatter would end the text at "%0" and expand "%n".
    const char* t = "Error: Can't open \"100%0 done%n%1.bin\" for mapping";
    // The text has 50 characters and fits on one line of 74, so it must come back unchanged,
    // percent signs included.
    uint32_t n = sys_reflow(t, 74, out, sizeof out);
    EXPECT_EQ(std::string(out, n), t);

    // The 41 characters can't fit in 16 bytes. What comes back must be a shortened text with its
    // null, at most 15 characters, and not an empty one.
    char tiny[16];
    n = sys_reflow("a rather long line of words to be wrapped", 10, tiny, sizeof tiny);
    EXPECT_EQ(n, strlen(tiny));
    EXPECT_LT(n, sizeof tiny);
    EXPECT_GT(n, 0u);
}

// --- console calls on handles that are not a console --------------------------

TEST_F(Win32Dir, RedirectedOutputIsPlainAndLeavesTheErrorCode) {
    std::string p = path("out.txt");
    HANDLE h = CreateFileA(p.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    SetLastError(kSentinel);

    // Starts at 99, so the zero checked after the failed call has to be written by it.
    uint32_t written = 99;
    EXPECT_FALSE(sys_write_color(h, "red", 3, 0x0C, &written));
    EXPECT_EQ(written, 0u);
    uint32_t width;
    EXPECT_FALSE(sys_screen_width(h, &width));
    bool was;
    EXPECT_FALSE(sys_cursor_visible(h, false, &was));
    uint16_t attr;
    EXPECT_FALSE(sys_get_attribute(h, &attr));
    // Starts out valid, so the call itself must clear the flag when it can't read a cursor
    // position.
    SysPromptMark mark{1, 1, 7, true};
    EXPECT_FALSE(sys_cursor_mark(h, &mark));
    EXPECT_FALSE(mark.valid);
    // These three return nothing; that they put nothing into the file shows in its content at the
    // end, where neither "text" nor any control sequence may appear.
    sys_clear(h, nullptr);
    sys_home_cursor(h);
    sys_paint(h, 0, 0, 80, 0x8F, "text");

    EXPECT_TRUE(sys_write(h, "plain\r\n", 7, &written));
    EXPECT_EQ(written, 7u);
    // The prompt still goes out as plain text, all 15 characters, but its mark is not valid.
    // Erasing with such a mark must leave the file as it is.
    sys_prompt_show(h, "--- prompt --- ", 15, 0x0E, &mark, &written);
    EXPECT_FALSE(mark.valid);
    EXPECT_EQ(written, 15u);
    sys_prompt_erase(h, &mark, 37);
    // One check covers every call since the sentinel was set, those that failed and those that
    // wrote.
    EXPECT_EQ(GetLastError(), kSentinel);
    CloseHandle(h);
    EXPECT_EQ(slurp(p), "plain\r\n--- prompt --- ");
}

// --- input from a pipe ----------------------------------------------------------

struct Pipe {
    // Null stands for an end that isn't open, which the destructor and the test's own check rely
    // on.
    HANDLE r = nullptr, w = nullptr;
    Pipe() { CreatePipe(&r, &w, nullptr, 0); }
    ~Pipe() {
        if (r) CloseHandle(r);
        if (w) CloseHandle(w);
    }
    // The test writes before it reads, on one thread, so the data must fit in the pipe's buffer or
    // WriteFile would wait forever.
    void put(const std::string& s) {
        DWORD n;
        WriteFile(w, s.data(), static_cast<DWORD>(s.size()), &n, nullptr);
    }
    // Closing the only write end lets the reader meet the end of input once the pipe is drained.
    // The handle is set to null so that the destructor doesn't close it again.
    void close_writer() {
        CloseHandle(w);
        w = nullptr;
    }
};

TEST(Win32PipeInput, OneByteAKeyThenEndOfInput) {
    Pipe p;
    ASSERT_TRUE(p.r && p.w);
    p.put("a\nb\x7f");
    SetLastError(kSentinel);
    SysInputSave save;
    sys_input_begin(p.r, 1, &save);
    // A pipe has no console mode to save, and sys_input_end below must accept a record marked that
    // way.
    EXPECT_FALSE(save.valid);
    sys_flush_input(p.r);  // scripted keys are kept
    EXPECT_EQ(sys_wait_input(p.r, 0), 1);
    std::string keys;
    char c;
    // Four bytes were written, so the loop stops at four keys; a fifth read could wait for more
    // input, as the writer is still open.
    for (int i = 0; i < 4 && sys_read_key(p.r, 16, &c); ++i) keys += c;
    EXPECT_EQ(keys, "a\rb\b");              // a script's line end is Enter, DEL is Backspace
    EXPECT_EQ(sys_wait_input(p.r, 30), 0);  // nothing waiting, writer still there
    p.close_writer();
    EXPECT_EQ(sys_wait_input(p.r, 0), 1);  // the end: the read tells
    EXPECT_FALSE(sys_read_key(p.r, 16, &c));
    sys_input_end(p.r, &save);
    EXPECT_EQ(GetLastError(), kSentinel);
}

TEST(Win32PipeInput, LinesStopAtTheLineFeed) {
    Pipe p;
    p.put("first\r\nabcdef\nlast");
    p.close_writer();
    char buf[8];
    uint32_t got;
    ASSERT_TRUE(sys_read_line(p.r, buf, sizeof buf, &got));
    // The line end is part of the result. These 7 characters and the null exactly fill the 8-byte
    // buffer.
    EXPECT_EQ(std::string(buf, got), "first\r\n");
    // A size of 4 leaves room for three characters and the null, so "abc" comes now and "def" with
    // its line feed on the next call.
    ASSERT_TRUE(sys_read_line(p.r, buf, 4, &got));  // longer than the buffer: the rest stays
    EXPECT_EQ(std::string(buf), "abc");
    ASSERT_TRUE(sys_read_line(p.r, buf, sizeof buf, &got));
    EXPECT_EQ(std::string(buf), "def\n");
    ASSERT_TRUE(sys_read_line(p.r, buf, sizeof buf, &got));
    // A last line without a line feed still counts as a line; only the call after it reports the
    // end, with a count of 0.
    EXPECT_EQ(std::string(buf), "last");
    EXPECT_FALSE(sys_read_line(p.r, buf, sizeof buf, &got));
    EXPECT_EQ(got, 0u);
}

// --- files ----------------------------------------------------------------------

TEST_F(Win32Dir, OpenModes) {
    std::string f = path("f.bin");
    SetLastError(0);
    // A failed open gives null, not INVALID_HANDLE_VALUE, so callers test for null.
    EXPECT_EQ(sys_file_open(f.c_str(), SYS_OPEN_READ, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // This mode must not create the file either, which the later creating open depends on to show
    // anything.
    EXPECT_EQ(sys_file_open(f.c_str(), SYS_OPEN_RW_EXISTING, 0), nullptr);

    void* h = sys_file_open(f.c_str(), SYS_OPEN_RW_ALWAYS, SYS_F_WRITE_THROUGH);  // creates
    ASSERT_NE(h, nullptr);
    uint32_t n;
    EXPECT_TRUE(sys_file_write(h, "12345678", 8, &n));
    sys_file_close(h);

    h = sys_file_open(f.c_str(), SYS_OPEN_RW_ALWAYS, SYS_F_SHARE_READ | SYS_F_SHARE_WRITE);
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(sys_file_seek(h, -1));
    // Position 10 lies past the 8 bytes present. Writing one byte there makes the size 11, with
    // bytes 8 and 9 read back as zeros.
    EXPECT_TRUE(sys_file_seek(h, 10));
    EXPECT_TRUE(sys_file_write(h, "Z", 1, &n));
    SetLastError(kSentinel);
    uint64_t size = 0;
    EXPECT_TRUE(sys_file_size(h, &size));
    EXPECT_EQ(GetLastError(), kSentinel);
    EXPECT_EQ(size, 11u);
    sys_file_close(h);
    EXPECT_EQ(slurp(f), std::string("12345678\0\0Z", 11));  // never truncated

    h = sys_file_open(f.c_str(), SYS_OPEN_READ, SYS_F_SEQUENTIAL);
    ASSERT_NE(h, nullptr);
    char buf[32];
    // Asking for 32 bytes of an 11-byte file succeeds with the smaller count, so a caller must
    // look at n and not only at the result.
    EXPECT_TRUE(sys_file_read(h, buf, sizeof buf, &n));
    EXPECT_EQ(n, 11u);
    sys_file_close(h);

    // Opening this way is enough to empty the existing file; nothing is written before it is
    // closed.
    h = sys_file_open(f.c_str(), SYS_CREATE_ALWAYS, SYS_F_WRITE_THROUGH);
    ASSERT_NE(h, nullptr);
    sys_file_close(h);
    EXPECT_EQ(slurp(f), "");

    // A folder where a file should be.
    ASSERT_TRUE(sys_dir_create(path("sub").c_str()));
    EXPECT_EQ(sys_file_open(path("sub").c_str(), SYS_CREATE_ALWAYS, 0), nullptr);
}

TEST_F(Win32Dir, MappingWritesThroughAndEmptyFilesFail) {
    std::string f = path("m.bin");
    spit(f, "abcdef");
    void* h = sys_file_open(f.c_str(), SYS_OPEN_RW_EXISTING,
                            SYS_F_SHARE_READ | SYS_F_SHARE_WRITE | SYS_F_NO_BUFFERING);
    ASSERT_NE(h, nullptr);
    // The second argument is false for a mapping that will be written through, and true below,
    // where the file is open for reading only.
    void* m = sys_map_create(h, false, 6);
    ASSERT_NE(m, nullptr);
    char* v = static_cast<char*>(sys_map_view(m, false, 6));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(v, 6), "abcdef");
    v[0] = 'X';
    // View, mapping and file are released in the reverse of the order they were made. No
    // sys_file_write is called, so the changed byte read back can only have come through the view.
    sys_map_unview(v, 6);
    sys_map_close(m);
    sys_file_close(h);
    EXPECT_EQ(slurp(f), "Xbcdef");

    spit(path("e.bin"), "");
    h = sys_file_open(path("e.bin").c_str(), SYS_OPEN_READ, SYS_F_SHARE_READ);
    ASSERT_NE(h, nullptr);
    // Windows can't map a file of zero length. The code is cleared first, so the nonzero one
    // afterwards comes from the failed call.
    SetLastError(0);
    EXPECT_EQ(sys_map_create(h, true, 0), nullptr);
    EXPECT_NE(GetLastError(), 0u);
    sys_file_close(h);
    EXPECT_TRUE(sys_file_delete(path("e.bin").c_str()));  // nothing left open
}

TEST_F(Win32Dir, FindCopyDeleteFolders) {
    spit(path("a.bin"), "12345");
    spit(path("b.bin"), "1");
    spit(path("c.txt"), "zz");
    ASSERT_TRUE(sys_dir_create(path("d.bin").c_str()));
    SetLastError(0);
    EXPECT_FALSE(sys_dir_create(path("d.bin").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

    FindEntry e;
    void* s = sys_find_first(path("*.bin").c_str(), &e);
    ASSERT_NE(s, nullptr);
    std::string seen;
    // sys_find_first has already filled in the first entry, so the body runs once before
    // sys_find_next is asked.
    do {
        // Entries are noted as "a.bin:5 " or, with a slash for a folder, "d.bin:0/ ". The order in
        // which a search returns names is not fixed, so each is looked for separately.
        seen +=
            std::string(e.name) + ":" + std::to_string(e.size_low) + (e.is_dir ? "/" : "") + " ";
    } while (sys_find_next(s, &e));
    // Read before sys_find_close, a further call that could change the code. This value tells a
    // finished search from one that broke off.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    sys_find_close(s);
    for (const char* want : {"a.bin:5 ", "b.bin:1 ", "d.bin:0/ "})
        EXPECT_NE(seen.find(want), std::string::npos) << seen;
    EXPECT_EQ(seen.find("c.txt"), std::string::npos);
    EXPECT_EQ(sys_find_first(path("*.none").c_str(), &e), nullptr);

    EXPECT_TRUE(sys_file_copy(path("a.bin").c_str(), path("b.bin").c_str()));  // replaces
    EXPECT_EQ(slurp(path("b.bin")), "12345");
    EXPECT_FALSE(sys_file_copy(path("missing").c_str(), path("x").c_str()));
    EXPECT_TRUE(sys_file_delete(path("b.bin").c_str()));
    EXPECT_FALSE(sys_file_delete(path("b.bin").c_str()));

    char here[MAX_PATH];
    GetCurrentDirectoryA(sizeof here, here);
    EXPECT_TRUE(sys_dir_enter(path("d.bin").c_str()));
    char now[MAX_PATH];
    GetCurrentDirectoryA(sizeof now, now);
    // The current folder belongs to the whole process, and Windows keeps it open, so the test must
    // leave d.bin before TearDown can remove it.
    EXPECT_TRUE(sys_dir_enter(here));
    EXPECT_EQ(std::string(now), path("d.bin"));
    EXPECT_FALSE(sys_dir_enter(path("nowhere").c_str()));
}

TEST_F(Win32Dir, SameFileUnderTwoNames) {
    spit(path("a.bin"), "1");
    spit(path("b.bin"), "1");
    ASSERT_TRUE(sys_dir_create(path("sub").c_str()));
    // The two names differ in route and in letter case yet lead to one file. The next check uses
    // two files with equal content, so comparing bytes would not pass.
    EXPECT_TRUE(sys_file_same(path("a.bin").c_str(), path("sub\\..\\A.BIN").c_str()));
    EXPECT_FALSE(sys_file_same(path("a.bin").c_str(), path("b.bin").c_str()));
    EXPECT_FALSE(sys_file_same(path("a.bin").c_str(), path("missing").c_str()));
    EXPECT_TRUE(sys_file_same(path("sub").c_str(), path("sub\\.").c_str()));  // folders too
}

// Devices are told from files without a read; a folder searched without a
// match from one that isn't there.
TEST_F(Win32Dir, KindsOfPathsAndSearchesWithoutAMatch) {
    spit(path("a.bin"), "1");
    ASSERT_TRUE(sys_dir_create(path("sub").c_str()));
    SetLastError(kSentinel);
    // The results are 1 for a file, 2 for a folder, 3 for a device and 0 for a path that isn't
    // there. The pending code is checked for the first three only.
    EXPECT_EQ(sys_file_kind(path("a.bin").c_str()), 1);
    EXPECT_EQ(sys_file_kind(path("sub").c_str()), 2);
    EXPECT_EQ(sys_file_kind("NUL"), 3);
    EXPECT_EQ(GetLastError(), kSentinel);
    EXPECT_EQ(sys_file_kind(path("missing").c_str()), 0);

    void* file = sys_file_open(path("a.bin").c_str(), SYS_OPEN_READ, SYS_F_NO_WAIT);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(sys_file_regular(file));
    sys_file_close(file);
    void* device = sys_file_open("NUL", SYS_OPEN_READ, SYS_F_NO_WAIT);
    ASSERT_NE(device, nullptr);
    // NUL opens with the same mode and flag as the file above, so a successful open doesn't tell
    // them apart; this call does.
    EXPECT_FALSE(sys_file_regular(device));
    sys_file_close(device);

    FindEntry e;
    EXPECT_EQ(sys_find_first(path("*.none").c_str(), &e), nullptr);
    // Both searches return null, so the pattern and the error code of the failed search have to
    // decide between no match and no folder.
    EXPECT_TRUE(sys_find_matched_none(path("*.none").c_str(), GetLastError()));
    EXPECT_EQ(sys_find_first(path("nowhere\\*.bin").c_str(), &e), nullptr);
    EXPECT_FALSE(sys_find_matched_none(path("nowhere\\*.bin").c_str(), GetLastError()));
}

// A file made beside another takes its place in one move, replacing it.
TEST_F(Win32Dir, FileMadeBesideIsMovedOverTheOld) {
    // The old content is longer than the new, so a replacement that left old bytes behind would
    // show in the final read.
    spit(path("out.wav"), "old and longer");
    const std::string target = path("out.wav");
    char temp[MAX_PATH], second[MAX_PATH];
    ASSERT_TRUE(sys_file_create_beside(target.c_str(), temp, sizeof temp));
    // The first file still exists when the second is made, so the names must differ even for the
    // same target.
    ASSERT_TRUE(sys_file_create_beside(target.c_str(), second, sizeof second));
    EXPECT_NE(std::string(temp), std::string(second));
    EXPECT_EQ(std::string(temp).substr(0, target.size() + 1), target + ".");
    // The name adds a dot and eight characters to the target's, nine in all.
    EXPECT_EQ(std::strlen(temp), target.size() + 9);
    EXPECT_EQ(slurp(temp), "");
    // spit opens the file without sharing, so this works only if sys_file_create_beside has left
    // no handle open on it.
    spit(temp, "new");
    EXPECT_TRUE(sys_file_move_over(temp, target.c_str()));
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(slurp(temp), "<missing>");
    EXPECT_TRUE(sys_file_delete(second));
    EXPECT_FALSE(sys_file_create_beside(path("nowhere\\out.wav").c_str(), temp, sizeof temp));
    EXPECT_NE(GetLastError(), 0u);
    // The new name needs the target's length plus 9 characters and a null. This size is one byte
    // short, so the call must fail and not return a cut name.
    EXPECT_FALSE(sys_file_create_beside(target.c_str(), temp, target.size() + 9));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

// --- resources, libraries, version, events ---------------------------------------

TEST(Win32Resources, RcdataByNameAndMissingOnes) {
    void* mod = nullptr;
    // A null name gives the module of the running program, which carries the test resource.
    ASSERT_TRUE(sys_module(nullptr, &mod));
    const void* data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(sys_resource(mod, "TEST_BLOB", CON_RT_RCDATA, &data, &size), SYS_RES_OK);
    // The data holds a zero byte inside: 8 letters, the zero, 5 letters and one high byte make 15.
    // It must therefore be taken by its size, not as a C string.
    EXPECT_EQ(std::string(static_cast<const char*>(data), size),
              std::string("embedded\0bytes\xff", 15));

    SetLastError(0);
    // A missing name and a missing type give the same result; only the pending code tells which of
    // the two was absent.
    EXPECT_EQ(sys_resource(mod, "NO_SUCH", CON_RT_RCDATA, &data, &size), SYS_RES_NOT_FOUND);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(sys_resource(mod, "TEST_BLOB", "NOTYPE", &data, &size), SYS_RES_NOT_FOUND);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));

    EXPECT_FALSE(sys_module("no_such_module.dll", &mod));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(Win32Libraries, LoadFindFree) {
    void* k = sys_lib_load("kernel32.dll");
    ASSERT_NE(k, nullptr);
    // kernel32 is already loaded in every Windows process, so loading it again gives the same
    // module, and the symbol must match the address the test itself is linked to.
    EXPECT_EQ(sys_lib_symbol(k, "GetTickCount"), reinterpret_cast<void*>(&GetTickCount));
    SetLastError(0);
    EXPECT_EQ(sys_lib_symbol(k, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    sys_lib_free(k);
    EXPECT_EQ(sys_lib_load("NoSuchLibrary.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(Win32System, NtFamilyWithExtendedRecord) {
    SysOsVersion v{};
    ASSERT_TRUE(sys_os_version(&v));
    // Platform 2 is the NT family in the Windows version record.
    EXPECT_EQ(v.platform, 2u);
    EXPECT_GE(v.major, 5u);
    EXPECT_TRUE(v.have_extended);
    // The count and array may be 0 and null here, since the result is the raw line that Windows
    // keeps for the process.
    EXPECT_EQ(sys_command_line(0, nullptr), GetCommandLineA());
    EXPECT_EQ(sys_process_heap(), GetProcessHeap());
}

TEST(Win32Events, ManualResetAcrossThreads) {
    void* e = sys_event_create();
    ASSERT_NE(e, nullptr);
    EXPECT_NE(sys_event_native(e), nullptr);
    // A timeout of 0 only looks at the state and returns at once; a new event starts out not set.
    EXPECT_FALSE(sys_event_wait(e, 0));
    std::thread t([e] { sys_event_set(e); });
    // Returns when the other thread sets the event; the minute is reached only if the signal is
    // lost.
    EXPECT_TRUE(sys_event_wait(e, 60000));
    t.join();
    EXPECT_TRUE(sys_event_wait(e, 0));  // stays set until reset
    sys_event_reset(e);
    EXPECT_FALSE(sys_event_wait(e, 0));
    sys_event_close(e);
}

}  // namespace
