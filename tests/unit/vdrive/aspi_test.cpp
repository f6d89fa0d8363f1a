// The ASPI manager library loaded with dlopen, as a client would: adapters,
// device types, CDB round trips, the pending path, and configured faults.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "device/aspi.h"

namespace {

struct Aspi {
    void* lib = nullptr;
    GetASPI32SupportInfoFn support = nullptr;
    SendASPI32CommandFn send = nullptr;
};

Aspi open_aspi(const char* path) {
    Aspi a;
    a.lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!a.lib) return a;
    a.support = reinterpret_cast<GetASPI32SupportInfoFn>(dlsym(a.lib, "GetASPI32SupportInfo"));
    a.send = reinterpret_cast<SendASPI32CommandFn>(dlsym(a.lib, "SendASPI32Command"));
    return a;
}

struct Event : AspiEvent {
    std::mutex mu;
    std::condition_variable cv;
    bool set = false;
    Event() { signal = &Event::fire; }
    static void fire(AspiEvent* e) {
        Event* self = static_cast<Event*>(e);
        std::lock_guard<std::mutex> lock(self->mu);
        self->set = true;
        self->cv.notify_all();
    }
    // A safety limit only: the requests complete in milliseconds.
    bool wait() {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(30), [this] { return set; });
    }
    bool is_set() {
        std::lock_guard<std::mutex> lock(mu);
        return set;
    }
};

std::string temp_path(const char* name) { return testing::TempDir() + name; }

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Each test may run in a process of its own (and several at once): the files
// carry the process id.
std::string log_name() { return "vdrive_aspi_test." + std::to_string(getpid()) + ".log"; }

const char* kConfig =
    "# two adapters, four drives\n"
    "[drive]\n"
    "address = 0:0:0\n"
    "product = PCE GAME DRIVE\n"
    "game = 0\n"
    "speeds = 24 16 8 4\n"
    "[drive]\n"
    "address = 0:1:0\n"
    "product = MUSIC DRIVE\n"
    "block_descriptors = yes\n"
    "disc = title \"Album\" audio 3000 title \"One\" audio 2000 title \"Two\" session mode1 500\n"
    "[drive]\n"
    "address = 1:2:0\n"
    "product = FAULTY DRIVE\n"
    "disc = mode1 1000, audio 1000\n"
    "fault = op=BE lba=100-109 sense=03/11/00 times=2\n"
    "fault = op=28 status=busy times=1\n"
    "fault = op=44 sense=23/11/00\n"
    "fault = op=00 aspi=0xE5 times=1\n"
    "[drive]\n"
    "address = 1:3:0\n"
    "product = SLOW DRIVE\n"
    "disc = audio 500\n"
    "fault = op=43 aspi=pending delay=50 times=1\n"
    "fault = op=BB aspi=never times=1\n";

class AspiLibrary : public testing::Test {
protected:
    static Aspi aspi;
    static void SetUpTestSuite() {
        std::string cfg = temp_path(("vdrive_aspi_test." + std::to_string(getpid()) + ".cfg").c_str());
        write_file(cfg, "log = " + log_name() + "\n" + kConfig);
        setenv("VDRIVE_CONFIG", cfg.c_str(), 1);
        aspi = open_aspi(VDRIVE_ASPI_LIB);
        if (aspi.support) first_support = aspi.support();  // what a client does first
    }
    static uint32_t first_support;

    struct Result {
        uint32_t returned;
        SRB_ExecSCSICmd srb;
        std::vector<uint8_t> data;
    };

    // One request, waited for through its event like the transport does.
    static Result exec(int ha, int target, std::vector<uint8_t> cdb, uint32_t length,
                       std::vector<uint8_t> out = {}) {
        Result r;
        std::memset(&r.srb, 0, sizeof r.srb);
        r.data = out.empty() ? std::vector<uint8_t>(length, 0) : out;
        Event ev;
        r.srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
        r.srb.SRB_HaId = static_cast<uint8_t>(ha);
        r.srb.SRB_Target = static_cast<uint8_t>(target);
        r.srb.SRB_Flags = length ? (out.empty() ? 0x48 : 0x50) : 0x40;
        r.srb.SRB_BufLen = length;
        r.srb.SRB_BufPointer = length ? r.data.data() : nullptr;
        r.srb.SRB_SenseLen = 20;
        r.srb.SRB_CDBLen = static_cast<uint8_t>(cdb.size());
        r.srb.SRB_PostProc = &ev;
        std::memcpy(r.srb.CDBByte, cdb.data(), cdb.size());
        r.returned = aspi.send(&r.srb);
        if (r.returned == SS_PENDING) {
            EXPECT_TRUE(ev.wait());
        }
        return r;
    }
};
Aspi AspiLibrary::aspi;
uint32_t AspiLibrary::first_support;

uint32_t disc_id(const uint8_t* toc) {
    int count = toc[3] - toc[2] + 1, sum = 0;
    auto secs = [&](int i) { return toc[4 + 8 * i + 5] * 60 + toc[4 + 8 * i + 6]; };
    for (int i = 0; i < count; ++i)
        for (int s = secs(i); s > 0; s /= 10) sum += s % 10;
    return static_cast<uint32_t>((sum % 255) << 24 | (secs(count) - secs(0)) << 8 | count);
}

}  // namespace

TEST_F(AspiLibrary, EnumeratesAdaptersAndDevices) {
    ASSERT_NE(aspi.lib, nullptr) << dlerror();
    ASSERT_NE(aspi.support, nullptr);
    ASSERT_NE(aspi.send, nullptr);
    EXPECT_EQ(first_support, 0x0102u);
    EXPECT_EQ(aspi.support(), 0x0102u);
    for (int ha = 0; ha < 3; ++ha) {
        SRB_HAInquiry q;
        std::memset(&q, 0, sizeof q);
        q.SRB_Cmd = SC_HA_INQUIRY;
        q.SRB_HaId = static_cast<uint8_t>(ha);
        uint32_t st = aspi.send(&q);
        EXPECT_EQ(st, ha < 2 ? SS_COMP : SS_INVALID_HA);
        EXPECT_EQ(q.SRB_Status, st);
        if (ha < 2) {
            EXPECT_EQ(q.HA_Count, 2);
            EXPECT_STREQ(reinterpret_cast<char*>(q.HA_ManagerId), "VDRIVE ASPI32");
            EXPECT_STREQ(reinterpret_cast<char*>(q.HA_Identifier), "VDRIVE HOST");
        }
    }
    std::vector<std::string> found;
    for (int ha = 0; ha < 2; ++ha)
        for (int t = 0; t < 7; ++t)
            for (int l = 0; l < 7; ++l) {
                SRB_GDEVBlock g;
                std::memset(&g, 0, sizeof g);
                g.SRB_Cmd = SC_GET_DEV_TYPE;
                g.SRB_HaId = static_cast<uint8_t>(ha);
                g.SRB_Target = static_cast<uint8_t>(t);
                g.SRB_Lun = static_cast<uint8_t>(l);
                aspi.send(&g);
                if (g.SRB_DeviceType == DTYPE_CDROM) {
                    EXPECT_EQ(g.SRB_Status, SS_COMP);
                    found.push_back(std::to_string(ha) + ":" + std::to_string(t) + ":" +
                                    std::to_string(l));
                } else {
                    EXPECT_EQ(g.SRB_Status, SS_NO_DEVICE);
                }
            }
    EXPECT_EQ(found, (std::vector<std::string>{"0:0:0", "0:1:0", "1:2:0", "1:3:0"}));
    auto r = exec(0, 5, {0, 0, 0, 0, 0, 0}, 0);
    EXPECT_EQ(r.returned, SS_NO_DEVICE);
    SRB_Header bad = {0x77, 0, 0, 0, 0};
    EXPECT_EQ(aspi.send(&bad), SS_INVALID_CMD);
}

TEST_F(AspiLibrary, RoundTripsOfTheGameDrive) {
    auto inq = exec(0, 0, {0x12, 0, 0, 0, 36, 0}, 36);
    ASSERT_EQ(inq.returned, SS_COMP);
    EXPECT_EQ(inq.srb.SRB_TargStat, STATUS_GOOD);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(inq.data.data()) + 8, 28),
              "VDRIVE  PCE GAME DRIVE  1.00");
    auto toc = exec(0, 0, {0x43, 0x02, 0, 0, 0, 0, 0, 0x03, 0x24, 0}, 804);
    ASSERT_EQ(toc.returned, SS_COMP);
    EXPECT_EQ(disc_id(toc.data.data()), 0x0108C613u) << "recognised as row 0 of the game table";
    // speeds 24 16 8 4: maximum, then 12x asked gets 8x
    exec(0, 0, {0xBB, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, 0);
    auto page = exec(0, 0, {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 30, 0}, 30);
    EXPECT_EQ(page.data[8 + 8] << 8 | page.data[8 + 9], 4234);
    auto set = exec(0, 0, {0xBB, 0, 0x08, 0x45, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, 0);
    EXPECT_EQ(set.returned, SS_COMP);
    page = exec(0, 0, {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 30, 0}, 30);
    EXPECT_EQ(page.data[8 + 14] << 8 | page.data[8 + 15], 1411);
    // every kind of sector: audio, raw data, user data, READ(10), READ HEADER
    auto audio = exec(0, 0, {0xBE, 0x04, 0, 0, 0, 10, 0, 0, 27, 0xF8, 0, 0}, 63504);
    EXPECT_EQ(audio.returned, SS_COMP);
    auto raw = exec(0, 0, {0xBE, 0x00, 0, 0, 0x0E, 0x16, 0, 0, 1, 0xF8, 0, 0}, 63504);
    ASSERT_EQ(raw.returned, SS_COMP);
    EXPECT_EQ(raw.data[15], 1) << "mode 1 header of LBA 3606";
    auto user = exec(0, 0, {0xBE, 0x00, 0, 0, 0x0E, 0x16, 0, 0, 1, 0x10, 0, 0}, 63504);
    auto r10 = exec(0, 0, {0x28, 0, 0, 0, 0x0E, 0x16, 0, 0, 1, 0}, 63504);
    ASSERT_EQ(r10.returned, SS_COMP);
    EXPECT_EQ(0, std::memcmp(user.data.data(), raw.data.data() + 16, 2048));
    EXPECT_EQ(0, std::memcmp(r10.data.data(), raw.data.data() + 16, 2048));
    EXPECT_EQ(0, std::memcmp(r10.data.data() + 1, "CD001", 5)) << "the volume descriptor";
    auto hdr = exec(0, 0, {0x44, 0, 0, 0, 0x0E, 0x16, 0, 0, 8, 0}, 8);
    EXPECT_EQ(hdr.data[0], 1);
    auto cdda_on_data = exec(0, 0, {0xBE, 0x04, 0, 0, 0x0E, 0x16, 0, 0, 1, 0xF8, 0, 0}, 63504);
    EXPECT_EQ(cdda_on_data.returned, SS_ERR);
    EXPECT_EQ(cdda_on_data.srb.SRB_TargStat, STATUS_CHKCOND);
    EXPECT_EQ(cdda_on_data.srb.SenseArea[2], 0x05);
    EXPECT_EQ(cdda_on_data.srb.SenseArea[12], 0x64);
    // MODE SELECT with data out; the retry count stays
    auto p01 = exec(0, 0, {0x5A, 0, 0x01, 0, 0, 0, 0, 0, 20, 0}, 20);
    auto list = p01.data;
    list[8 + 3] = 5;
    auto sel = exec(0, 0, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 20, 0}, 20, list);
    EXPECT_EQ(sel.returned, SS_COMP);
    EXPECT_EQ(exec(0, 0, {0x5A, 0, 0x01, 0, 0, 0, 0, 0, 20, 0}, 20).data[11], 5);
    // the request log names what was sent
    std::string log = read_file(temp_path(log_name().c_str()));
    EXPECT_NE(log.find("EXEC 0:0:0 55 10 00 00 00 00 00 00 14 00 len=20 out=00 12 00 00 00 00 00 "
                       "00 81 0A 00 05"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("EXEC 0:0:0 BE 04 00 00 0E 16 00 00 01 F8 00 00 len=63504 -> CHECK 05/64/00"),
              std::string::npos);
    EXPECT_NE(log.find("SUPPORT -> 0102"), std::string::npos);
}

TEST_F(AspiLibrary, MusicDriveTocCdTextAndCapabilities) {
    auto full = exec(0, 1, {0x43, 0, 2, 0, 0, 0, 0, 0x04, 0x50, 0}, 1104);
    ASSERT_EQ(full.returned, SS_COMP);
    EXPECT_EQ(full.data[3], 2) << "two sessions";
    auto text = exec(0, 1, {0x43, 0, 5, 0, 0, 0, 0, 0x98, 0x00, 0}, 38912);
    ASSERT_EQ(text.returned, SS_COMP);
    EXPECT_EQ(text.data[4], 0x80);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text.data.data()) + 8, 6), std::string("Album\0", 6));
    auto page = exec(0, 1, {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 30, 0}, 30);
    EXPECT_EQ(page.data[7], 8) << "block descriptors";
    EXPECT_EQ(page.data[16], 0x2A);
}

TEST_F(AspiLibrary, MeetsEachConfiguredFault) {
    // range fault: fails twice, then reads
    for (int i = 0; i < 3; ++i) {
        auto r = exec(1, 2, {0xBE, 0, 0, 0, 0, 98, 0, 0, 4, 0x10, 0, 0}, 63504);
        if (i < 2) {
            EXPECT_EQ(r.returned, SS_ERR);
            EXPECT_EQ(r.srb.SRB_TargStat, STATUS_CHKCOND);
            EXPECT_EQ(r.srb.SenseArea[2], 0x03);
            EXPECT_EQ(r.srb.SenseArea[12], 0x11);
            EXPECT_EQ(r.srb.SenseArea[6], 100) << "information: the first bad sector";
        } else {
            EXPECT_EQ(r.returned, SS_COMP);
        }
    }
    auto busy = exec(1, 2, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2048);
    EXPECT_EQ(busy.returned, SS_ERR);
    EXPECT_EQ(busy.srb.SRB_TargStat, STATUS_BUSY);
    EXPECT_EQ(busy.srb.SenseArea[2], 0) << "BUSY carries no sense";
    EXPECT_EQ(exec(1, 2, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2048).returned, SS_COMP);
    auto flagged = exec(1, 2, {0x44, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 8);
    EXPECT_EQ(flagged.srb.SenseArea[2], 0x23) << "sense key byte with a flag bit";
    auto tur = exec(1, 2, {0, 0, 0, 0, 0, 0}, 0);
    EXPECT_EQ(tur.returned, 0xE5u);
    EXPECT_EQ(tur.srb.SRB_Status, 0xE5);
    EXPECT_EQ(exec(1, 2, {0, 0, 0, 0, 0, 0}, 0).returned, SS_COMP);
}

TEST_F(AspiLibrary, PendingAndNeverCompletingRequests) {
    // completes later, through the event
    auto toc = exec(1, 3, {0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0}, 804);
    EXPECT_EQ(toc.returned, SS_PENDING);
    EXPECT_EQ(toc.srb.SRB_Status, SS_COMP);
    EXPECT_EQ(toc.data[3], 1);
    // never completes: still pending after later requests have completed
    SRB_ExecSCSICmd srb;
    std::memset(&srb, 0, sizeof srb);
    Event ev;
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_HaId = 1;
    srb.SRB_Target = 3;
    srb.SRB_Flags = 0x40;
    srb.SRB_SenseLen = 20;
    srb.SRB_CDBLen = 12;
    srb.SRB_PostProc = &ev;
    srb.CDBByte[0] = 0xBB;
    EXPECT_EQ(aspi.send(&srb), SS_PENDING);
    EXPECT_EQ(exec(1, 3, {0x00, 0, 0, 0, 0, 0}, 0).returned, SS_COMP);
    EXPECT_EQ(exec(1, 3, {0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0}, 804).returned, SS_COMP);
    EXPECT_EQ(srb.SRB_Status, SS_PENDING);
    EXPECT_FALSE(ev.is_set());
    // until the client aborts it
    SRB_Abort a;
    std::memset(&a, 0, sizeof a);
    a.SRB_Cmd = SC_ABORT_SRB;
    a.SRB_HaId = 1;
    a.SRB_ToAbort = &srb;
    EXPECT_EQ(aspi.send(&a), SS_COMP);
    EXPECT_EQ(srb.SRB_Status, SS_ABORTED);
    EXPECT_TRUE(ev.is_set());
    EXPECT_EQ(aspi.send(&a), SS_ABORT_FAIL) << "nothing left to abort";
}

// Managers that cannot serve: each in a process of its own, so that the
// library starts afresh with its own configuration.
class AspiStartup : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    static void expect_support(const char* config, uint32_t want) {
        std::string cfg = temp_path(("vdrive_startup." + std::to_string(getpid()) + ".cfg").c_str());
        write_file(cfg, config);
        setenv("VDRIVE_CONFIG", cfg.c_str(), 1);
        Aspi a = open_aspi(VDRIVE_ASPI_LIB);
        if (!a.support) _exit(2);
        _exit(a.support() == want ? 0 : 1);
    }
};

TEST_F(AspiStartup, NoAdaptersFailureStatusAndBadConfiguration) {
    EXPECT_EXIT(expect_support("adapters = 0\n[drive]\ndisc = audio 10\n", 0xE800),
                testing::ExitedWithCode(0), "");
    EXPECT_EXIT(expect_support("", 0xE800), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(expect_support("support_status = 0xE4\n[drive]\ndisc = audio 10\n", 0xE401),
                testing::ExitedWithCode(0), "");
    EXPECT_EXIT(expect_support("[drive]\ndisc = wobble\n", 0xE400), testing::ExitedWithCode(0),
                "vdrive: .*line 2: disc: unknown word wobble");
}

TEST(AspiVariants, EachLacksOneExport) {
    Aspi no_send = open_aspi(VDRIVE_ASPI_NO_SEND);
    ASSERT_NE(no_send.lib, nullptr) << dlerror();
    EXPECT_NE(no_send.support, nullptr);
    EXPECT_EQ(no_send.send, nullptr);
    Aspi no_support = open_aspi(VDRIVE_ASPI_NO_SUPPORT);
    ASSERT_NE(no_support.lib, nullptr) << dlerror();
    EXPECT_EQ(no_support.support, nullptr);
    EXPECT_NE(no_support.send, nullptr);
}
