// The ASPI manager library loaded with dlopen (LoadLibrary on Windows), as a
// client would: adapters, device types, CDB round trips, the pending path,
// and configured faults.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
#include <stdlib.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "device/aspi.h"

namespace {

#ifdef _WIN32

// Relative to this program's folder: a cross build knows no Windows path of
// the libraries.
std::string lib_path(const char* relative) {
    char exe[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
    std::string dir(exe, n < sizeof exe ? n : 0);
    // When no separator is found, find_last_of gives npos, and npos + 1 wraps to 0, so the whole
    // string is erased and the relative path is used as it stands. That also covers a file name
    // too long for the buffer, which leaves dir empty.
    dir.erase(dir.find_last_of("\\/") + 1);
    return dir + relative;
}
void* lib_open(const char* name) { return LoadLibraryA(lib_path(name).c_str()); }
void* lib_symbol(void* lib, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
}
void lib_close(void* lib) { FreeLibrary(static_cast<HMODULE>(lib)); }
std::string lib_error() { return "LoadLibrary error " + std::to_string(GetLastError()); }
// The variable must be set before the library is asked for anything, so both fixtures call this
// ahead of open_aspi.
void set_config(const std::string& path) { _putenv_s("VDRIVE_CONFIG", path.c_str()); }
int process_id() { return _getpid(); }

// SRB_EVENT_NOTIFY: a Win32 event handle in SRB_PostProc, set once the
// request has completed.
struct Event {
    // A manual-reset event that starts unset: it stays set once signalled, so is_set can look at
    // it without using up the signal that wait needs.
    HANDLE handle = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Event() = default;
    // A copy would close the same handle a second time.
    Event(const Event&) = delete;
    ~Event() { CloseHandle(handle); }
    void* post() { return handle; }
    // A safety limit only: the requests complete in milliseconds.
    bool wait() { return WaitForSingleObject(handle, 30000) == WAIT_OBJECT_0; }
    bool is_set() { return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; }
};

#else

// RTLD_NOW makes an unresolved symbol fail here rather than at the first call, and RTLD_LOCAL
// keeps the library's symbols from satisfying those of other libraries.
void* lib_open(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void* lib_symbol(void* lib, const char* name) { return dlsym(lib, name); }
void lib_close(void* lib) { dlclose(lib); }
std::string lib_error() {
    // dlerror clears its message when read and gives null when there is none, so the result is
    // kept and tested instead of calling it twice.
    const char* e = dlerror();
    return e ? e : "";
}
void set_config(const std::string& path) { setenv("VDRIVE_CONFIG", path.c_str(), 1); }
int process_id() { return getpid(); }

// SRB_EVENT_NOTIFY without Win32 events: an AspiEvent in SRB_PostProc.
struct Event : AspiEvent {
    std::mutex mu;
    std::condition_variable cv;
    bool set = false;
    Event() { signal = &Event::fire; }
    // Runs on whichever thread completes the request. Notifying while the lock is held means the
    // waiter cannot return from wait, and go on to destroy the condition variable, while
    // notify_all is still running.
    static void fire(AspiEvent* e) {
        Event* self = static_cast<Event*>(e);
        std::lock_guard<std::mutex> lock(self->mu);
        self->set = true;
        self->cv.notify_all();
    }
    // The cast to the base comes before the conversion to void*, so that the address handed over
    // is that of the AspiEvent part, which fire casts back to Event.
    void* post() { return static_cast<AspiEvent*>(this); }
    // A safety limit only: the requests complete in milliseconds.
    bool wait() {
        std::unique_lock<std::mutex> lock(mu);
        // Testing the flag covers a completion that came before the wait began, as well as
        // spurious wakeups. The result is false if 30 seconds pass without it.
        return cv.wait_for(lock, std::chrono::seconds(30), [this] { return set; });
    }
    bool is_set() {
        std::lock_guard<std::mutex> lock(mu);
        return set;
    }
};

#endif

// The library handle and its two entry points. Nothing here closes the library by itself: a test
// that wants it unloaded calls lib_close.
struct Aspi {
    void* lib = nullptr;
    GetASPI32SupportInfoFn support = nullptr;
    SendASPI32CommandFn send = nullptr;
};

// Does not fail on a missing library or export but leaves the matching pointer null, so callers
// can tell which part is absent. The variant tests depend on this.
Aspi open_aspi(const char* path) {
    Aspi a;
    a.lib = lib_open(path);
    if (!a.lib) return a;
    a.support = reinterpret_cast<GetASPI32SupportInfoFn>(lib_symbol(a.lib, "GetASPI32SupportInfo"));
    a.send = reinterpret_cast<SendASPI32CommandFn>(lib_symbol(a.lib, "SendASPI32Command"));
    return a;
}

std::string temp_path(const char* name) { return testing::TempDir() + name; }

void write_file(const std::string& path, const std::string& text) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, and the
    // file is complete before the library looks for it.
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, so a later search of the log fails rather
// than this function.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Each test may run in a process of its own (and several at once): the files
// carry the process id.
std::string log_name() { return "vdrive_aspi_test." + std::to_string(process_id()) + ".log"; }

// Addresses are adapter:target:lun, and op is the first CDB byte in hex. A fault with times=N is
// used up by N matching requests, so the order of requests to a drive decides what each one meets;
// a fault without times stays in force. ISO_FILE is a placeholder that SetUpTestSuite replaces.
// The tests repeat values from this text, such as speeds, disc layouts and fault ranges, and have
// to change with it.
const char* kConfig =
    "# two adapters, seven drives\n"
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
    "iso = ISO_FILE\n"
    "fault = op=43 aspi=pending delay=50 times=1\n"
    "fault = op=BB aspi=never times=1\n"
    "fault = op=25 aspi=pending delay=200 times=2\n"
    "[drive]\n"
    "address = 1:4:0\n"
    "product = XA DRIVE\n"
    "disc = form1 600, form2 600\n"
    "[drive]\n"
    "address = 1:5:0\n"
    "product = MISREPORTING\n"
    "disc = audio 1000, session mode1 300\n"
    "fault = op=BE short=16 times=1\n"
    "fault = op=BE sense=05/20/00 junk skip=1 times=2\n"
    "toc_raw = 00 12 01 01  00 10 01 00 00 00 00 96  00 10 AA 00 00 00 00 00\n"
    "[drive]\n"
    "address = 1:6:0\n"
    "product = UNALIGNED CUT\n"
    "disc = mode1 1000\n"
    "transfer_mod512 = yes\n";

// Loads one library for all the tests of the suite that run in a process. Drive settings and
// used-up faults therefore carry over from one test to the next, which is why the tests that
// depend on faults have drives to themselves or use different opcodes.
class AspiLibrary : public testing::Test {
protected:
    static Aspi aspi;
    static void SetUpTestSuite() {
        std::string cfg =
            temp_path(("vdrive_aspi_test." + std::to_string(process_id()) + ".cfg").c_str());
        // an image file, named relative to the configuration's folder
        const std::string iso = "vdrive_aspi_test." + std::to_string(process_id()) + ".iso";
        // The image is 500 sectors of 2048 bytes, which the READ CAPACITY test later sees as a
        // last LBA of 499.
        write_file(temp_path(iso.c_str()), std::string(500 * 2048, '\0'));
        std::string text = kConfig;
        // 8 is the length of the placeholder ISO_FILE.
        text.replace(text.find("ISO_FILE"), 8, iso);
        // The log setting goes before the first [drive] section, so it belongs to no drive. The
        // name is relative, and the tests read the log back from the same temporary folder as the
        // configuration.
        write_file(cfg, "log = " + log_name() + "\n" + text);
        // The configuration file is complete and the variable set before the library is opened, so
        // that it starts with this setup.
        set_config(cfg);
        aspi = open_aspi(VDRIVE_ASPI_LIB);
        if (aspi.support) first_support = aspi.support();  // what a client does first
    }
    static uint32_t first_support;

    // What one request left behind. returned is the immediate answer of send; srb.SRB_Status is
    // the final one, and the two differ when the request was pending.
    struct Result {
        uint32_t returned;
        SRB_ExecSCSICmd srb;
        std::vector<uint8_t> data;
    };

    // One request, waited for through its event like the transport does.
    static Result exec(int ha, int target, std::vector<uint8_t> cdb, uint32_t length,
                       std::vector<uint8_t> out = {}, uint8_t fill = 0) {
        Result r;
        std::memset(&r.srb, 0, sizeof r.srb);
        // Data to send doubles as the transfer buffer, so length must not exceed its size.
        // Otherwise the buffer is length bytes of fill, which lets a test see how far the drive
        // wrote.
        r.data = out.empty() ? std::vector<uint8_t>(length, fill) : out;
        Event ev;
        r.srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
        r.srb.SRB_HaId = static_cast<uint8_t>(ha);
        r.srb.SRB_Target = static_cast<uint8_t>(target);
        // 0x40 asks for event notification, 0x08 adds a transfer in and 0x10 a transfer out. A
        // request without data carries the notification bit alone.
        r.srb.SRB_Flags = length ? (out.empty() ? 0x48 : 0x50) : 0x40;
        r.srb.SRB_BufLen = length;
        r.srb.SRB_BufPointer = length ? r.data.data() : nullptr;
        r.srb.SRB_SenseLen = 20;
        // The length comes from the CDB as given and is not checked against the opcode, so a test
        // can send a command cut short. The CDB must fit in CDBByte.
        r.srb.SRB_CDBLen = static_cast<uint8_t>(cdb.size());
        r.srb.SRB_PostProc = ev.post();
        std::memcpy(r.srb.CDBByte, cdb.data(), cdb.size());
        r.returned = aspi.send(&r.srb);
        // A request that is not pending has already finished and needs no wait. A pending one
        // still refers to ev and the buffer, so it has to complete before this function returns.
        if (r.returned == SS_PENDING) {
            EXPECT_TRUE(ev.wait());
        }
        return r;
    }
};
Aspi AspiLibrary::aspi;
uint32_t AspiLibrary::first_support;

// Computes a disc identifier from a table of contents in minute/second form. Bytes 2 and 3 are the
// first and last track, and 8-byte entries start at byte 4, with minutes at offset 5 and seconds
// at 6. The entry after the last track is the lead-out, so secs(count) is valid.
uint32_t disc_id(const uint8_t* toc) {
    int count = toc[3] - toc[2] + 1, sum = 0;
    auto secs = [&](int i) { return toc[4 + 8 * i + 5] * 60 + toc[4 + 8 * i + 6]; };
    for (int i = 0; i < count; ++i)
        for (int s = secs(i); s > 0; s /= 10) sum += s % 10;
    // The top byte is the digit sum modulo 255, the middle two are the playing time in seconds and
    // the low byte is the track count. A start at 75 s adds 7 + 5 = 12 to the sum. In 0x0108C613
    // the parts are 1, 0x08C6 = 2246 seconds and 0x13 = 19 tracks.
    return static_cast<uint32_t>((sum % 255) << 24 | (secs(count) - secs(0)) << 8 | count);
}

}  // namespace

// Looks for devices the way a client does: support information first, then each adapter, then the
// device type at each address.
TEST_F(AspiLibrary, EnumeratesAdaptersAndDevices) {
    ASSERT_NE(aspi.lib, nullptr) << lib_error();
    ASSERT_NE(aspi.support, nullptr);
    ASSERT_NE(aspi.send, nullptr);
    // The high byte is the status, 1 for success, and the low byte is the number of adapters, here
    // 2.
    EXPECT_EQ(first_support, 0x0102u);
    EXPECT_EQ(aspi.support(), 0x0102u);
    // Adapter 2 is one past the last, so the third pass checks the refusal.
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
                // The return value is not needed: the device type tells a drive from an empty
                // address, and SRB_Status is checked either way.
                aspi.send(&g);
                if (g.SRB_DeviceType == DTYPE_CDROM) {
                    EXPECT_EQ(g.SRB_Status, SS_COMP);
                    found.push_back(std::to_string(ha) + ":" + std::to_string(t) + ":" +
                                    std::to_string(l));
                } else {
                    EXPECT_EQ(g.SRB_Status, SS_NO_DEVICE);
                }
            }
    // The order follows the loops: adapter, then target, then lun.
    EXPECT_EQ(found, (std::vector<std::string>{"0:0:0", "0:1:0", "1:2:0", "1:3:0", "1:4:0", "1:5:0",
                                               "1:6:0"}));
    // Adapter 0 exists but has no target 5, so the error is about the device and not the adapter.
    auto r = exec(0, 5, {0, 0, 0, 0, 0, 0}, 0);
    EXPECT_EQ(r.returned, SS_NO_DEVICE);
    // A bare header is enough here, because an unknown command code is refused whatever record
    // would follow it.
    SRB_Header bad = {0x77, 0, 0, 0, 0};
    EXPECT_EQ(aspi.send(&bad), SS_INVALID_CMD);
}

// Sends one drive the commands a ripper needs and compares the answers with each other. The steps
// depend on their order, since the speed and the retry count set on the way are read back later.
TEST_F(AspiLibrary, RoundTripsOfTheGameDrive) {
    auto inq = exec(0, 0, {0x12, 0, 0, 0, 36, 0}, 36);
    ASSERT_EQ(inq.returned, SS_COMP);
    EXPECT_EQ(inq.srb.SRB_TargStat, STATUS_GOOD);
    // Standard INQUIRY data has 8 bytes of vendor, 16 of product and 4 of revision from byte 8 on,
    // padded with spaces: 28 characters in all.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(inq.data.data()) + 8, 28),
              "VDRIVE  PCE GAME DRIVE  1.00");
    // The 0x02 bit asks for minute/second addresses, which disc_id needs. The length 0x0324 is 804
    // bytes: a 4-byte header and room for 100 entries of 8.
    auto toc = exec(0, 0, {0x43, 0x02, 0, 0, 0, 0, 0, 0x03, 0x24, 0}, 804);
    ASSERT_EQ(toc.returned, SS_COMP);
    EXPECT_EQ(disc_id(toc.data.data()), 0x0108C613u) << "recognised as row 0 of the game table";
    // speeds 24 16 8 4: maximum, then 12x asked gets 8x
    exec(0, 0, {0xBB, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, 0);
    auto page = exec(0, 0, {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 30, 0}, 30);
    // The mode page starts after an 8-byte header, and its bytes 8 and 9 hold the maximum speed in
    // kB/s. One speed step is 176.4 kB/s, so 24x gives 4234.
    EXPECT_EQ(page.data[8 + 8] << 8 | page.data[8 + 9], 4234);
    // 0x0845 is 2117 kB/s, or 12x. The drive has no such speed and takes the next lower in its
    // list, 8x, which bytes 14 and 15 of the page report as 1411.
    auto set = exec(0, 0, {0xBB, 0, 0x08, 0x45, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, 0);
    EXPECT_EQ(set.returned, SS_COMP);
    page = exec(0, 0, {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 30, 0}, 30);
    EXPECT_EQ(page.data[8 + 14] << 8 | page.data[8 + 15], 1411);
    // every kind of sector: audio, raw data, user data, READ(10), READ HEADER
    auto audio = exec(0, 0, {0xBE, 0x04, 0, 0, 0, 10, 0, 0, 27, 0xF8, 0, 0}, 63504);
    // 63504 bytes are exactly the 27 sectors of 2352 bytes that the CDB asks for.
    EXPECT_EQ(audio.returned, SS_COMP);
    // 0x0E16 is LBA 3606. A sector type of 0 accepts any kind, and 0xF8 asks for the whole
    // 2352-byte sector.
    auto raw = exec(0, 0, {0xBE, 0x00, 0, 0, 0x0E, 0x16, 0, 0, 1, 0xF8, 0, 0}, 63504);
    ASSERT_EQ(raw.returned, SS_COMP);
    EXPECT_EQ(raw.data[15], 1) << "mode 1 header of LBA 3606";
    auto user = exec(0, 0, {0xBE, 0x00, 0, 0, 0x0E, 0x16, 0, 0, 1, 0x10, 0, 0}, 63504);
    auto r10 = exec(0, 0, {0x28, 0, 0, 0, 0x0E, 0x16, 0, 0, 1, 0}, 63504);
    ASSERT_EQ(r10.returned, SS_COMP);
    // User data of a mode 1 sector follows 12 bytes of sync and 4 of header, hence the offset of
    // 16 into the raw sector.
    EXPECT_EQ(0, std::memcmp(user.data.data(), raw.data.data() + 16, 2048));
    EXPECT_EQ(0, std::memcmp(r10.data.data(), raw.data.data() + 16, 2048));
    EXPECT_EQ(0, std::memcmp(r10.data.data() + 1, "CD001", 5)) << "the volume descriptor";
    auto hdr = exec(0, 0, {0x44, 0, 0, 0, 0x0E, 0x16, 0, 0, 8, 0}, 8);
    EXPECT_EQ(hdr.data[0], 1);
    // The same sector again, but with audio as the expected type: the drive must refuse with an
    // illegal request (05), code 64, instead of handing over data.
    auto cdda_on_data = exec(0, 0, {0xBE, 0x04, 0, 0, 0x0E, 0x16, 0, 0, 1, 0xF8, 0, 0}, 63504);
    EXPECT_EQ(cdda_on_data.returned, SS_ERR);
    EXPECT_EQ(cdda_on_data.srb.SRB_TargStat, STATUS_CHKCOND);
    EXPECT_EQ(cdda_on_data.srb.SenseArea[2], 0x05);
    EXPECT_EQ(cdda_on_data.srb.SenseArea[12], 0x64);
    // SRB_CDBLen is what the drive gets: READ CD in 10 bytes is refused
    auto short_cdb = exec(0, 0, {0xBE, 0x04, 0, 0, 0, 10, 0, 0, 1, 0xF8}, 63504);
    EXPECT_EQ(short_cdb.returned, SS_ERR);
    EXPECT_EQ(short_cdb.srb.SenseArea[2], 0x05);
    EXPECT_EQ(short_cdb.srb.SenseArea[12], 0x24);
    // MODE SELECT with data out; the retry count stays
    auto p01 = exec(0, 0, {0x5A, 0, 0x01, 0, 0, 0, 0, 0, 20, 0}, 20);
    // The list to send is the page just read with one byte changed, so the other settings keep
    // their values. Offset 8 + 3 is the retry count, behind the 8-byte header.
    auto list = p01.data;
    list[8 + 3] = 5;
    auto sel = exec(0, 0, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 20, 0}, 20, list);
    EXPECT_EQ(sel.returned, SS_COMP);
    // Byte 11 is the same 8 + 3, read from the drive again to show that the change lasted.
    EXPECT_EQ(exec(0, 0, {0x5A, 0, 0x01, 0, 0, 0, 0, 0, 20, 0}, 20).data[11], 5);
    // the request log names what was sent
    std::string log = read_file(temp_path(log_name().c_str()));
    // The twelfth byte after out= is the 05 written into the list above.
    EXPECT_NE(log.find("EXEC 0:0:0 55 10 00 00 00 00 00 00 14 00 len=20 out=00 12 00 00 00 00 00 "
                       "00 81 0A 00 05"),
              std::string::npos)
        << log;
    // The three numbers after CHECK are sense key, additional code and qualifier, so this is the
    // refused audio read of LBA 3606.
    EXPECT_NE(
        log.find("EXEC 0:0:0 BE 04 00 00 0E 16 00 00 01 F8 00 00 len=63504 -> CHECK 05/64/00"),
        std::string::npos);
    EXPECT_NE(log.find("EXEC 0:0:0 BE 04 00 00 00 0A 00 00 01 F8 len=63504 -> CHECK 05/24/00"),
              std::string::npos);
    EXPECT_NE(log.find("SUPPORT -> 0102"), std::string::npos);
}

TEST_F(AspiLibrary, MusicDriveTocCdTextAndCapabilities) {
    auto full = exec(0, 1, {0x43, 0, 2, 0, 0, 0, 0, 0x04, 0x50, 0}, 1104);
    ASSERT_EQ(full.returned, SS_COMP);
    // In this format byte 3 of the header is the number of the last session.
    EXPECT_EQ(full.data[3], 2) << "two sessions";
    auto text = exec(0, 1, {0x43, 0, 5, 0, 0, 0, 0, 0x98, 0x00, 0}, 38912);
    ASSERT_EQ(text.returned, SS_COMP);
    // The first text pack follows a 4-byte header. Its type 0x80 marks titles, and its characters
    // start 4 bytes further on, at byte 8.
    EXPECT_EQ(text.data[4], 0x80);
    // The length of 6 takes in the terminating zero, so a longer title that merely begins with
    // Album would fail.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text.data.data()) + 8, 6),
              std::string("Album\0", 6));
    auto page = exec(0, 1, {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 30, 0}, 30);
    // The block descriptor adds 8 bytes between the header and the page, so the page code is at
    // byte 16 here instead of byte 8.
    EXPECT_EQ(page.data[7], 8) << "block descriptors";
    EXPECT_EQ(page.data[16], 0x2A);
}

// Reads sectors of both mode 2 forms in several ways. The start of the form 2 track is taken from
// the table of contents, not assumed.
TEST_F(AspiLibrary, ModeTwoSectorsOfTheXaDrive) {
    auto toc = exec(1, 4, {0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0}, 804);
    ASSERT_EQ(toc.returned, SS_COMP);
    ASSERT_EQ(toc.data[3], 2);
    // The entry of track 2 starts at byte 12, after the header and track 1, and its LBA is in the
    // entry's bytes 4 to 7. The low two bytes are enough for a disc this short.
    const uint32_t form2 = static_cast<uint32_t>(toc.data[12 + 6] << 8 | toc.data[12 + 7]);
    ASSERT_GE(form2, 600u);
    // Builds a READ CD for one sector. The expected type goes into bits 2 to 4 of byte 1, so 4
    // (form 1) becomes 0x10 and 5 (form 2) becomes 0x14, while 0 accepts any. Two address bytes
    // are filled in, so lba must stay below 65536.
    auto at = [](uint32_t lba, uint8_t type, uint8_t flags) {
        return std::vector<uint8_t>{0xBE,
                                    static_cast<uint8_t>(type << 2),
                                    0,
                                    0,
                                    static_cast<uint8_t>(lba >> 8),
                                    static_cast<uint8_t>(lba),
                                    0,
                                    0,
                                    1,
                                    flags,
                                    0,
                                    0};
    };
    // form 1: raw, user data by READ CD and READ(10), header; the ISO volume at 16
    auto raw = exec(1, 4, at(16, 0, 0xF8), 63504);
    ASSERT_EQ(raw.returned, SS_COMP);
    EXPECT_EQ(raw.data[15], 2) << "mode 2 header";
    // The subheader follows sync and header at byte 16. Its third byte, 18, is the submode, where
    // 0x20 marks form 2.
    EXPECT_EQ(raw.data[18] & 0x20, 0) << "subheader: form 1";
    auto user = exec(1, 4, at(16, 4, 0x10), 63504);
    ASSERT_EQ(user.returned, SS_COMP);
    // In a mode 2 sector the user data starts at 24: 12 bytes of sync, 4 of header and 8 of
    // subheader.
    EXPECT_EQ(0, std::memcmp(user.data.data(), raw.data.data() + 24, 2048));
    EXPECT_EQ(0, std::memcmp(user.data.data() + 1, "CD001", 5));
    auto r10 = exec(1, 4, {0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0}, 2048);
    ASSERT_EQ(r10.returned, SS_COMP);
    EXPECT_EQ(0, std::memcmp(r10.data.data(), user.data.data(), 2048));
    EXPECT_EQ(exec(1, 4, {0x44, 0, 0, 0, 0, 16, 0, 0, 8, 0}, 8).data[0], 2);
    // form 2: 2324 bytes of user data; not a form 1 sector, nor one READ(10) reads
    auto raw2 = exec(1, 4, at(form2 + 3, 0, 0xF8), 63504);
    ASSERT_EQ(raw2.returned, SS_COMP);
    EXPECT_EQ(raw2.data[18] & 0x20, 0x20) << "subheader: form 2";
    auto user2 = exec(1, 4, at(form2 + 3, 5, 0x10), 63504);
    ASSERT_EQ(user2.returned, SS_COMP);
    EXPECT_EQ(0, std::memcmp(user2.data.data(), raw2.data.data() + 24, 2324));
    // Type 4 asks for form 1 where the sector is form 2, so the drive reports the wrong kind of
    // sector and does not return part of it.
    auto wrong = exec(1, 4, at(form2 + 3, 4, 0x10), 63504);
    EXPECT_EQ(wrong.returned, SS_ERR);
    EXPECT_EQ(wrong.srb.SenseArea[12], 0x64);
    auto r10_form2 = exec(1, 4,
                          {0x28, 0, 0, 0, static_cast<uint8_t>((form2 + 3) >> 8),
                           static_cast<uint8_t>(form2 + 3), 0, 0, 1, 0},
                          2048);
    EXPECT_EQ(r10_form2.returned, SS_ERR);
    EXPECT_EQ(r10_form2.srb.SenseArea[12], 0x64);
}

// The requests must keep this order, because faults with a times count are used up as they are
// met.
TEST_F(AspiLibrary, MeetsEachConfiguredFault) {
    // range fault: fails twice, then reads
    for (int i = 0; i < 3; ++i) {
        // Four sectors from LBA 98 cover 98 to 101, so the request begins outside the faulty range
        // 100-109 and runs into it.
        auto r = exec(1, 2, {0xBE, 0, 0, 0, 0, 98, 0, 0, 4, 0x10, 0, 0}, 63504);
        if (i < 2) {
            EXPECT_EQ(r.returned, SS_ERR);
            EXPECT_EQ(r.srb.SRB_TargStat, STATUS_CHKCOND);
            EXPECT_EQ(r.srb.SenseArea[2], 0x03);
            EXPECT_EQ(r.srb.SenseArea[12], 0x11);
            // SenseArea[6] is the low byte of the information field: 100, not the 98 the request
            // started at.
            EXPECT_EQ(r.srb.SenseArea[6], 100) << "information: the first bad sector";
        } else {
            EXPECT_EQ(r.returned, SS_COMP);
        }
    }
    auto busy = exec(1, 2, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2048);
    EXPECT_EQ(busy.returned, SS_ERR);
    // Busy is a target status of its own, not a check condition. The fault is then used up, and
    // the same read succeeds below.
    EXPECT_EQ(busy.srb.SRB_TargStat, STATUS_BUSY);
    EXPECT_EQ(busy.srb.SenseArea[2], 0) << "BUSY carries no sense";
    EXPECT_EQ(exec(1, 2, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2048).returned, SS_COMP);
    auto flagged = exec(1, 2, {0x44, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 8);
    // 0x23 is the key 03 with bit 0x20 also set, so a client has to mask the byte with 0x0F to
    // find the key.
    EXPECT_EQ(flagged.srb.SenseArea[2], 0x23) << "sense key byte with a flag bit";
    auto tur = exec(1, 2, {0, 0, 0, 0, 0, 0}, 0);
    // This fault is an error of the manager and not of the drive: it appears both as the return
    // value and in SRB_Status.
    EXPECT_EQ(tur.returned, 0xE5u);
    EXPECT_EQ(tur.srb.SRB_Status, 0xE5);
    EXPECT_EQ(exec(1, 2, {0, 0, 0, 0, 0, 0}, 0).returned, SS_COMP);
}

// Bytes of the buffer still holding the fill from `from` on.
size_t untouched(const std::vector<uint8_t>& data, size_t from, uint8_t fill) {
    return static_cast<size_t>(
        std::count(data.begin() + static_cast<std::ptrdiff_t>(from), data.end(), fill));
}

TEST_F(AspiLibrary, MisreportingDrives) {
    // The same read is sent four times. The short fault takes the first; the junk fault skips that
    // one and takes the next two; the fourth reads normally.
    const std::vector<uint8_t> read_cd = {0xBE, 0, 0, 0, 0, 10, 0, 0, 1, 0xF8, 0, 0};
    // GOOD, but 16 bytes: the rest of the buffer is left as it was
    auto cut = exec(1, 5, read_cd, 63504, {}, 0xEE);
    ASSERT_EQ(cut.returned, SS_COMP);
    EXPECT_EQ(cut.srb.SRB_TargStat, STATUS_GOOD);
    EXPECT_EQ(untouched(cut.data, 16, 0xEE), 63504u - 16);
    // CHECK CONDITION after scribbling over all of it, differently each time
    auto junk1 = exec(1, 5, read_cd, 63504, {}, 0xEE);
    auto junk2 = exec(1, 5, read_cd, 63504, {}, 0xEE);
    for (const auto* j : {&junk1, &junk2}) {
        EXPECT_EQ(j->returned, SS_ERR);
        EXPECT_EQ(j->srb.SRB_TargStat, STATUS_CHKCOND);
        EXPECT_EQ(j->srb.SenseArea[2], 0x05);
        EXPECT_EQ(j->srb.SenseArea[12], 0x20);
        // Junk can contain the fill value by chance, about one byte in 256 or some 248 of 63504,
        // so the limit is 635 and not zero.
        EXPECT_LT(untouched(j->data, 0, 0xEE), 63504u / 100);
        // Looks at the last 64 bytes by themselves, to show that the junk reaches the end of the
        // buffer.
        EXPECT_LT(untouched(j->data, 63504 - 64, 0xEE), 16u);
    }
    EXPECT_NE(junk1.data, junk2.data);
    auto whole = exec(1, 5, read_cd, 63504, {}, 0xEE);
    ASSERT_EQ(whole.returned, SS_COMP);
    // One sector of 2352 bytes arrives, and the rest of the larger buffer keeps its fill.
    EXPECT_EQ(untouched(whole.data, 2352, 0xEE), 63504u - 2352);
    EXPECT_TRUE(std::equal(cut.data.begin(), cut.data.begin() + 16, whole.data.begin()));
    // the configured table of contents: lead-out at LBA 0, before track 1
    auto toc = exec(1, 5, {0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0}, 804);
    ASSERT_EQ(toc.returned, SS_COMP);
    // The first two bytes give a length of 0x12 = 18 that does not count themselves, so the table
    // is 20 bytes: a 4-byte header and two 8-byte entries.
    EXPECT_EQ(std::vector<uint8_t>(toc.data.begin(), toc.data.begin() + 20),
              (std::vector<uint8_t>{0x00, 0x12, 1, 1,    0,    0x10, 1, 0, 0, 0,
                                    0,    0x96, 0, 0x10, 0xAA, 0,    0, 0, 0, 0}));
    EXPECT_EQ(untouched(toc.data, 20, 0), 804u - 20);
    auto msf = exec(1, 5, {0x43, 0x02, 0, 0, 0, 0, 0, 0x03, 0x24, 0}, 804);
    // Minute/second addresses are 150 frames ahead of the LBA, at 75 frames a second. Track 1 at
    // LBA 150 becomes frame 300, or 4 seconds; the lead-out at LBA 0 becomes 2 seconds.
    EXPECT_EQ(std::vector<uint8_t>(msf.data.begin() + 8, msf.data.begin() + 12),
              (std::vector<uint8_t>{0, 0, 4, 0}));
    EXPECT_EQ(std::vector<uint8_t>(msf.data.begin() + 16, msf.data.begin() + 20),
              (std::vector<uint8_t>{0, 0, 2, 0}));
    // the disc itself: data in session 2 at 12400, nothing between the sessions
    auto info = exec(1, 5, {0x43, 0, 1, 0, 0, 0, 0, 0, 12, 0}, 12);
    // The last four bytes, 0x3070, are LBA 12400, the start of the first track in the last
    // session. The configured table of contents has no effect on this format.
    EXPECT_EQ(info.data, (std::vector<uint8_t>{0, 0x0A, 1, 2, 0, 0x14, 2, 0, 0, 0, 0x30, 0x70}));
    // 0x3080 is LBA 12416, sector 16 of the data track, where an ISO 9660 volume has its first
    // descriptor.
    auto volume = exec(1, 5, {0x28, 0, 0, 0, 0x30, 0x80, 0, 0, 1, 0}, 2048);
    ASSERT_EQ(volume.returned, SS_COMP);
    EXPECT_EQ(0, std::memcmp(volume.data.data() + 1, "CD001", 5));
    // 0x1388 is LBA 5000, past the 1000 audio sectors and before session 2.
    auto gap = exec(1, 5, {0x28, 0, 0, 0, 0x13, 0x88, 0, 0, 1, 0}, 2048);
    EXPECT_EQ(gap.returned, SS_ERR);
    EXPECT_EQ(gap.srb.SenseArea[2], 0x03);
    EXPECT_EQ(gap.srb.SenseArea[12], 0x02);
    // a controller that moves SRB_BufLen % 512 bytes of an unaligned transfer
    const std::vector<uint8_t> read10 = {0x28, 0, 0, 0, 0, 100, 0, 0, 31, 0};
    // The CDB asks for 31 sectors, or 63488 bytes, but the buffer length is 63504. As 63504 = 124
    // * 512 + 16, just 16 bytes are moved, although the status is good.
    auto unaligned = exec(1, 6, read10, 63504, {}, 0xEE);
    ASSERT_EQ(unaligned.returned, SS_COMP);
    EXPECT_EQ(unaligned.srb.SRB_TargStat, STATUS_GOOD);
    EXPECT_EQ(untouched(unaligned.data, 16, 0xEE), 63504u - 16);
    // 63488 is exactly 124 * 512, so the same read arrives whole.
    auto aligned = exec(1, 6, read10, 63488, {}, 0xEE);
    ASSERT_EQ(aligned.returned, SS_COMP);
    // As with the junk, real data may hold some bytes equal to the fill, so up to 40 of the last
    // 2048 are allowed.
    EXPECT_LT(untouched(aligned.data, 63488 - 2048, 0xEE), 2048u / 50)
        << "the last sector moved too";
    EXPECT_TRUE(
        std::equal(unaligned.data.begin(), unaligned.data.begin() + 16, aligned.data.begin()));
    std::string log = read_file(temp_path(log_name().c_str()));
    // The log gives the number of bytes that really arrived, which the status alone does not show.
    EXPECT_NE(log.find("EXEC 1:5:0 BE 00 00 00 00 0A 00 00 01 F8 00 00 len=63504 -> GOOD in=16\n"),
              std::string::npos)
        << log;
    EXPECT_NE(
        log.find("EXEC 1:5:0 BE 00 00 00 00 0A 00 00 01 F8 00 00 len=63504 -> CHECK 05/20/00\n"),
        std::string::npos);
    EXPECT_NE(log.find("EXEC 1:6:0 28 00 00 00 00 64 00 00 1F 00 len=63504 -> GOOD in=16\n"),
              std::string::npos);
    EXPECT_NE(log.find("EXEC 1:6:0 28 00 00 00 00 64 00 00 1F 00 len=63488 -> GOOD in=63488\n"),
              std::string::npos);
}

TEST_F(AspiLibrary, PendingAndNeverCompletingRequests) {
    // completes later, through the event
    auto toc = exec(1, 3, {0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0}, 804);
    // The immediate answer stays pending in returned, while the record itself holds the final
    // status once exec has waited.
    EXPECT_EQ(toc.returned, SS_PENDING);
    EXPECT_EQ(toc.srb.SRB_Status, SS_COMP);
    EXPECT_EQ(toc.data[3], 1);
    // never completes: still pending after later requests have completed
    SRB_ExecSCSICmd srb;
    std::memset(&srb, 0, sizeof srb);
    // The event and the record are locals that the request goes on using, so it must have ended,
    // here through the abort, before the test returns.
    Event ev;
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_HaId = 1;
    srb.SRB_Target = 3;
    srb.SRB_Flags = 0x40;
    srb.SRB_SenseLen = 20;
    srb.SRB_CDBLen = 12;
    srb.SRB_PostProc = ev.post();
    srb.CDBByte[0] = 0xBB;
    EXPECT_EQ(aspi.send(&srb), SS_PENDING);
    // Both later requests go to the same drive, so one that never completes must not block those
    // after it. The READ TOC fault was used up above, so this one completes at once.
    EXPECT_EQ(exec(1, 3, {0x00, 0, 0, 0, 0, 0}, 0).returned, SS_COMP);
    EXPECT_EQ(exec(1, 3, {0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0}, 804).returned, SS_COMP);
    EXPECT_EQ(srb.SRB_Status, SS_PENDING);
    EXPECT_FALSE(ev.is_set());
    // until the client aborts it
    SRB_Abort a;
    std::memset(&a, 0, sizeof a);
    a.SRB_Cmd = SC_ABORT_SRB;
    a.SRB_HaId = 1;
    // The request to abort is identified by the address of its record.
    a.SRB_ToAbort = &srb;
    EXPECT_EQ(aspi.send(&a), SS_COMP);
    EXPECT_EQ(srb.SRB_Status, SS_ABORTED);
    // An abort sets the event as a completion does, so a client waiting on it wakes up.
    EXPECT_TRUE(ev.is_set());
    EXPECT_EQ(aspi.send(&a), SS_ABORT_FAIL) << "nothing left to abort";
}

TEST_F(AspiLibrary, RecordSentAgainAfterAnAbortGetsItsOwnResult) {
    // READ CAPACITY in 9 bytes (refused by the drive), pending, aborted; the
    // same record then sent right: the first request's late completion must
    // not end the second one.
    SRB_ExecSCSICmd srb;
    std::memset(&srb, 0, sizeof srb);
    uint8_t cap[8] = {};
    // Two events, so that a late signal for the first request cannot be taken for the end of the
    // second.
    Event first, second;
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_HaId = 1;
    srb.SRB_Target = 3;
    srb.SRB_Flags = SRB_EVENT_NOTIFY | SRB_DIR_IN;
    srb.SRB_BufLen = sizeof cap;
    srb.SRB_BufPointer = cap;
    srb.SRB_SenseLen = ASPI_SENSE_LEN;
    // One byte short for this command: if the first request's result did reach the record, it
    // would show as an error instead of SS_COMP.
    srb.SRB_CDBLen = 9;
    srb.SRB_PostProc = first.post();
    srb.CDBByte[0] = 0x25;
    ASSERT_EQ(aspi.send(&srb), SS_PENDING);
    SRB_Abort a;
    std::memset(&a, 0, sizeof a);
    a.SRB_Cmd = SC_ABORT_SRB;
    a.SRB_HaId = 1;
    a.SRB_ToAbort = &srb;
    ASSERT_EQ(aspi.send(&a), SS_COMP);
    // The abort has already signalled the first event, before the record is used again.
    EXPECT_TRUE(first.is_set());
    srb.SRB_CDBLen = 10;
    srb.SRB_PostProc = second.post();
    // The fault has times=2, so this second request is pending as well, and its delay overlaps
    // what is left of the first one's.
    ASSERT_EQ(aspi.send(&srb), SS_PENDING);
    ASSERT_TRUE(second.wait());
    EXPECT_EQ(srb.SRB_Status, SS_COMP);
    EXPECT_EQ(srb.SRB_TargStat, STATUS_GOOD);
    // The answer starts with the last LBA, high byte first: 0x01F3 is 499.
    EXPECT_EQ(cap[2] << 8 | cap[3], 499) << "last LBA of a 500-sector disc";
}

// Managers that cannot serve, and a library freed with a request still out:
// each in a process of its own, so that the library starts afresh with its
// own configuration.
class AspiStartup : public testing::Test {
protected:
    // In this style the child process runs the test program anew instead of continuing from a
    // fork, so it does not inherit a library that is already loaded.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    // Called inside the child process, so the process id in the name is the child's and tests
    // running at once do not overwrite each other's file.
    static std::string startup_config(const char* text) {
        std::string cfg =
            temp_path(("vdrive_startup." + std::to_string(process_id()) + ".cfg").c_str());
        write_file(cfg, text);
        return cfg;
    }
    // Meant for a child process, since it never returns. Exit code 0 means the expected answer, 1
    // a different one and 2 a missing export.
    static void expect_support(const char* config, uint32_t want) {
        set_config(startup_config(config));
        Aspi a = open_aspi(VDRIVE_ASPI_LIB);
        if (!a.support) _exit(2);
        _exit(a.support() == want ? 0 : 1);
    }
    // The client frees the library while its request is pending: the request
    // still completes through its event. (A manager that waited for it while
    // being freed would deadlock on Windows' loader lock.)
    static void pending_across_unload() {
        set_config(
            startup_config("[drive]\ndisc = audio 500\nfault = op=43 aspi=pending delay=200\n"));
        Aspi a = open_aspi(VDRIVE_ASPI_LIB);
        // Each check below exits with its own code, so the exit status of a failed run tells which
        // step went wrong.
        if (!a.support || !a.send) _exit(2);
        if (a.support() != 0x0101u) _exit(3);
        // Static storage keeps the buffer, record and event valid for as long as the request may
        // use them, and it starts zeroed, so no memset is needed.
        static uint8_t toc[804];
        static SRB_ExecSCSICmd srb;
        static Event ev;
        srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
        srb.SRB_Flags = SRB_EVENT_NOTIFY | SRB_DIR_IN;
        srb.SRB_BufLen = sizeof toc;
        srb.SRB_BufPointer = toc;
        srb.SRB_SenseLen = ASPI_SENSE_LEN;
        srb.SRB_CDBLen = 10;
        srb.SRB_PostProc = ev.post();
        const uint8_t cdb[10] = {0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0};
        std::memcpy(srb.CDBByte, cdb, sizeof cdb);
        // If the request were finished already, closing the library would prove nothing about one
        // still out.
        if (a.send(&srb) != SS_PENDING) _exit(4);
        // From here on the client holds no reference, so a.send and a.support must not be called
        // again.
        lib_close(a.lib);
#ifdef _WIN32
        HMODULE still = nullptr;
        // Asks Windows whether the library's base address still belongs to a loaded module. The
        // flag for an unchanged count matters: without it each query would add a reference and
        // keep the library loaded.
        auto loaded = [&a, &still] {
            return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                          GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                      static_cast<LPCSTR>(a.lib), &still) != 0;
        };
        // Unloaded only once the request is done (its event is set first).
        if (!loaded() && !ev.is_set()) _exit(8);
#endif
        if (!ev.wait()) _exit(5);
        // A status alone could be set without any data, so the last track number in the buffer is
        // checked too.
        if (srb.SRB_Status != SS_COMP || toc[3] != 1) _exit(6);
#ifdef _WIN32
        // The job's own reference goes with it: the library is then unloaded
        // (a safety limit only; it takes microseconds).
        for (int i = 0; i < 30000; ++i) {
            if (!loaded()) _exit(0);
            Sleep(1);
        }
        _exit(7);
#else
        _exit(0);
#endif
    }
};

// The expected values hold the status in the high byte and the adapter count in the low byte:
// 0xE800 is no adapters, and 0xE401 is the configured failure with one adapter still counted.
TEST_F(AspiStartup, NoAdaptersFailureStatusAndBadConfiguration) {
    EXPECT_EXIT(expect_support("adapters = 0\n[drive]\ndisc = audio 10\n", 0xE800),
                testing::ExitedWithCode(0), "");
    EXPECT_EXIT(expect_support("", 0xE800), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(expect_support("support_status = 0xE4\n[drive]\ndisc = audio 10\n", 0xE401),
                testing::ExitedWithCode(0), "");
    // A disc description that cannot be read makes the manager report failure with no adapters.
    // The pattern is matched against the child's error output, which must name the line and the
    // unknown word.
    EXPECT_EXIT(expect_support("[drive]\ndisc = wobble\n", 0xE400), testing::ExitedWithCode(0),
                "vdrive: .*line 2: disc: unknown word wobble");
}

TEST_F(AspiStartup, RequestPendingWhenTheLibraryIsFreedStillCompletes) {
    EXPECT_EXIT(pending_across_unload(), testing::ExitedWithCode(0), "");
}

// Opens two further builds of the library to check that each loads and lacks just the export it
// should, so that a client's handling of a missing function can be tried with them.
TEST(AspiVariants, EachLacksOneExport) {
    Aspi no_send = open_aspi(VDRIVE_ASPI_NO_SEND);
    ASSERT_NE(no_send.lib, nullptr) << lib_error();
    EXPECT_NE(no_send.support, nullptr);
    EXPECT_EQ(no_send.send, nullptr);
    Aspi no_support = open_aspi(VDRIVE_ASPI_NO_SUPPORT);
    ASSERT_NE(no_support.lib, nullptr) << lib_error();
    EXPECT_EQ(no_support.support, nullptr);
    EXPECT_NE(no_support.send, nullptr);
}
