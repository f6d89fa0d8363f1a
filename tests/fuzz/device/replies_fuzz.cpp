// Drive answers of the device layer's reply checks (mode pages, the listing's
// TOC, CD-TEXT) from arbitrary bytes: the input's first byte picks the
// command, the rest is what the "drive" returns.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "device/drive.h"
#include "device/mmc.h"
#include "device/native.h"
#include "device/scsi.h"

namespace {

// Borrowed from the fuzzer's input, so it is valid only during the current call.
const uint8_t* g_reply;
size_t g_replySize;

DriveHandle open_any(char, NativeAccess) { return 7; }
void close_any(DriveHandle) {}
bool no_alignment(DriveHandle, uint32_t*) { return false; }
// Each command of one input gets the same bytes from their start, with status 0. The copy stops at
// the shorter of reply and request: 5 input bytes for a 30-byte request fill 5 and leave the rest
// of the buffer as it was.
bool answer(DriveHandle, NativeScsiRecord* r, uint32_t*) {
    r->sptd.ScsiStatus = 0;
    size_t n = g_replySize < r->sptd.DataTransferLength ? g_replySize : r->sptd.DataTransferLength;
    if (n && r->sptd.DataBuffer) std::memcpy(r->sptd.DataBuffer, g_reply, n);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const NativeOps ops = {open_any, close_any, nullptr, no_alignment,
                                  answer,   nullptr,   nullptr};
    // Transport and drive are static, so they are opened once and any state they hold carries over
    // between inputs.
    static NativeTransport transport(&ops);
    static Drive drive(transport);
    static const bool opened = drive.Open('D');
    if (!opened) __builtin_trap();
    // Set only after the open, so a command sent while opening on the first input would find an
    // empty reply.
    g_reply = data + 1;
    g_replySize = size - 1;
    // A first byte of 6 gives 6 % 4 = 2, the TOC.
    switch (data[0] % 4) {
        case 0: {
            uint8_t page[30];
            uint8_t* p = ModeSense10(drive, 0x2A, page, sizeof page);
            if (p) {
                // Touches the last byte the page claims, so a sanitizer can catch a length past
                // the buffer; volatile keeps the read from being optimised away.
                volatile uint8_t sink = p[ModePageBytes(p, page, sizeof page) - 1];
                (void)sink;
            }
            break;
        }
        case 1: {
            uint8_t page[20];
            ModeSense10(drive, 0x01, page, sizeof page);
            break;
        }
        case 2: {
            alignas(4) uint8_t toc[TOC_REPLY_SIZE];
            ReadTocMsf(drive, toc);
            break;
        }
        default: {
            int32_t count = 0;
            const uint8_t* packs = ReadCdText(drive, &count);
            // Without the count check, a count of 0 would read index -1.
            if (packs && count > 0) {
                volatile uint8_t sink = packs[count - 1];
                (void)sink;
            }
            break;
        }
    }
    return 0;
}
