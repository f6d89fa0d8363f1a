// extract_from_zip against archives crafted byte by byte, and the unpacking
// flow against resources linked into this test program.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <string>
#include <vector>

#include "conlib/console.h"
#include "conlib/files.h"
#include "encoders/zip.h"
#include "tests/unit/encoders/support.h"

namespace {

const std::string kDll = "LAME_ENC.dll";

// Something that deflates well and is not all one byte.
std::string payload(size_t size) {
    std::string s(size, '\0');
    uint32_t x = 0x12345678;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(i % 7 == 0 ? x >> 24 : 'a' + i % 13);
    }
    return s;
}

class ExtractTest : public ScratchDir {
protected:
    // Extracts `wanted` from an archive of `members`; the output goes to out_.
    int extract(const std::vector<ZipMember>& members, const std::string& wanted) {
        write_file("t.zip", make_zip(members));
        OutputCapture capture;
        int r = extract_from_zip("t.zip", wanted.c_str());
        out_ = capture.text();
        return r;
    }
    std::string out_;
};

// Whatever the stored name, the file written is the caller's name in the
// current folder: a stored folder or ".." never places it anywhere else.
TEST_F(ExtractTest, MatchingMemberWrittenUnderTheCallersName) {
    struct Case {
        const char* stored;
        const char* wanted;
        bool deflate;
    } cases[] = {
        {"LAME_ENC.dll", "LAME_ENC.dll", true},
        {"LAME_ENC.dll", "lame_enc.dll", false},  // a request in lower case
        {"lame_enc.DLL", "LAME_ENC.dll", true},
        {"bin/x64/LAME_ENC.dll", "LAME_ENC.dll", true},
        {"../x.dll", "x.dll", false},
        {"..\\x.dll", "x.dll", true},
        {"a/b.dll", "b.dll", true},
        {"/abs/b.dll", "b.dll", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const std::string data = payload(100000);
        ZipMember m;
        m.name = c.stored;
        m.data = data;
        m.deflate = c.deflate;
        ASSERT_EQ(extract({m}, c.wanted), 1);
        EXPECT_EQ(out_, "");
        EXPECT_EQ(read_file(c.wanted), data);
        std::vector<std::string> expected{c.wanted, "t.zip"};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(files(), expected);
        EXPECT_FALSE(fs::exists(parent() / "x.dll"));
        EXPECT_FALSE(fs::exists("a"));
        fs::remove(c.wanted);
    }
}

TEST_F(ExtractTest, FirstMatchAmongSeveralMembers) {
    std::vector<ZipMember> members(3);
    members[0].name = "readme.txt";
    members[0].data = "not this";
    members[1].name = "old/LAME_ENC.dll";
    members[1].data = payload(3000);
    members[1].deflate = true;
    members[2].name = "LAME_ENC.dll";
    members[2].data = "nor this";
    ASSERT_EQ(extract(members, kDll), 1);
    EXPECT_EQ(read_file(kDll), members[1].data);
}

// An earlier file is replaced, not written into: its longer tail goes too.
TEST_F(ExtractTest, ExistingFileReplaced) {
    write_file(kDll, payload(50000));
    ZipMember m{kDll, "short"};
    ASSERT_EQ(extract({m}, kDll), 1);
    EXPECT_EQ(read_file(kDll), "short");
    ASSERT_EQ(extract({m}, kDll), 1);  // and once more
    EXPECT_EQ(read_file(kDll), "short");
}

TEST_F(ExtractTest, EmptyMember) {
    ASSERT_EQ(extract({ZipMember{kDll, ""}}, kDll), 1);
    EXPECT_TRUE(fs::exists(kDll));
    EXPECT_EQ(fs::file_size(kDll), 0u);
}

TEST_F(ExtractTest, NoMatchingMemberIsNoError) {
    for (const char* stored : {"LAME_ENC.dl", "NewMACDll.dll", "LAME-ENC.dll"}) {
        SCOPED_TRACE(stored);
        ASSERT_EQ(extract({ZipMember{stored, "data"}}, kDll), 0);
        EXPECT_EQ(out_, "");
        EXPECT_EQ(files(), std::vector<std::string>{"t.zip"});
    }
}

// Damaged members: reported, nothing written under the member's name, and
// a file already there is left alone.
TEST_F(ExtractTest, DamagedMemberNotWritten) {
    const std::string data = payload(20000);
    std::vector<ZipMember> damaged(4, ZipMember{kDll, data});
    damaged[0].badCrc = true;  // stored bytes that don't match their CRC
    damaged[1].badCrc = true;
    damaged[1].deflate = true;
    static const char kGarbage[] = "\xff\xff\xff\xff\xff\xff\xff\xff";
    damaged[2].deflate = true;  // deflate data that can't be inflated
    damaged[2].rawData = kGarbage;
    damaged[2].rawSize = sizeof kGarbage - 1;
    damaged[3].statedSize = 30000;  // fewer bytes than stated
    for (size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE(i);
        write_file(kDll, "earlier");
        ASSERT_EQ(extract({damaged[i]}, kDll), 0);
        EXPECT_TRUE(IsReport(out_, "Error: Failed to read from ZIP file", false));
        EXPECT_EQ(read_file(kDll), "earlier");
    }
}

TEST_F(ExtractTest, ArchiveThatCannotBeOpened) {
    {
        OutputCapture capture;
        EXPECT_EQ(extract_from_zip("missing.zip", kDll.c_str()), 0);
        EXPECT_TRUE(IsReport(capture.text(), "Error: Unable to open \"missing.zip\"", true));
    }
    // Not an archive at all: no system error to show, and none left over
    // from earlier calls.
    write_file("t.zip", payload(5000));
    con_set_last_error(2);
    OutputCapture capture;
    EXPECT_EQ(extract_from_zip("t.zip", kDll.c_str()), 0);
    EXPECT_TRUE(IsReport(capture.text(), "Error: Unable to open \"t.zip\"", false));
    EXPECT_FALSE(fs::exists(kDll));
}

TEST_F(ExtractTest, OutputThatCannotBeCreated) {
    fs::create_directory(kDll);
    ASSERT_EQ(extract({ZipMember{kDll, "data"}}, kDll), 0);
    EXPECT_TRUE(IsReport(out_, "Error: Cannot create \"LAME_ENC.dll\" for writing", true));
    EXPECT_TRUE(fs::is_directory(kDll));
}

#ifndef _WIN32
// A file-size limit below the member's size makes the one write fail.
TEST_F(ExtractTest, OutputThatCannotBeWritten) {
    write_file("t.zip", make_zip({ZipMember{kDll, payload(100000), true}}));
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string out;
    int r;
    {
        OutputCapture capture;
        r = extract_from_zip("t.zip", kDll.c_str());
        out = capture.text();
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(IsReport(out, "Error: Failed to write to \"LAME_ENC.dll\"", true));
}
#endif

// --- the unpacking flow ---------------------------------------------------------

class UnpackTest : public ScratchDir {
protected:
    int unpack(const char* resource, const char* member) {
        OutputCapture capture;
        int r = unpack_resource(resource, "T.zip", member);
        out_ = capture.text();
        return r;
    }
    std::string out_;
};

TEST_F(UnpackTest, MemberWrittenAndArchiveRemoved) {
    ASSERT_EQ(unpack("TEST_MEMBER_ZIP", "member.bin"), 1);
    EXPECT_EQ(out_, "");
    EXPECT_EQ(files(), std::vector<std::string>{"member.bin"});
    // The same bytes, linked in unpacked.
    FileError err;
    ASSERT_EQ(resource_to_file(nullptr, "raw.bin", "TEST_MEMBER_RAW", CON_RT_RCDATA, &err), 1);
    EXPECT_EQ(read_file("member.bin"), read_file("raw.bin"));
}

// A failed extraction leaves the archive for whoever looks into it.
TEST_F(UnpackTest, FailedExtractionKeepsTheArchive) {
    ASSERT_EQ(unpack("TEST_MEMBER_ZIP", "other.dll"), 0);  // named differently
    EXPECT_EQ(out_, "");
    EXPECT_EQ(files(), std::vector<std::string>{"T.zip"});

    fs::remove("T.zip");
    ASSERT_EQ(unpack("TEST_NOT_A_ZIP", "member.bin"), 0);
    EXPECT_TRUE(IsReport(out_, "Error: Unable to open \"T.zip\"", false));
    EXPECT_EQ(files(), std::vector<std::string>{"T.zip"});
}

TEST_F(UnpackTest, MissingResource) {
    ASSERT_EQ(unpack("NO_SUCH_ZIP", "member.bin"), 0);
    EXPECT_TRUE(IsReport(out_, "Error: Can't find resource", true));
    EXPECT_EQ(files(), std::vector<std::string>{});
}

}  // namespace
