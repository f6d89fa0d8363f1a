#include "disc/discid.h"

namespace {

// Whole seconds of an MSF address; frames do not count.
int32_t StartSeconds(const TocEntry& entry) { return entry.address[1] * 60 + entry.address[2]; }

}  // namespace

int32_t DigitSum(int32_t n) {
    int32_t sum = 0;
    while (n > 0) {
        sum += n % 10;
        n /= 10;
    }
    return sum;
}

DiscId ComputeDiscId(const DiscToc& toc, int32_t count) {
    if (count <= 0 || count >= 100) return 0;
    int32_t first = StartSeconds(toc.entries[0]);
    int32_t sum = 0;
    for (int32_t i = 0; i < count; ++i) sum += DigitSum(StartSeconds(toc.entries[i]));
    int32_t playing = StartSeconds(toc.entries[count]) - first;
    // Unsigned: a lead-out before the first track must not shift a negative.
    return (static_cast<uint32_t>(sum % 255) << 24) | (static_cast<uint32_t>(playing) << 8) |
           static_cast<uint32_t>(count);
}

const GameRecord* FindGame(DiscId id) {
    // high starts at the row count, not the last index: that start decides
    // which of several equal rows is returned.
    int32_t low = 0;
    int32_t high = static_cast<int32_t>(GAME_TABLE_ROWS);
    while (high >= low) {
        int32_t mid = (low + high) / 2;
        if (mid == static_cast<int32_t>(GAME_TABLE_ROWS)) return nullptr;
        DiscId row = GameTable[mid].discId;
        if (row == id) return &GameTable[mid];
        if (row > id)
            high = mid - 1;
        else
            low = mid + 1;
    }
    return nullptr;
}
