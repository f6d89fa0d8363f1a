// A scripted ASPI manager for the transport's tests, loaded by the real
// transport as libwnaspi32.so. Built twice: the second time without
// SendASPI32Command.
#include "tests/unit/device/fake_aspi.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// The script and the record of one loaded library: tests choose mode, reply, sense and status
// here, and read back the counters and the last requests.
FakeAspiState g_state;
// One thread for each FAKE_PENDING command. They must be joined through fake_aspi_settle() before
// the library goes away, because destroying a joinable std::thread terminates the process.
std::vector<std::thread> g_threads;

#ifndef FAKE_ASPI_NO_SEND
// SRB_PostProc holds an event here, not a callback. Call this only after the final status is
// stored, so that a woken waiter finds it.
void Signal(SRB_ExecSCSICmd* srb) {
    AspiEvent* event = static_cast<AspiEvent*>(srb->SRB_PostProc);
    event->signal(event);
}

void Execute(SRB_ExecSCSICmd* srb) {
    if ((srb->SRB_Flags & SRB_DIR_IN) && srb->SRB_BufPointer) {
        // Copies the smaller of the two sizes; the rest of a longer buffer keeps its old contents.
        uint32_t n =
            srb->SRB_BufLen < sizeof g_state.reply ? srb->SRB_BufLen : sizeof g_state.reply;
        std::memcpy(srb->SRB_BufPointer, g_state.reply, n);
    }
}

// A 16-byte text field from the environment (not terminated when full).
void Field(uint8_t* field, const char* variable, const char* fallback) {
    const char* text = std::getenv(variable);
    if (!text) text = fallback;
    // Pads short text with zeros: "FAKE HOST" fills 9 bytes and leaves 7 zero.
    std::memset(field, 0, 16);
    size_t n = std::strlen(text);
    std::memcpy(field, text, n < 16 ? n : 16);
}

#endif

}  // namespace

extern "C" {

__attribute__((visibility("default"))) FakeAspiState* fake_aspi_state() { return &g_state; }

#ifndef FAKE_ASPI_NO_SEND
__attribute__((visibility("default"))) void fake_aspi_complete_held(uint8_t status) {
    SRB_ExecSCSICmd* srb = g_state.held;
    if (!srb) return;
    // Cleared before the signal, so a second call finds nothing to complete.
    g_state.held = nullptr;
    // The release store makes earlier writes visible to a waiter that loads the status with
    // acquire.
    __atomic_store_n(&srb->SRB_Status, status, __ATOMIC_RELEASE);
    Signal(srb);
}
#endif

__attribute__((visibility("default"))) void fake_aspi_settle() {
    for (std::thread& t : g_threads) t.join();
    // Joined threads are dropped, since joining one twice would throw.
    g_threads.clear();
}

__attribute__((visibility("default"))) uint32_t GetASPI32SupportInfo() {
    const char* text = std::getenv("FAKE_ASPI_SUPPORT");
    // The variable is read as hexadecimal: "0102" gives the same value as leaving it unset.
    return text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 16)) : 0x0102;
}

#ifndef FAKE_ASPI_NO_SEND
__attribute__((visibility("default"))) uint32_t SendASPI32Command(void* request) {
    SRB_Header* header = static_cast<SRB_Header*>(request);
    if (header->SRB_Cmd == SC_HA_INQUIRY) {
        SRB_HAInquiry* inquiry = static_cast<SRB_HAInquiry*>(request);
        ++g_state.inquiryCount;
        // Copied before the answer is filled in, so the test sees the request as it was sent.
        g_state.lastInquiry = *inquiry;
        inquiry->HA_Count = 1;
        Field(inquiry->HA_ManagerId, "FAKE_ASPI_MANAGER", "FAKE MANAGER");
        Field(inquiry->HA_Identifier, "FAKE_ASPI_HOST", "FAKE HOST");
        // Text right after the identifier: a copy that overruns it shows.
        std::memcpy(inquiry->HA_Unique, "UNIQUEUNIQUEUNIQ", 16);
        inquiry->SRB_Status = SS_COMP;
        return SS_COMP;
    }
    if (header->SRB_Cmd != SC_EXEC_SCSI_CMD) {
        ++g_state.otherCount;
        header->SRB_Status = SS_COMP;
        return SS_COMP;
    }
    SRB_ExecSCSICmd* srb = static_cast<SRB_ExecSCSICmd*>(request);
    ++g_state.execCount;
    g_state.lastExec = *srb;
    g_state.lastPointer = srb;
    switch (g_state.mode) {
        case FAKE_COMPLETE:
            Execute(srb);
            srb->SRB_Status = SS_COMP;
            return SS_COMP;
        case FAKE_CHECK_CONDITION:
            srb->SRB_TargStat = STATUS_CHKCOND;
            std::memcpy(srb->SenseArea, g_state.sense, sizeof srb->SenseArea);
            srb->SRB_Status = SS_ERR;
            return SS_ERR;
        case FAKE_ERROR_STATUS:
            srb->SRB_Status = g_state.status;
            return g_state.status;
        case FAKE_PENDING:
            // The caller gets SS_PENDING while this thread still uses the SRB, so the SRB, its
            // buffer and its event must outlive the signal. Data goes first, then the status, then
            // the signal.
            g_threads.emplace_back([srb] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                Execute(srb);
                __atomic_store_n(&srb->SRB_Status, SS_COMP, __ATOMIC_RELEASE);
                Signal(srb);
            });
            return SS_PENDING;
        case FAKE_NEVER:
            // There is one slot: the command stays pending until fake_aspi_complete_held()
            // supplies its status, and no data is copied.
            g_state.held = srb;
            return SS_PENDING;
    }
    return SS_PENDING;
}
#endif

}  // extern "C"
