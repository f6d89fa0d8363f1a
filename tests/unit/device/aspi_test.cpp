// The ASPI transport through the real loader: the test manager is linked
// as libwnaspi32.so into the folder LD_LIBRARY_PATH names (ctest sets it)
// and found there as the system would find it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "conlib/startup.h"
#include "device/drive.h"
#include "device/mmc.h"
#include "device/scsi.h"
#include "device/status.h"
#include "tests/unit/device/fake_aspi.h"
#include "tests/unit/device/fake_native.h"
#include "tests/unit/support/capture.h"
#include "tests/unit/support/console_as.h"

namespace {

// The one path through which tests install, look up and remove the manager.
const char kLibrary[] = ASPI_SEARCH_DIR "/libwnaspi32.so";

// Each test runs in a fresh folder and installs a fake manager as a symlink at kLibrary. Start()
// then makes the transport load it, and Symbol() reaches into that same loaded copy to set its
// behaviour and see what it received. Tests that need a drive begin with Running().
class Aspi : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/device_aspiXXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        const char* search = getenv("LD_LIBRARY_PATH");
        // The loader takes LD_LIBRARY_PATH at process start, so setting it here would come too
        // late; the test can only insist on it.
        ASSERT_TRUE(search && std::strcmp(search, ASPI_SEARCH_DIR) == 0)
            << "run through ctest, or with LD_LIBRARY_PATH=" ASPI_SEARCH_DIR;
        unlink(kLibrary);  // left by a test that was stopped
        // The fake's settings live in the environment and would otherwise carry over from an
        // earlier test.
        unsetenv("FAKE_ASPI_SUPPORT");
        unsetenv("FAKE_ASPI_MANAGER");
        unsetenv("FAKE_ASPI_HOST");
    }
    void TearDown() override {
        // Has to come before Stop(), since the function can be found only while the manager is
        // loaded.
        if (FakeAspiSettleFn settle = Symbol<FakeAspiSettleFn>("fake_aspi_settle")) settle();
        // The drive was built on the session that access owns, so it goes first.
        drive_.reset();
        access.Stop();
        unlink(kLibrary);
        // Going back matters for the next test: getcwd in SetUp fails when the current folder has
        // been removed.
        if (chdir(cwd_) != 0) ADD_FAILURE() << "cwd";
        rmdir(dir_.c_str());
    }
    // symlink fails if the name is taken, so a test that installs a second library must unlink the
    // first.
    void Install(const char* path) { ASSERT_EQ(symlink(path, kLibrary), 0); }
    // A symbol of the manager the transport has loaded; null when none is.
    template <typename T>
    static T Symbol(const char* name) {
        // RTLD_NOLOAD gives a handle only if the library is already resident, so looking never
        // loads it. A successful call still adds a reference, which dlclose has to give back.
        void* lib = dlopen(kLibrary, RTLD_NOW | RTLD_NOLOAD);
        if (!lib) return nullptr;
        void* p = dlsym(lib, name);
        dlclose(lib);  // the transport still holds it
        return reinterpret_cast<T>(p);
    }
    static bool Loaded() {
        void* lib = dlopen(kLibrary, RTLD_NOW | RTLD_NOLOAD);
        if (lib) dlclose(lib);
        return lib != nullptr;
    }
    // The state lies inside the loaded library, so the pointer is good only until Stop() unloads
    // it.
    static FakeAspiState* State() {
        FakeAspiStateFn state = Symbol<FakeAspiStateFn>("fake_aspi_state");
        return state ? state() : nullptr;
    }
    // Returns what DeviceAccess::Start returned and hands over what it printed to stdout
    // meanwhile.
    bool Start(std::string* out, bool useAspi = true) {
        StdoutCapture capture;
        bool ok = access.Start(useAspi);
        *out = capture.text();
        return ok;
    }
    // Starts the manager and opens a drive on it at adapter 1, target 3,
    // LUN 0.
    FakeAspiState* Running() {
        // Returns null if any step fails, so callers assert on the result before using it.
        Install(FAKE_ASPI_LIB);
        std::string out;
        if (!Start(&out)) return nullptr;
        drive_ = std::make_unique<Drive>(access.Session());
        if (!drive_->Open('E', 1, 3, 0)) return nullptr;
        FakeAspiState* s = State();
        // Reset after Open, so that whatever opening the drive sent is not counted; tests can then
        // expect execCount to start at 0.
        if (s) *s = FakeAspiState{};
        return s;
    }
    Drive& drive() { return *drive_; }

    ConsoleAs console_{1, 10};  // a system the native transport reaches too
    DeviceAccess access;
    // Declared after access and so destroyed before it, even without the reset in TearDown.
    std::unique_ptr<Drive> drive_;
    std::string dir_;
    char cwd_[4096];
};

// Printed before the manager is loaded, so it leads the output of failed starts too.
const char kInit[] = "Notice: Initializing System ASPI32 Manager...\r\n";

}  // namespace

// The support value is four hex digits, status first and adapter count last. A count of 0 wins
// over the status: E300 reports no host adapters, while E301 reports the text for its status. 0401
// has a status without a text and gets the general message.
TEST_F(Aspi, StartupFailures) {
    struct Case {
        const char* name;
        const char* library;  // null: none installed
        const char* support;
        std::string output;
    } cases[] = {
        // The system's text joins the message, re-flowed to 74 columns.
        {"no library", nullptr, nullptr,
         "Error: Loading ASPI32 Manager (libwnaspi32.so) failed : No such file or\r\n"
         "directory\r\n"},
        {"an export missing", FAKE_ASPI_NOEXPORT_LIB, nullptr,
         "Error: Cannot load ASPI32 interface : No such file or directory\r\n"},
        {"no adapters, status 1", FAKE_ASPI_LIB, "0100", "Error: No host adapters to manage\r\n"},
        {"no adapters whatever the status", FAKE_ASPI_LIB, "E300",
         "Error: No host adapters to manage\r\n"},
        {"a status with a text", FAKE_ASPI_LIB, "E301", "Error: No ASPI managers resident\r\n"},
        {"a status without text", FAKE_ASPI_LIB, "0401",
         "Error: ASPI32 for Windows unavailable\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's link has to go, both for the case without a library and because
        // symlink won't replace it.
        unlink(kLibrary);
        if (c.library) Install(c.library);
        if (c.support) {
            setenv("FAKE_ASPI_SUPPORT", c.support, 1);
        } else {
            // A null entry must mean unset, not the value left by the case before.
            unsetenv("FAKE_ASPI_SUPPORT");
        }
        std::string out;
        EXPECT_FALSE(Start(&out));
        EXPECT_EQ(out, kInit + c.output);
        // A failed start must let go of the library and go back to no adapters, or the next case
        // would not start from nothing.
        EXPECT_FALSE(Loaded());  // everything released
        EXPECT_FALSE(access.Aspi().Started());
        EXPECT_EQ(access.Aspi().AdapterCount(), 0);
    }
}

// The adapter count is cut to eight, so 0109 prints 8. The two names are 16-byte fields without a
// terminator: of the 19 characters in "ABCDEFGHIJKLMNOPQRS" only those up to P are printed. An
// empty manager name drops the whole Host ID line, although a host name is set.
TEST_F(Aspi, StartupNotices) {
    struct Case {
        const char* name;
        const char* support;
        const char* manager;  // null: the fake's default
        const char* host;
        std::string output;
        uint8_t adapters;
    } cases[] = {
        {"two adapters", "0102", nullptr, nullptr,
         "Notice: ASPI32 Manager (libwnaspi32.so) loaded (#SCSI Hosts: 2)...\r\n"
         "Notice: Host ID: \"FAKE HOST\", Manager ID: \"FAKE MANAGER\"\r\n",
         2},
        {"at most eight adapters", "0109", nullptr, nullptr,
         "Notice: ASPI32 Manager (libwnaspi32.so) loaded (#SCSI Hosts: 8)...\r\n"
         "Notice: Host ID: \"FAKE HOST\", Manager ID: \"FAKE MANAGER\"\r\n",
         8},
        {"full 16-byte fields, not terminated", "0101", "ABCDEFGHIJKLMNOPQRS",
         "0123456789abcdefXYZ",
         "Notice: ASPI32 Manager (libwnaspi32.so) loaded (#SCSI Hosts: 1)...\r\n"
         "Notice: Host ID: \"0123456789abcdef\", Manager ID: \"ABCDEFGHIJKLMNOP\"\r\n",
         1},
        {"no manager id", "0101", "", "HOST",
         "Notice: ASPI32 Manager (libwnaspi32.so) loaded (#SCSI Hosts: 1)...\r\n", 1},
    };
    Install(FAKE_ASPI_LIB);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("FAKE_ASPI_SUPPORT", c.support, 1);
        // Null leaves the variable unset for the fake's default name, whereas an empty string is
        // set and means an empty name.
        if (c.manager) setenv("FAKE_ASPI_MANAGER", c.manager, 1);
        if (c.host) setenv("FAKE_ASPI_HOST", c.host, 1);
        std::string out;
        EXPECT_TRUE(Start(&out));
        EXPECT_EQ(out, kInit + c.output);
        EXPECT_EQ(access.Aspi().AdapterCount(), c.adapters);
        EXPECT_EQ(access.Session().Kind(), TRANSPORT_ASPI);
        // Compares addresses: the session must be the ASPI transport itself, with its state, not
        // another object of the same kind.
        EXPECT_EQ(&access.Session(), &access.Aspi());
        FakeAspiState* s = State();
        ASSERT_NE(s, nullptr);
        // One adapter stands for all: even with several, the last inquiry went to adapter 0.
        EXPECT_EQ(s->lastInquiry.SRB_Cmd, SC_HA_INQUIRY);
        EXPECT_EQ(s->lastInquiry.SRB_HaId, 0);
        // Unloading between cases makes each Start() load the manager and read its support value
        // anew.
        access.Stop();
        EXPECT_FALSE(Loaded());
        unsetenv("FAKE_ASPI_MANAGER");
        unsetenv("FAKE_ASPI_HOST");
    }
}

TEST_F(Aspi, NativeStartOnTheNtFamily) {
    std::string out;
    EXPECT_TRUE(Start(&out, false));
    EXPECT_EQ(out, "Notice: Using Native Linux SG_IO SCSI Interface...\r\n");
    EXPECT_EQ(access.Session().Kind(), TRANSPORT_NATIVE);
    EXPECT_EQ(&access.Session(), &access.Native());
    EXPECT_FALSE(Loaded());
    // Elsewhere ASPI is the only way.
    g_con.is_nt = 0;
    // No library is installed, so this start fails. The leading notice is what shows that ASPI was
    // tried although native was asked for.
    EXPECT_FALSE(Start(&out, false));
    EXPECT_EQ(out.rfind(kInit, 0), 0u);
}

// Checks the request record as the manager received it. Each request carries 0x40 for completion
// by event, with 0x08 added for data in and 0x10 for data out, giving 0x48 and 0x50. Adapter 1,
// target 3 and LUN 0 are those Running() opened.
TEST_F(Aspi, RequestFields) {
    FakeAspiState* s = Running();
    ASSERT_NE(s, nullptr);
    struct Case {
        const char* name;
        void (*run)(Drive&);
        uint8_t flags;
        uint32_t length;
        bool sectorData;
        uint8_t cdbLength;
    } cases[] = {
        {"no data", [](Drive& d) { TestUnitReady(d); }, 0x40, 0, false, 6},
        {"data in", [](Drive& d) { Inquiry(d); }, 0x48, 36, true, 6},
        {"data out",
         [](Drive& d) {
             static uint8_t list[20];
             ModeSelect10(d, list, sizeof list);
         },
         0x50, 20, false, 10},
        {"sector read of a data-out opcode",
         [](Drive& d) {
             // 0x55 is MODE SELECT(10), which sends data, yet the flags must say data in: the
             // direction comes from the call used, not from the opcode.
             d.NewCdb(10)[0] = 0x55;
             d.ReadIntoBuffer(2048);
         },
         0x48, 2048, true, 10},
        {"sector read of 27 raw sectors",
         [](Drive& d) {
             d.NewCdb(12)[0] = 0xBE;
             d.ReadIntoBuffer(SECTOR_READ_BYTES);
         },
         0x48, SECTOR_READ_BYTES, true, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run(drive());
        // A copy the fake took when the request arrived, which is why the status is still
        // SS_PENDING though the command has finished.
        const SRB_ExecSCSICmd e = s->lastExec;
        // Packed fields: read by value.
        uint32_t length = e.SRB_BufLen;
        uint8_t* pointer = e.SRB_BufPointer;
        void* postProc = e.SRB_PostProc;
        EXPECT_EQ(e.SRB_Cmd, SC_EXEC_SCSI_CMD);
        EXPECT_EQ(e.SRB_Status, SS_PENDING);
        EXPECT_EQ(e.SRB_Flags, c.flags);
        EXPECT_EQ(e.SRB_HaId, 1);
        EXPECT_EQ(e.SRB_Target, 3);
        EXPECT_EQ(e.SRB_Lun, 0);
        EXPECT_EQ(length, c.length);
        // Reads go straight into the drive's own buffer. The data-out case passes its own list, so
        // its pointer isn't compared.
        if (c.sectorData) {
            EXPECT_EQ(pointer, drive().Data());
        }
        if (c.length == 0) {
            EXPECT_EQ(pointer, nullptr);
        }
        EXPECT_EQ(e.SRB_SenseLen, 20);
        EXPECT_EQ(e.SRB_CDBLen, c.cdbLength);
        // With event completion this field carries the event handle, so it is set even for a
        // command without data.
        EXPECT_NE(postProc, nullptr);
    }
}

// Shows which status fields each kind of completion may touch. Only a check condition takes over
// the sense bytes; an error status sets aspiStatus and leaves the rest.
TEST_F(Aspi, Completions) {
    FakeAspiState* s = Running();
    ASSERT_NE(s, nullptr);
    struct Case {
        const char* name;
        FakeAspiMode mode;
        uint8_t status;
        uint8_t senseKey;  // sense byte 2 as sent
        bool ok;
        struct {
            uint8_t senseKey, asc, ascq, aspiStatus;
        } after;
    };
    // Recognisable leftovers: 0x55 and 0x66 still present afterwards prove that asc and ascq were
    // not written.
    const Status earlier = [] {
        Status st{};
        st.asc = 0x55;
        st.ascq = 0x66;
        return st;
    }();
    const Case cases[] = {
        {"completed", FAKE_COMPLETE, 0, 0, true, {0, 0x55, 0x66, 0}},
        {"completed later through the event", FAKE_PENDING, 0, 0, true, {0, 0x55, 0x66, 0}},
        {"check condition", FAKE_CHECK_CONDITION, 0, 0x03, false, {0x03, 0x11, 0x05, 0}},
        {"check condition, flag bit", FAKE_CHECK_CONDITION, 0, 0x23, false, {0x23, 0x11, 0x05, 0}},
        {"error status", FAKE_ERROR_STATUS, 0x82, 0, false, {0, 0x55, 0x66, 0x82}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Status& status = drive().LastStatus();
        status = earlier;
        s->mode = c.mode;
        s->status = c.status;
        std::memset(s->sense, 0, sizeof s->sense);
        // The sense bytes are filled in every case, also where they must be ignored. Byte 2 is
        // stored whole: 0x23 stays 0x23 and is not masked down to key 3.
        s->sense[2] = c.senseKey;
        s->sense[12] = 0x11;
        s->sense[13] = 0x05;
        std::memset(s->reply, 0, sizeof s->reply);
        std::memcpy(s->reply + 8, "REPLY", 5);
        // Cleared so that "REPLY" can only come from this request, and so that the string compared
        // below is terminated.
        std::memset(drive().Data(), 0, 64);
        EXPECT_EQ(Inquiry(drive()), c.ok);
        if (c.ok) {
            EXPECT_STREQ(reinterpret_cast<char*>(drive().Data() + 8), "REPLY");
        }
        EXPECT_EQ(status.senseKey, c.after.senseKey);
        EXPECT_EQ(status.asc, c.after.asc);
        EXPECT_EQ(status.ascq, c.after.ascq);
        EXPECT_EQ(status.aspiStatus, c.after.aspiStatus);
        EXPECT_EQ(status.osError, 0u);
        // ASPI tells no residual: what moved is what was asked.
        EXPECT_EQ(status.transferred, 36u);
        // The SCSI status is set for a check condition alone; the failed ASPI status of 0x82
        // leaves it 0.
        EXPECT_EQ(status.scsiStatus, c.mode == FAKE_CHECK_CONDITION ? STATUS_CHKCOND : 0);
    }
}

// Two failures in a row on one drive. If the second were judged by the target status of the first,
// its sense would be read and a key recorded.
TEST_F(Aspi, OldTargetStatusIsNotReadAsANewOne) {
    FakeAspiState* s = Running();
    ASSERT_NE(s, nullptr);
    s->mode = FAKE_CHECK_CONDITION;
    s->sense[2] = 5;
    EXPECT_FALSE(TestUnitReady(drive()));
    // Clears the drive's own copy, so a sense key found after the second request could only have
    // been set by that request.
    drive().LastStatus() = Status{};
    // The next request fails without CHECK CONDITION.
    s->mode = FAKE_ERROR_STATUS;
    s->status = SS_ERR;
    EXPECT_FALSE(TestUnitReady(drive()));
    EXPECT_EQ(drive().LastStatus().senseKey, 0);
    EXPECT_EQ(drive().LastStatus().aspiStatus, SS_ERR);
}

// Takes the full 15 s wait of one abandoned request.
TEST_F(Aspi, AbandonedRequestKeepsItsRecord) {
    FakeAspiState* s = Running();
    ASSERT_NE(s, nullptr);
    // A marker that is neither 0 nor the status the late completion brings, so any write to it
    // would show.
    drive().LastStatus().aspiStatus = 0xE1;
    s->mode = FAKE_NEVER;
    EXPECT_FALSE(TestUnitReady(drive()));
    EXPECT_EQ(drive().LastStatus().aspiStatus, 0xE1);  // nothing recorded over it
    EXPECT_EQ(drive().LastStatus().senseKey, 0);
    // The manager still owns this record and may write to it at any time, so the transport must
    // neither free nor reuse it.
    SRB_ExecSCSICmd* held = s->held;
    ASSERT_NE(held, nullptr);

    // The next request goes out on another record, to the same drive.
    s->mode = FAKE_COMPLETE;
    std::memcpy(s->reply + 8, "NEXT", 5);
    EXPECT_TRUE(Inquiry(drive()));
    // A different address proves that the held record was left alone, while adapter and target
    // must have been carried over to the new one.
    EXPECT_NE(s->lastPointer, held);
    EXPECT_EQ(s->lastExec.SRB_HaId, 1);
    EXPECT_EQ(s->lastExec.SRB_Target, 3);
    EXPECT_EQ(s->lastExec.CDBByte[0], 0x12);

    // Its late completion disturbs nothing that follows.
    FakeAspiCompleteHeldFn complete = Symbol<FakeAspiCompleteHeldFn>("fake_aspi_complete_held");
    ASSERT_NE(complete, nullptr);
    complete(SS_ERR);
    // This request finishes later through its event, so a wait ended early by the old request's
    // completion would show here. The held record isn't picked up again right after completing
    // either.
    s->mode = FAKE_PENDING;
    EXPECT_TRUE(TestUnitReady(drive()));
    EXPECT_NE(s->lastPointer, held);
    s->mode = FAKE_COMPLETE;
    EXPECT_TRUE(TestUnitReady(drive()));
}

// The two fakes count separately, so after each command one count must grow and the other stand
// still.
TEST_F(Aspi, DrivesOnBothTransports) {
    FakeAspiState* s = Running();
    ASSERT_NE(s, nullptr);
    // Drive enumeration asks the native drives under an ASPI session: a
    // drive on each transport, their commands interleaved.
    fake::Device native;
    EXPECT_EQ(access.Session().Kind(), TRANSPORT_ASPI);
    EXPECT_EQ(native.drive.Kind(), TRANSPORT_NATIVE);
    EXPECT_TRUE(Inquiry(native.drive));
    EXPECT_EQ(fake::Requests().size(), 1u);
    EXPECT_EQ(s->execCount, 0u);
    EXPECT_TRUE(TestUnitReady(drive()));
    EXPECT_EQ(fake::Requests().size(), 1u);
    EXPECT_EQ(s->execCount, 1u);
    EXPECT_EQ(s->lastExec.CDBByte[0], 0x00);
    // Queues sense for the native side only: key 2, not ready, with ASC 0x3A, medium not present.
    fake::Fake().replies.push_back(fake::Sense(2, 0x3A, 0x00));
    EXPECT_FALSE(TestUnitReady(native.drive));
    EXPECT_EQ(fake::Requests().size(), 2u);
    EXPECT_EQ(s->execCount, 1u);
    // Each failure stays with its own drive.
    EXPECT_EQ(native.drive.LastStatus().senseKey, 2);
    EXPECT_EQ(drive().LastStatus().senseKey, 0);

    // The enumeration's device-type queries go to the manager as they are.
    SRB_GDEVBlock query = {};
    query.SRB_Cmd = SC_GET_DEV_TYPE;
    // Sent without a drive and counted under otherCount, apart from the SCSI commands in
    // execCount.
    EXPECT_EQ(access.Aspi().SendRequest(&query), SS_COMP);
    EXPECT_EQ(s->otherCount, 1u);
}

TEST_F(Aspi, StopReleasesTheManager) {
    ASSERT_NE(Running(), nullptr);
    EXPECT_TRUE(Loaded());
    access.Stop();
    EXPECT_FALSE(Loaded());
    EXPECT_FALSE(access.Aspi().Started());
    EXPECT_EQ(access.Aspi().AdapterCount(), 0);
    // After Stop() a request yields 0 instead of reaching the unloaded library.
    EXPECT_EQ(access.Aspi().SendRequest(nullptr), 0u);
    // A drive still on the stopped transport reaches no manager.
    EXPECT_FALSE(TestUnitReady(drive()));
    // Stopping twice has to work, since TearDown calls Stop() again after this.
    access.Stop();
}
