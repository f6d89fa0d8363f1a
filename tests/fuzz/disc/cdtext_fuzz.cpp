// CD-TEXT pack data as a hostile disc may carry it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "disc/cdtext.h"
#include "tests/fuzz/support/checks.h"

namespace {

CdText text;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::memset(&text, 0, sizeof text);
    StoreCdTextPacks(&text, data[0], data + 1, static_cast<uint32_t>(size - 1));
    fuzzcheck::CdTextTerminated(text);
    return 0;
}
