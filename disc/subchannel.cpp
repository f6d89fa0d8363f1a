#include "disc/subchannel.h"

#include <memory>

#include "conlib/text.h"
#include "device/abort_flags.h"
#include "device/mmc.h"
#include "device/scsi.h"
#include "disc/ripplan.h"
#include "disc/sectors.h"

namespace {

constexpr uint32_t kLeadInFrames = 150;
// Reads of one sector before its Q counts as unknown for good.
constexpr uint8_t kQTries = 3;
// The frames read at a track's start: more than 100 in a row hold every
// catalogue and ISRC frame the track's Q repeats.
constexpr uint32_t kStartFrames = 128;
// The pregaps discs have most: none, 2 s, 3 s.
constexpr uint32_t kUsualPregaps[] = {0, 150, 225};
constexpr uint32_t kCacheSlots = 4096;

bool Bcd(uint8_t v, uint32_t* out) {
    if ((v >> 4) > 9 || (v & 0x0F) > 9) return false;
    *out = (v >> 4) * 10u + (v & 0x0Fu);
    return true;
}

bool Msf(const uint8_t* p, uint32_t* frames) {
    uint32_t m, s, f;
    if (!Bcd(p[0], &m) || !Bcd(p[1], &s) || !Bcd(p[2], &f) || s > 59 || f > 74) return false;
    *frames = (m * 60 + s) * FRAMES_PER_SECOND + f;
    return true;
}

char IsrcChar(uint8_t code) {
    if (code <= 9) return static_cast<char>('0' + code);
    if (code >= 17 && code <= 42) return static_cast<char>('A' + code - 17);
    return 0;
}

// Nibble `i` of the digits from p[0]'s high nibble on.
uint8_t Nibble(const uint8_t* p, uint32_t i) {
    return static_cast<uint8_t>(i % 2 ? p[i / 2] & 0x0F : p[i / 2] >> 4);
}

// --- the reader: Q frames of the drive, each sector's position kept -----------

struct CacheSlot {
    uint32_t lba;
    int32_t position;  // Q_UNKNOWN until a good position frame came
    uint8_t tries;     // reads that gave no position
    bool used;
};

struct Reader {
    SectorReader* sectors;
    CacheSlot cache[kCacheSlots];
    uint32_t reads;
    bool refused;  // the drive refuses Q everywhere
    bool anyRead;  // a Q read was delivered
    bool anyGood;
    uint32_t limitLo, limitHi;  // the sectors a read may touch: [limitLo, limitHi)
    // What the track-start reads saw.
    char mcn[14];
    char isrc[13];
    uint32_t isrcFrom;  // ISRC frames from here on belong to the track looked at
};

CacheSlot& Slot(Reader& r, uint32_t lba) {
    CacheSlot& s = r.cache[lba % kCacheSlots];
    if (!s.used || s.lba != lba) s = CacheSlot{lba, Q_UNKNOWN, 0, true};
    return s;
}

// One frame of a read: into the cache, and its codes kept.
void Take(Reader& r, uint32_t lba, const uint8_t* raw) {
    QFrame f;
    CacheSlot& slot = Slot(r, lba);
    const uint8_t wantFrame = static_cast<uint8_t>((lba + kLeadInFrames) % FRAMES_PER_SECOND);
    if (!DecodeQFrame(raw, &f) || f.absoluteFrame != wantFrame ||
        (f.mode == Q_MODE_POSITION && f.absolute != lba + kLeadInFrames)) {
        if (slot.position == Q_UNKNOWN && slot.tries < 0xFF) ++slot.tries;
        return;
    }
    r.anyGood = true;
    if (f.mode == Q_MODE_POSITION) {
        slot.position = QPosition(f.track, f.index);
        return;
    }
    // A catalogue or ISRC frame has no position: the sector stays unknown,
    // and is not read again for it.
    slot.tries = kQTries;
    if (f.mode == Q_MODE_CATALOG && !r.mcn[0]) str_copy(r.mcn, f.code);
    if (f.mode == Q_MODE_ISRC && lba >= r.isrcFrom && !r.isrc[0]) str_copy(r.isrc, f.code);
}

// Reads the Q of [first, first + count): the frames into the cache. A drive
// that gave Q before and refuses a range (a read near a lead-out its offset
// pushes past) is asked again in halves, so only the sectors it refuses on
// their own lose their frames; one that never gave Q refuses it everywhere.
bool ReadRange(Reader& r, uint32_t first, uint32_t count) {
    ++r.reads;
    bool refused = false;
    if (r.sectors->ReadQFrames(first, count, &refused)) {
        r.anyRead = true;
        for (uint32_t i = 0; i < count; ++i) Take(r, first + i, r.sectors->Data() + i * Q_RAW_SIZE);
        return true;
    }
    if (refused && r.anyRead && count > 1) {
        const uint32_t half = count / 2;
        const bool head = ReadRange(r, first, half);
        const bool tail = ReadRange(r, first + half, count - half);
        return head || tail;
    }
    if (refused && !r.anyRead) r.refused = true;
    for (uint32_t i = 0; i < count; ++i) {
        CacheSlot& slot = Slot(r, first + i);
        if (slot.position != Q_UNKNOWN) continue;
        // A sector refused alone stays unknown for good.
        if (refused) {
            slot.tries = kQTries;
        } else if (slot.tries < 0xFF) {
            ++slot.tries;
        }
    }
    return false;
}

// Reads the Q of [first, first + count) inside the limits.
bool ReadBlock(Reader& r, uint32_t first, uint32_t count) {
    if (first < r.limitLo) {
        const uint32_t cut = r.limitLo - first;
        count = count > cut ? count - cut : 0;
        first = r.limitLo;
    }
    if (first >= r.limitHi) return false;
    if (count > r.limitHi - first) count = r.limitHi - first;
    if (count > Q_FRAMES_PER_READ) count = Q_FRAMES_PER_READ;
    if (count == 0) return false;
    return ReadRange(r, first, count);
}

// The probe of the searches: the sector and its two neighbours in one read,
// or the whole bracket once one read holds it, until the sector is known or
// has had its tries.
int32_t ProbeDrive(uint32_t lba, uint32_t lo, uint32_t hi, void* context) {
    Reader& r = *static_cast<Reader*>(context);
    if (lba < r.limitLo || lba >= r.limitHi) return Q_UNKNOWN;
    while (!r.refused) {
        const CacheSlot& slot = Slot(r, lba);
        if (slot.position != Q_UNKNOWN || slot.tries >= kQTries) return slot.position;
        uint32_t first = lba > r.limitLo ? lba - 1 : lba, count = 3;
        if (hi - lo - 1 <= Q_FRAMES_PER_READ && lo < lba) {
            first = lo + 1;
            count = hi - lo - 1;
        }
        if (!ReadBlock(r, first, count) && Slot(r, lba).tries == 0) return Q_UNKNOWN;
    }
    return Q_UNKNOWN;
}

// The further indexes of a track, up to its last sector `last`.
void FindIndexes(Reader& r, TrackGaps* g, uint32_t last) {
    // The last sector's index says how many there are; a few before it may
    // stand in for it.
    uint32_t known = last;
    int32_t position = Q_UNKNOWN;
    for (uint32_t back = 0; back < 8 && known >= g->index1; ++back, --known) {
        position = ProbeDrive(known, known, known + 2, &r);
        if (position != Q_UNKNOWN || known == 0) break;
    }
    if (position == Q_UNKNOWN || (position >> 8) != g->trackNumber) return;
    const uint32_t top = static_cast<uint32_t>(position & 0xFF);
    // Each search starts from the last sector known below its index: an
    // uncertain boundary before it may lie on a sector that already shows it.
    uint32_t lo = g->index1;
    for (uint32_t index = 2; index <= top && g->indexCount < Q_MAX_INDEXES; ++index) {
        if (known <= lo) break;
        const int32_t target = QPosition(g->trackNumber, static_cast<uint8_t>(index));
        const QBoundary b = FindQBoundary(lo, known, target, nullptr, 0, ProbeDrive, &r);
        const uint32_t placed = g->indexCount ? g->indexes[g->indexCount - 1] : g->index1;
        const uint32_t floor = b.below > placed ? b.below : placed;
        uint32_t at = b.lba;
        if (!b.exact) {
            // The first good frame past the unknown ones may show a later
            // index: this one and each it passes over hold a sector at least.
            const int32_t shown = ProbeDrive(b.lba, b.lba, b.lba + 2, &r);
            const uint32_t passed = shown > target ? static_cast<uint32_t>(shown - target) : 0;
            at = b.lba - passed > floor ? b.lba - passed : floor + 1;
            g->exact = false;
        }
        if (at <= placed) at = placed + 1;
        g->indexes[g->indexCount++] = at;
        lo = b.below;
    }
}

bool SameSession(const DiscInfo& info, uint32_t i) {
    return i > 0 && info.ripTracks[i].session == info.ripTracks[i - 1].session;
}

}  // namespace

uint16_t QCrc(const uint8_t* bytes, uint32_t n) {
    uint16_t crc = 0;
    for (uint32_t i = 0; i < n; ++i) {
        crc = static_cast<uint16_t>(crc ^ bytes[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
    }
    return static_cast<uint16_t>(~crc);
}

bool DecodeQFrame(const uint8_t raw[Q_RAW_SIZE], QFrame* out) {
    const uint16_t crc = static_cast<uint16_t>(raw[10] << 8 | raw[11]);
    if (QCrc(raw, 10) != crc) return false;
    QFrame f{};
    f.mode = raw[0] & 0x0F;
    f.control = raw[0] >> 4;
    uint32_t v;
    if (!Bcd(raw[9], &v) || v > 74) return false;
    f.absoluteFrame = static_cast<uint8_t>(v);
    switch (f.mode) {
        case Q_MODE_POSITION: {
            uint32_t track, index;
            if (!Bcd(raw[1], &track) || !Bcd(raw[2], &index) || !Msf(raw + 3, &f.relative) ||
                !Msf(raw + 7, &f.absolute))
                return false;
            f.track = static_cast<uint8_t>(track);
            f.index = static_cast<uint8_t>(index);
            break;
        }
        case Q_MODE_CATALOG:
            for (uint32_t i = 0; i < 13; ++i) {
                const uint8_t d = Nibble(raw + 1, i);
                if (d > 9) return false;
                f.code[i] = static_cast<char>('0' + d);
            }
            break;
        case Q_MODE_ISRC: {
            const uint32_t bits = static_cast<uint32_t>(raw[1]) << 24 |
                                  static_cast<uint32_t>(raw[2]) << 16 |
                                  static_cast<uint32_t>(raw[3]) << 8 | raw[4];
            for (uint32_t i = 0; i < 5; ++i) {
                f.code[i] = IsrcChar(static_cast<uint8_t>(bits >> (26 - 6 * i) & 0x3F));
                if (!f.code[i]) return false;
            }
            for (uint32_t i = 0; i < 7; ++i) {
                const uint8_t d = Nibble(raw + 5, i);
                if (d > 9) return false;
                f.code[5 + i] = static_cast<char>('0' + d);
            }
            break;
        }
        default:
            return false;
    }
    *out = f;
    return true;
}

QBoundary FindQBoundary(uint32_t lo, uint32_t hi, int32_t target, const uint32_t* guesses,
                        uint32_t guessCount, QPositionProbe probe, void* context) {
    // Brackets the boundary closer with the position of `lba`.
    auto narrow = [&](uint32_t lba, int32_t position) {
        if (position >= target) {
            hi = lba;
        } else {
            lo = lba;
        }
    };
    for (uint32_t g = 0; g < guessCount; ++g) {
        const uint32_t at = guesses[g];
        if (at <= lo || at > hi) continue;
        // The sector before the guess first: a known one below the target
        // with the guess known at or above it closes the search.
        if (at - 1 > lo) {
            const int32_t before = probe(at - 1, lo, hi, context);
            if (before != Q_UNKNOWN) narrow(at - 1, before);
        }
        if (at < hi && at > lo) {
            const int32_t here = probe(at, lo, hi, context);
            if (here != Q_UNKNOWN) narrow(at, here);
        }
        if (hi - lo <= 1) break;
    }
    bool exact = true;
    while (hi - lo > 1) {
        const uint32_t mid = lo + (hi - lo) / 2;
        // The middle, else the nearest known sector out from it: one by one
        // close to it, then in growing steps.
        bool found = false;
        for (uint32_t d = 0; !found; d = d < 8 ? d + 1 : d + d / 2) {
            const bool up = mid + d < hi, down = d <= mid && mid - d > lo;
            if (!up && !down) break;
            if (up) {
                const int32_t p = probe(mid + d, lo, hi, context);
                if (p != Q_UNKNOWN) {
                    narrow(mid + d, p);
                    found = true;
                    continue;
                }
            }
            if (down && d > 0) {
                const int32_t p = probe(mid - d, lo, hi, context);
                if (p != Q_UNKNOWN) {
                    narrow(mid - d, p);
                    found = true;
                }
            }
        }
        if (!found) {
            exact = false;
            break;
        }
    }
    return QBoundary{hi, exact, lo};
}

GapsOutcome FindGaps(SectorReader& reader, const DiscInfo& info, DiscGaps* gaps) {
    std::unique_ptr<Reader> cache(new Reader{});
    Reader& r = *cache;
    r.sectors = &reader;
    mem_zero(sizeof *gaps, gaps);
    const uint32_t count = info.trackCount < TOC_MAX_TRACKS ? info.trackCount : TOC_MAX_TRACKS;
    for (uint32_t i = 0; i < count; ++i) {
        const RipTrack& t = info.ripTracks[i];
        TrackGaps& g = gaps->tracks[i];
        g.trackNumber = t.trackNumber;
        g.index0 = g.index1 = t.firstLba;
        g.exact = true;
    }
    for (uint32_t i = 0; i < count && !AbortRequested.load(); ++i) {
        const RipTrack& t = info.ripTracks[i];
        TrackGaps& g = gaps->tracks[i];
        const bool joined = SameSession(info, i);
        const bool nextJoined = i + 1 < count && SameSession(info, i + 1);
        // The track's sectors up to the next track's start, its pregap included.
        const uint32_t end = nextJoined ? info.ripTracks[i + 1].firstLba : t.lastLba + 1;
        r.limitLo = joined ? info.ripTracks[i - 1].firstLba : t.firstLba;
        r.limitHi = end > t.firstLba ? end : t.firstLba + 1;

        // The track's start, and the sector before it when it may be its
        // pregap: the ISRC, the catalogue number, the usual no-pregap case.
        r.isrc[0] = 0;
        r.isrcFrom = t.firstLba;
        const uint32_t first = joined ? t.firstLba - 1 : t.firstLba;
        const bool read = ReadBlock(r, first, kStartFrames);
        if (r.refused) return GAPS_REFUSED;
        if (i == 0 && read && !r.anyGood) ReadBlock(r, first, kStartFrames);
        if (i == 0 && !r.anyGood) return GAPS_NO_GOOD_Q;
        str_copy(g.isrc, r.isrc);
        // Audio before the first track's INDEX 01 on the disc: its Q says
        // track 1 INDEX 00 (the hidden track one audio).
        if (i == 0 && t.firstLba > 0 && t.trackType == TRACK_AUDIO) {
            r.limitLo = 0;
            const uint32_t n = t.firstLba < kStartFrames ? t.firstLba : kStartFrames;
            ReadBlock(r, 0, n);
            for (uint32_t lba = 0; lba < n && !g.measured; ++lba) {
                if (Slot(r, lba).position == QPosition(t.trackNumber, 0)) g.measured = true;
            }
            if (g.measured) g.index0 = 0;
            r.limitLo = t.firstLba;
        }

        if (joined) {
            TrackGaps& p = gaps->tracks[i - 1];
            const uint32_t lo = p.indexCount ? p.indexes[p.indexCount - 1] : p.index1;
            uint32_t guesses[sizeof kUsualPregaps / sizeof kUsualPregaps[0]];
            uint32_t n = 0;
            for (uint32_t pregap : kUsualPregaps) {
                if (t.firstLba > lo + pregap) guesses[n++] = t.firstLba - pregap;
            }
            const QBoundary b = FindQBoundary(lo, t.firstLba, QPosition(t.trackNumber, 0), guesses,
                                              n, ProbeDrive, &r);
            if (r.refused) return GAPS_REFUSED;
            g.index0 = b.lba;
            g.measured = true;
            g.exact = b.exact;
            // The previous track's further indexes lie before this pregap.
            if (g.index0 > p.index1) {
                r.limitLo = p.index1;
                FindIndexes(r, &p, g.index0 - 1);
            }
        }
        if (!nextJoined) {
            r.limitLo = t.firstLba;
            FindIndexes(r, &g, r.limitHi - 1);
        }
        if (r.refused) return GAPS_REFUSED;
    }
    str_copy(gaps->mcn, r.mcn);
    gaps->reads = r.reads;
    return r.anyGood ? GAPS_FOUND : GAPS_NO_GOOD_Q;
}
