#include "conlib/files.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <string>

#include "conlib/console.h"
#include "conlib/text.h"
#include "tests/unit/support/capture.h"
#include "tests/unit/support/pending_error.h"

namespace {

// While set, the nothrow new[] (which a copy takes its piece from) finds no
// memory.
bool g_no_memory = false;

struct NoMemory {
    NoMemory() { g_no_memory = true; }
    ~NoMemory() { g_no_memory = false; }
    NoMemory(const NoMemory&) = delete;
    NoMemory& operator=(const NoMemory&) = delete;
};

}  // namespace

// The default's behaviour, but for the refusal: the throwing new[] below it
// keeps the pairing with delete[] that the sanitizers check.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (g_no_memory) return nullptr;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/conlib_filesXXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    PendingErrorGuard pending_;  // the failures asked for leave their codes
    static void put(const std::string& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    }
    static std::string get(const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    static bool exists(const std::string& p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0;
    }
    std::string dir_;
};

bool zeroed(const MappedFile& m) { return !m.view && !m.size && !m.mapping && !m.file; }

// A failure as the caller gets it: nothing printed, the step and the file it
// failed on, the system's code, and no error left pending.
void expect_failure(const FileError& e, const std::string& printed, FileStep step,
                    const std::string& file, uint32_t code) {
    EXPECT_EQ(printed, "");
    EXPECT_EQ(static_cast<int>(e.step), static_cast<int>(step));
    EXPECT_EQ(std::string(e.path), file);
    EXPECT_EQ(e.code, code) << std::strerror(static_cast<int>(e.code));
    EXPECT_EQ(con_last_error(), 0u);
}

uint32_t errno_code(int e) { return static_cast<uint32_t>(e); }

// What `run` printed; the capture ends before anything is checked, so that
// the test's own reports are seen.
std::string printed_by(const std::function<void()>& run) {
    StdoutCapture cap;
    run();
    return cap.text();
}

}  // namespace

TEST_F(FilesTest, MapReadOnlyAndReadWrite) {
    put(path("a.bin"), "hello world");
    MappedFile m{};
    FileError err;
    ASSERT_EQ(map_file(path("a.bin").c_str(), false, &m, &err), 11u);
    EXPECT_EQ(std::memcmp(m.view, "hello", 5), 0);
    static_cast<char*>(m.view)[0] = 'J';
    unmap_file(&m);
    EXPECT_TRUE(zeroed(m));
    EXPECT_EQ(get(path("a.bin")), "Jello world");
}

// Opening for mapping and for a copy fail alike; the 4 GB refusal is the
// helpers' own (no system code).
TEST_F(FilesTest, MapAndSourceFailuresNameTheStepAndZeroTheRecord) {
    put(path("empty"), "");
    mkdir(path("dir").c_str(), 0755);
    std::string big = path("big");
    put(big, "");
    ASSERT_EQ(truncate(big.c_str(), 0x100000000ll + 6000), 0);
    struct Case {
        std::string file;
        FileStep step;
        uint32_t code;
        bool source;  // open_source fails the same way
    } cases[] = {
        {path("missing"), FileStep::Open, errno_code(ENOENT), true},
        {path("dir"), FileStep::Open, errno_code(EISDIR), true},
        {path("empty"), FileStep::MapCreate, errno_code(EINVAL), false},
        {big, FileStep::TooLarge, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        FileError err;
        uint32_t size = 1;
        MappedFile m{reinterpret_cast<void*>(1), 5, nullptr, nullptr};
        std::string text = printed_by([&] { size = map_file(c.file.c_str(), true, &m, &err); });
        EXPECT_EQ(size, 0u);
        EXPECT_TRUE(zeroed(m));
        expect_failure(err, text, c.step, c.file, c.code);
        if (!c.source) continue;
        SourceFile src;
        bool open = true;
        text = printed_by([&] { open = open_source(c.file.c_str(), &src, &err); });
        EXPECT_FALSE(open);
        expect_failure(err, text, c.step, c.file, c.code);
        EXPECT_EQ(src.file, nullptr);
    }
}

TEST_F(FilesTest, WriteNewFileReplaces) {
    put(path("out"), "old content that is longer");
    FileError err;
    EXPECT_EQ(write_new_file(path("out").c_str(), "new", 3, &err), 1);
    EXPECT_EQ(get(path("out")), "new");
    EXPECT_EQ(g_con.last_written, 3u);
    mkdir(path("dir").c_str(), 0755);
    struct Case {
        std::string file;
        uint32_t code;
    } cases[] = {{path("nodir/out"), errno_code(ENOENT)}, {path("dir"), errno_code(EISDIR)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        int r = 1;
        std::string text = printed_by([&] { r = write_new_file(c.file.c_str(), "x", 1, &err); });
        EXPECT_EQ(r, 0);
        expect_failure(err, text, FileStep::Create, c.file, c.code);
    }
}

// A ranged copy names the file a step failed on: the target when it can't
// be made or opened, the source when its range can't be read.
TEST_F(FilesTest, CopyFailuresNameTheirFile) {
    put(path("src"), "0123456789");
    mkdir(path("dir").c_str(), 0755);
    FileError err;
    SourceFile src;
    const std::string source = path("src");  // the record keeps the pointer
    ASSERT_TRUE(open_source(source.c_str(), &src, &err));
    ASSERT_EQ(copy_to_new_file(path("part").c_str(), &src, 2, 5, &err), 1);
    EXPECT_EQ(get(path("part")), "23456");
    struct Case {
        const char* what;
        std::function<int()> copy;
        FileStep step;
        std::string file;
        uint32_t code;
    } cases[] = {
        {"new file in a missing folder",
         [&] { return copy_to_new_file(path("nodir/x").c_str(), &src, 0, 1, &err); },
         FileStep::Create, path("nodir/x"), errno_code(ENOENT)},
        {"new file over a folder",
         [&] { return copy_to_new_file(path("dir").c_str(), &src, 0, 1, &err); }, FileStep::Create,
         path("dir"), errno_code(EISDIR)},
        {"into a folder",
         [&] { return copy_into_file_at(path("dir").c_str(), 0, &src, 0, 1, &err); },
         FileStep::OpenUpdate, path("dir"), errno_code(EISDIR)},
        // A range past the source's end reads short: no system code.
        {"short source", [&] { return copy_to_new_file(path("out").c_str(), &src, 8, 5, &err); },
         FileStep::Read, source, 0},
        // Without its piece a copy reads nothing: a read failure, with the
        // system's reason.
        {"no memory for the piece",
         [&] {
             NoMemory none;
             return copy_into_file_at(path("out").c_str(), 0, &src, 0, 5, &err);
         },
         FileStep::Read, source, errno_code(ENOMEM)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int r = 1;
        std::string text = printed_by([&] { r = c.copy(); });
        EXPECT_EQ(r, 0);
        expect_failure(err, text, c.step, c.file, c.code);
    }
    close_source(&src);
}

TEST_F(FilesTest, UpdateAtOffsetNeverTruncates) {
    put(path("t"), "0123456789");
    FileError err;
    EXPECT_EQ(update_file_at(path("t").c_str(), 0, "ab", 2, &err), 1);
    EXPECT_EQ(get(path("t")), "ab23456789");
    EXPECT_EQ(update_file_at(path("t").c_str(), 4, "XY", 2, &err), 1);
    EXPECT_EQ(get(path("t")), "ab23XY6789");
    EXPECT_EQ(update_file_at(path("t").c_str(), 12, "Z", 1, &err), 1);  // grows to offset + length
    EXPECT_EQ(get(path("t")), std::string("ab23XY6789\0\0Z", 13));
    EXPECT_EQ(update_file_at(path("new").c_str(), 3, "n", 1, &err), 1);  // created when missing
    EXPECT_EQ(get(path("new")), std::string("\0\0\0n", 4));
}

TEST_F(FilesTest, UpdateBeyond2GiBWritesNothing) {
    FileError err;
    int r = 1;
    std::string text =
        printed_by([&] { r = update_file_at(path("far").c_str(), 0x80000000u, "x", 1, &err); });
    EXPECT_EQ(r, 0);
    EXPECT_FALSE(exists(path("far")));
    expect_failure(err, text, FileStep::OffsetTooFar, path("far"), 0);
    EXPECT_EQ(err.offset, 0x80000000u);
}

TEST_F(FilesTest, ResourcesByName) {
    FileError err;
    EXPECT_EQ(resource_to_file(nullptr, path("blob").c_str(), "TEST_BLOB", CON_RT_RCDATA, &err), 1);
    EXPECT_EQ(get(path("blob")), std::string("embedded\0bytes\xff", 15));
    int r = 1;
    std::string text = printed_by([&] {
        r = resource_to_file(nullptr, path("none").c_str(), "NO_SUCH", CON_RT_RCDATA, &err);
    });
    EXPECT_EQ(r, 0);
    EXPECT_FALSE(exists(path("none")));
    EXPECT_EQ(static_cast<int>(err.step), static_cast<int>(FileStep::NoResource));
    EXPECT_EQ(std::string(err.path), "");
    EXPECT_EQ(text, "");
    // Found, but its file can't be written.
    text = printed_by([&] {
        r = resource_to_file(nullptr, path("nodir/blob").c_str(), "TEST_BLOB", CON_RT_RCDATA, &err);
    });
    EXPECT_EQ(r, 0);
    expect_failure(err, text, FileStep::Create, path("nodir/blob"), errno_code(ENOENT));
}

TEST_F(FilesTest, FindByWildcard) {
    put(path("a.bin"), "12345");
    put(path("b.bin"), "1");
    put(path("c.txt"), "12345");
    std::string pattern = path("*.bin");
    FindEntry e;
    void* s = find_first(pattern.c_str(), &e);
    ASSERT_NE(s, nullptr);
    std::string names;
    // find_first has already filled e with the first match, so the entry is used before find_next
    // is asked for another.
    do names += std::string(e.name) + ":" + std::to_string(e.size_low) + " ";
    while (find_next(s, &e));
    find_close(s);
    // Folder entries come in no fixed order, so both orders are accepted. c.txt must appear in
    // neither.
    EXPECT_TRUE(names == "a.bin:5 b.bin:1 " || names == "b.bin:1 a.bin:5 ") << names;
    EXPECT_EQ(find_first(path("*.iso").c_str(), &e), nullptr);
    EXPECT_EQ(con_last_error(), static_cast<uint32_t>(ENOENT));
}

// A pipe with no writer would hold a reading open (or its reads) forever:
// its kind is found without opening it, and open_source refuses it at once.
TEST_F(FilesTest, PipesAndDevicesAreToldApartWithoutWaiting) {
    put(path("file"), "x");
    mkdir(path("dir").c_str(), 0755);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink(path("file").c_str(), path("link").c_str()), 0);
    ASSERT_EQ(symlink(path("fifo").c_str(), path("fifo-link").c_str()), 0);
    struct {
        std::string path;
        FileKind kind;
    } cases[] = {
        {path("missing"), FileKind::Missing}, {path("file"), FileKind::Regular},
        {path("link"), FileKind::Regular},    {path("dir"), FileKind::Folder},
        {path("fifo"), FileKind::Other},      {path("fifo-link"), FileKind::Other},
        {"/dev/null", FileKind::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        con_set_last_error(1234);
        EXPECT_EQ(static_cast<int>(file_kind(c.path.c_str())), static_cast<int>(c.kind));
        EXPECT_EQ(con_last_error(), 1234u);
        if (c.kind != FileKind::Other) continue;
        con_set_last_error(0);
        SourceFile src;
        FileError err;
        bool open = true;
        std::string text = printed_by([&] { open = open_source(c.path.c_str(), &src, &err); });
        EXPECT_FALSE(open);
        expect_failure(err, text, FileStep::Open, c.path, 0);
        EXPECT_EQ(src.file, nullptr);
    }
    con_set_last_error(0);
}

// A file written beside its final name and moved over it: the name has
// either the old file or the whole new one, and a link there is replaced.
TEST_F(FilesTest, FileMadeBesideTakesThePlaceOfTheOld) {
    put(path("out.wav"), "old");
    put(path("other"), "someone else's");
    ASSERT_EQ(symlink(path("other").c_str(), path("link.wav").c_str()), 0);
    for (const char* name : {"out.wav", "link.wav", "new.wav"}) {
        SCOPED_TRACE(name);
        const std::string target = path(name);
        char temp[CON_PATH_MAX], second[CON_PATH_MAX];
        ASSERT_TRUE(file_create_beside(target.c_str(), temp, sizeof temp));
        ASSERT_TRUE(file_create_beside(target.c_str(), second, sizeof second));
        EXPECT_NE(std::string(temp), std::string(second));
        EXPECT_EQ(std::string(temp).substr(0, target.size() + 1), target + ".");
        EXPECT_EQ(std::strlen(temp), target.size() + 9);
        EXPECT_EQ(get(temp), "");
        struct stat st;
        ASSERT_EQ(stat(temp, &st), 0);
        const mode_t mask = umask(0);
        umask(mask);
        EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);  // as a file opened for writing gets
        put(temp, "new");
        ASSERT_TRUE(file_move_over(temp, target.c_str()));
        EXPECT_FALSE(exists(temp));
        ASSERT_EQ(lstat(target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(get(target), "new");
        unlink(second);
    }
    EXPECT_EQ(get(path("other")), "someone else's");

    // Failures leave the error pending and the names as they were.
    char temp[CON_PATH_MAX];
    EXPECT_FALSE(file_create_beside(path("missing/out.wav").c_str(), temp, sizeof temp));
    EXPECT_EQ(con_last_error(), static_cast<uint32_t>(ENOENT));
    EXPECT_FALSE(file_create_beside(path("out.wav").c_str(), temp, path("out.wav").size() + 9));
    EXPECT_EQ(con_last_error(), static_cast<uint32_t>(ENAMETOOLONG));
    mkdir(path("full").c_str(), 0755);
    put(path("full/x"), "x");
    put(path("keep"), "keep");
    EXPECT_FALSE(file_move_over(path("keep").c_str(), path("full").c_str()));
    EXPECT_NE(con_last_error(), 0u);
    EXPECT_EQ(get(path("keep")), "keep");
    EXPECT_EQ(get(path("full/x")), "x");
    con_set_last_error(0);
}

// Nothing matching in a folder is an answer; a folder that is missing or
// can't be read is not.
TEST_F(FilesTest, FindTellsNoMatchFromAFolderItCannotSearch) {
    put(path("a.bin"), "1");
    struct {
        std::string pattern;
        bool none;
    } cases[] = {
        {path("*.iso"), true},
        {path("missing/*.bin"), false},
        {path("a.bin/*.bin"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        FindEntry e;
        ASSERT_EQ(find_first(c.pattern.c_str(), &e), nullptr);
        const uint32_t code = con_last_error();
        EXPECT_EQ(find_matched_none(c.pattern.c_str()), c.none);
        EXPECT_EQ(con_last_error(), code);
    }
    con_set_last_error(0);
}

TEST_F(FilesTest, SameFileThroughAnyName) {
    put(path("a"), "x");
    put(path("b"), "x");
    // A second name for the same inode, whereas b is a different file with equal content: identity
    // counts, not the bytes or the spelling of the path.
    ASSERT_EQ(link(path("a").c_str(), path("hard").c_str()), 0);
    // Has to exist, or "sub/../a" would not resolve.
    mkdir(path("sub").c_str(), 0755);
    EXPECT_TRUE(file_same(path("a").c_str(), path("a").c_str()));
    EXPECT_TRUE(file_same(path("a").c_str(), path("sub/../a").c_str()));
    EXPECT_TRUE(file_same(path("a").c_str(), path("hard").c_str()));
    EXPECT_FALSE(file_same(path("a").c_str(), path("b").c_str()));
    EXPECT_FALSE(file_same(path("a").c_str(), path("missing").c_str()));
}

TEST_F(FilesTest, ChildFolderJudgedByTheFolderEntered) {
    // start/ holds a real folder, links to itself, to the folder above, to
    // the root and to a folder elsewhere.
    std::string start = path("start");
    mkdir(start.c_str(), 0755);
    mkdir(path("start/real").c_str(), 0755);
    mkdir(path("elsewhere").c_str(), 0755);
    ASSERT_EQ(symlink(".", path("start/self").c_str()), 0);
    ASSERT_EQ(symlink("..", path("start/up").c_str()), 0);
    ASSERT_EQ(symlink("/", path("start/root").c_str()), 0);
    ASSERT_EQ(symlink("../elsewhere", path("start/away").c_str()), 0);
    ASSERT_EQ(symlink("real", path("start/inside").c_str()), 0);
    // The verdict follows where the chdir really ends up, not the name used. "inside" is a link
    // but leads to start/real, so it counts as a child; "self" leads back to start, which isn't a
    // child of itself.
    struct Case {
        const char* entered;
        bool child;
    } cases[] = {
        {"real", true}, {"inside", true}, {".", false},    {"self", false},
        {"up", false},  {"root", false},  {"away", false}, {"..", false},
    };
    char here[CON_PATH_MAX];
    ASSERT_TRUE(dir_current(here, sizeof here));
    for (const auto& c : cases) {
        // The case before left the process in another folder, and the names are relative to start.
        ASSERT_EQ(chdir(start.c_str()), 0);
        ASSERT_EQ(chdir(c.entered), 0) << c.entered;
        // An arbitrary non-zero code, so that either clearing or replacing it would be noticed.
        con_set_last_error(7);
        EXPECT_EQ(dir_is_child_of(start.c_str()), c.child) << c.entered;
        EXPECT_EQ(con_last_error(), 7u);  // the pending error is left alone
    }
    // The current folder belongs to the whole process, so it is restored before the scratch folder
    // is removed.
    ASSERT_EQ(chdir(here), 0);
    con_set_last_error(0);
    // Holds three characters and the terminator, so the test relies on being started in a folder
    // with a longer path.
    char tiny[4];
    EXPECT_FALSE(dir_current(tiny, sizeof tiny));
    EXPECT_EQ(con_last_error(), static_cast<uint32_t>(ERANGE));
    con_set_last_error(0);
}

TEST_F(FilesTest, SequentialWriterReplacesAndReportsFailures) {
    put(path("track.wav"), "old and longer content");
    void* f = file_create_sequential(path("track.wav").c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(file_write(f, "RIFF", 4));
    EXPECT_TRUE(file_write(f, "data", 4));
    // The size of the second write alone; the file holds 8 bytes by now.
    EXPECT_EQ(g_con.last_written, 4u);
    file_close(f);
    EXPECT_EQ(get(path("track.wav")), "RIFFdata");
    mkdir(path("dir.wav").c_str(), 0755);
    // A folder already has this name, so it can't be opened for writing.
    EXPECT_EQ(file_create_sequential(path("dir.wav").c_str()), nullptr);
    EXPECT_NE(con_last_error(), 0u);
}

// --- the folder of the packed libraries, and loading them -------------------------

namespace {

// Sets or removes an environment variable for the holder's lifetime.
class EnvSetting {
public:
    // The name is kept as a pointer, so it must outlive the object; the uses here pass literals.
    // The old value is copied before setenv or unsetenv runs, because these may invalidate what
    // getenv returned.
    EnvSetting(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        // Unset and set to an empty string are different states, so the flag is kept apart from
        // the text for the destructor to restore the right one.
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvSetting() {
        if (had_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// Type and permission bits, the name itself (a link is not followed).
uint32_t mode_of(const std::string& p) {
    struct stat st;
    // 0 when there is nothing by that name, which equals none of the modes expected below.
    return lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

}  // namespace

// XDG_CACHE_HOME when it is an absolute path, ~/.cache otherwise; what is
// missing is made, private to the user.
TEST_F(FilesTest, LibraryFolderIsTheUsersOwnCacheFolder) {
    const std::string home = path("home"), xdg = path("xdg");
    mkdir(home.c_str(), 0755);
    struct Case {
        const char* what;
        const char* xdg;
        const char* home;
        bool usable;
        std::string folder;  // as returned
        std::string made;    // the cache folder that had to be made
    } cases[] = {
        {"absolute XDG_CACHE_HOME", xdg.c_str(), home.c_str(), true, xdg + "/quillon/", xdg},
        {"no XDG_CACHE_HOME", nullptr, home.c_str(), true, home + "/.cache/quillon/",
         home + "/.cache"},
        {"empty XDG_CACHE_HOME", "", home.c_str(), true, home + "/.cache/quillon/",
         home + "/.cache"},
        {"relative XDG_CACHE_HOME", "xdg", home.c_str(), true, home + "/.cache/quillon/",
         home + "/.cache"},
        {"no HOME either", nullptr, nullptr, false, "$HOME/.cache/quillon/", ""},
        {"relative HOME", nullptr, "home", false, "$HOME/.cache/quillon/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EnvSetting x("XDG_CACHE_HOME", c.xdg), h("HOME", c.home);
        char out[512];
        int r;
        std::string text;
        FileError err;
        {
            StdoutCapture cap;
            r = lib_folder(out, sizeof out, &err);
            text = cap.text();
        }
        EXPECT_EQ(r, c.usable ? 1 : 0);
        EXPECT_EQ(std::string(out), c.folder);
        if (c.usable) {
            EXPECT_EQ(text, "");
            EXPECT_EQ(mode_of(c.made), 0700u | S_IFDIR);
            EXPECT_EQ(mode_of(c.folder.substr(0, c.folder.size() - 1)), 0700u | S_IFDIR);
            ASSERT_EQ(system(("rm -rf '" + c.made + "'").c_str()), 0);
        } else {
            expect_failure(err, text, FileStep::LibFolderUnfit, c.folder, errno_code(ENOENT));
        }
    }
    EXPECT_FALSE(exists("xdg"));  // never relative to the current folder
}

// A folder that others could change, or that is no folder of the user's, is
// never used; one of the user's with looser permissions is made private.
TEST_F(FilesTest, LibraryFolderMustBePrivate) {
    const std::string base = path("cache"), folder = base + "/quillon";
    EnvSetting x("XDG_CACHE_HOME", base.c_str());
    struct Case {
        const char* what;
        int error;  // 0: usable
        std::function<void()> make;
    } cases[] = {
        {"another user's", EPERM,
         [&] {
             mkdir(folder.c_str(), 0700);
             ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
         }},
        {"a link to a folder", ENOTDIR,
         [&] {
             mkdir(path("elsewhere").c_str(), 0700);
             ASSERT_EQ(symlink(path("elsewhere").c_str(), folder.c_str()), 0);
         }},
        {"a file", ENOTDIR, [&] { put(folder, "x"); }},
        {"open to everyone", 0, [&] { mkdir(folder.c_str(), 0777), chmod(folder.c_str(), 0777); }},
        {"open to the group", 0, [&] { mkdir(folder.c_str(), 0770), chmod(folder.c_str(), 0770); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(system(("rm -rf '" + base + "'").c_str()), 0);
        mkdir(base.c_str(), 0700);
        c.make();
        char out[512];
        int r;
        std::string text;
        FileError err;
        {
            StdoutCapture cap;
            r = lib_folder(out, sizeof out, &err);
            text = cap.text();
        }
        EXPECT_EQ(r, c.error ? 0 : 1);
        EXPECT_EQ(std::string(out), folder + "/");
        if (c.error) {
            expect_failure(err, text, FileStep::LibFolderUnfit, folder + "/", errno_code(c.error));
        } else {
            EXPECT_EQ(text, "");
            EXPECT_EQ(mode_of(folder), 0700u | S_IFDIR);
        }
    }
}

// The new bytes take the name's place: a link there is replaced, never
// written through, and no temporary file stays behind.
TEST_F(FilesTest, ReplaceFileTakesTheNamesPlace) {
    put(path("other"), "someone else's");
    struct Case {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"nothing there", [] {}},
        {"an older file", [&] { put(path("lib"), "an older and longer library"); }},
        {"a link", [&] { ASSERT_EQ(symlink(path("other").c_str(), path("lib").c_str()), 0); }},
        {"a hard link", [&] { ASSERT_EQ(link(path("other").c_str(), path("lib").c_str()), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(path("lib").c_str());
        c.make();
        int r;
        std::string text;
        FileError err;
        {
            StdoutCapture cap;
            r = replace_file(path("lib").c_str(), "new", 3, &err);
            text = cap.text();
        }
        EXPECT_EQ(r, 1);
        EXPECT_EQ(text, "");
        EXPECT_EQ(mode_of(path("lib")) & S_IFMT, static_cast<uint32_t>(S_IFREG));
        EXPECT_EQ(get(path("lib")), "new");
        EXPECT_EQ(get(path("other")), "someone else's");
        FindEntry e;
        void* s = find_first(path("*").c_str(), &e);
        std::string names;
        for (bool more = s != nullptr; more; more = find_next(s, &e))
            names += e.name + std::string(" ");
        if (s) find_close(s);
        EXPECT_TRUE(names == "lib other " || names == "other lib ") << names;
    }
    int r;
    std::string text;
    FileError err;
    {
        StdoutCapture cap;
        r = replace_file(path("missing/lib").c_str(), "new", 3, &err);
        text = cap.text();
    }
    EXPECT_EQ(r, 0);
    expect_failure(err, text, FileStep::Create, path("missing/lib"), errno_code(ENOENT));
}

// A bare name is for the loader's search: LD_LIBRARY_PATH's absolute
// folders, then the system's. A library of that name in the current folder
// is never loaded (its loading would leave a mark there), even where the
// loader itself would take an empty or relative entry for the current
// folder; by its full path it is.
TEST_F(FilesTest, BareLibraryNameNeverTakenFromTheCurrentFolder) {
    const std::string name = "libquillon_planted_test.so";
    const std::string abs = path("abs"), none = path("none");
    mkdir(abs.c_str(), 0755);
    mkdir(none.c_str(), 0755);
    // One copy goes where the current folder will be and one into abs, the only place it may be
    // loaded from by its bare name.
    for (const std::string& to : {path(name.c_str()), abs + "/" + name}) {
        ASSERT_EQ(system(("cp '" QUILLON_PLANTED_LIBRARY "' '" + to + "'").c_str()), 0);
    }
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    // Makes the relative and empty search entries point at a folder that really holds the library;
    // elsewhere they would fail for want of a file.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    struct Case {
        const char* search;  // null: unset
        bool fromAbs;        // else: not loaded at all
    } cases[] = {
        {nullptr, false}, {"", false},       {":", false},
        {".", false},     {"./", false},     {"abs", false},  // relative: the current folder's abs/
        {"@none", false}, {"@none:", false}, {"@abs", true},
        {":@abs", true},  {".:@abs", true},  {"@none::@abs", true},
    };
    for (const Case& c : cases) {
        std::string search = c.search ? c.search : "(unset)";
        // Each @ becomes the scratch folder and a slash, so "@none::@abs" turns into two absolute
        // folders with an empty entry between them. The loop ends because the inserted path
        // contains no @.
        for (size_t at; (at = search.find('@')) != std::string::npos;)
            search.replace(at, 1, dir_ + "/");
        SCOPED_TRACE(search);
        // The system loader reads this variable once, when the program starts, so a change made
        // here counts only if lib_load looks it up itself.
        EnvSetting env("LD_LIBRARY_PATH", c.search ? search.c_str() : nullptr);
        // Removes the mark of an earlier load, so that finding it afterwards means the library ran
        // in this round.
        unlink(path("planted-ran").c_str());
        void* lib = lib_load(name.c_str());
        EXPECT_EQ(lib != nullptr, c.fromAbs);
        if (!lib) {
            EXPECT_EQ(con_last_error(), static_cast<uint32_t>(ENOENT));
        }
        EXPECT_EQ(exists(path("planted-ran")), c.fromAbs);
        // Which file was loaded: the other one isn't.
        void* here = dlopen(path(name.c_str()).c_str(), RTLD_NOW | RTLD_NOLOAD);
        // RTLD_NOLOAD loads nothing: it gives a handle only if that very file is already in the
        // process.
        void* there = dlopen((abs + "/" + name).c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(here, nullptr);
        EXPECT_EQ(there != nullptr, c.fromAbs);
        // Such a handle still counts as a reference. Unless it is closed the library would stay
        // loaded, and its start-up code would not run again in the next case.
        if (here) dlclose(here);
        if (there) dlclose(there);
        // In eight of the twelve cases lib is null here, so lib_free has to accept that.
        lib_free(lib);
    }
    unlink(path("planted-ran").c_str());
    // The counterpart to the cases above: the copy in the current folder can be loaded, so their
    // refusals are not due to a broken file.
    void* full = lib_load(path(name.c_str()).c_str());
    EXPECT_NE(full, nullptr);
    EXPECT_TRUE(exists(path("planted-ran")));
    lib_free(full);
    ASSERT_EQ(chdir(saved), 0);
}
