// The ASPI manager drives_fuzz loads as libwnaspi32.so: it hands every
// request to the target's script, which the target binds after loading it.
#include <cstdint>

#include "device/aspi.h"

namespace {

SendASPI32CommandFn handler;
uint32_t support;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void fuzz_aspi_bind(SendASPI32CommandFn send,
                                                           uint32_t supportInfo) {
    handler = send;
    support = supportInfo;
}

__attribute__((visibility("default"))) uint32_t GetASPI32SupportInfo() { return support; }

__attribute__((visibility("default"))) uint32_t SendASPI32Command(void* request) {
    if (handler) return handler(request);
    static_cast<SRB_Header*>(request)->SRB_Status = SS_NO_ASPI;
    return SS_NO_ASPI;
}

}  // extern "C"
