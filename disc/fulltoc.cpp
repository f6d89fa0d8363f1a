#include "disc/fulltoc.h"

uint32_t FullTocDescriptorCount(const FullToc& toc) {
    const uint32_t length = static_cast<uint32_t>(toc.dataLength[0]) << 8 | toc.dataLength[1];
    // The length counts the two session bytes after it.
    const uint32_t count = length > 2 ? (length - 2) / sizeof(FullTocDescriptor) : 0;
    return count < FULLTOC_MAX_DESCRIPTORS ? count : FULLTOC_MAX_DESCRIPTORS;
}
