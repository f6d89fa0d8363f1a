/*
 * Builds the layout of a virtual disc and serves its raw 2352-byte sectors. Between disc_init and
 * disc_finish the tracks are filled in from outside; disc_finish then derives sessions, lead-outs
 * and CD-TEXT packs from them, and every read depends on the lead-outs. disc_sector finds the
 * track of an LBA and either takes the sector from an image file through a read-ahead block kept
 * per thread, or makes it in the caller's scratch buffer; disc_read adds a copy for callers that
 * want the bytes in their own buffer. disc_close changes the disc's serial, which is what makes
 * older read-ahead blocks useless.
 */
#include "vdrive/disc.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "vdrive/os.h"

namespace vd {

void disc_init(Disc* disc) {
    disc->track_count = 0;
    std::memset(disc->tracks, 0, sizeof disc->tracks);
    disc->session_count = 0;
    std::memset(disc->sessions, 0, sizeof disc->sessions);
    disc->mcn[0] = 0;
    cdtext_clear(&disc->text);
    disc->cdtext.clear();
    disc->isos.clear();
    // Closes image files left from an earlier use of the same Disc and gives it a fresh serial.
    disc_close(disc);
}

void disc_close(Disc* disc) {
    // Shared by all discs. The first serial given out is 1, so 0 in ReadAhead::disc can stand for
    // an empty block.
    static std::atomic<uint64_t> serials{0};
    for (OsFile* f : disc->files) os_file_close(f);
    disc->files.clear();
    // whatever was read ahead of the old files is no longer this disc's
    disc->serial = ++serials;
}

bool disc_is_data(const Track& track) { return (track.control & CTL_DATA) != 0; }

bool disc_finish(Disc* disc, std::string* error) {
    char why[160];
    if (disc->track_count == 0 || disc->track_count > kMaxTracks) {
        *error = "a disc needs 1 to 99 tracks";
        return false;
    }
    // Sessions are rebuilt from the tracks, so a second call does not add to the first one's list.
    disc->session_count = 0;
    for (uint32_t i = 0; i < disc->track_count; ++i) {
        const Track& t = disc->tracks[i];
        // The first track may carry a number above 1; each later one must be exactly one higher
        // than its predecessor.
        if (t.number < 1 || t.number > 99 ||
            (i > 0 && t.number != disc->tracks[i - 1].number + 1)) {
            std::snprintf(why, sizeof why, "track %u: numbers must run from 1 up to 99", i + 1);
            *error = why;
            return false;
        }
        // start may equal index1 (no pregap), but at least one sector must follow INDEX 01. A
        // start below 0 is accepted down to -kLeadInOffset.
        if (t.start > t.index1 || t.index1 >= t.end || t.start < -kLeadInOffset) {
            std::snprintf(why, sizeof why, "track %02u: empty or misordered index points",
                          t.number);
            *error = why;
            return false;
        }
        if (i == 0) {
            if (t.session != 1) {
                *error = "the first track must be in session 1";
                return false;
            }
        } else {
            // Within a session tracks touch; a new session has the next number and leaves a gap.
            // After a track ending at 1000, one of the same session starts at 1000, one of the
            // next session at 1001 or later.
            const Track& p = disc->tracks[i - 1];
            bool same = t.session == p.session;
            if ((!same && t.session != p.session + 1) || (same && t.start != p.end) ||
                (!same && t.start <= p.end)) {
                std::snprintf(why, sizeof why, "track %02u: does not follow track %02u", t.number,
                              p.number);
                *error = why;
                return false;
            }
        }
        if (i == 0 || t.session != disc->tracks[i - 1].session) {
            Session& s = disc->sessions[disc->session_count++];
            s.first_track = t.number;
        }
        // Each track overwrites these two fields, so the session ends up with the values of its
        // last track.
        Session& s = disc->sessions[disc->session_count - 1];
        s.last_track = t.number;
        s.leadout = t.end;
    }
    // A disc with CD-TEXT also gets its MCN and ISRCs there, unless the text already has its own.
    // This must come before the encoding below; a disc without CD-TEXT gains none this way.
    if (!cdtext_empty(disc->text)) {
        if (disc->mcn[0] && !cdtext_find(disc->text, 0, CDTEXT_UPC_ISRC, 0))
            cdtext_set(&disc->text, 0, CDTEXT_UPC_ISRC, 0, disc->mcn);
        for (uint32_t i = 0; i < disc->track_count; ++i) {
            const Track& t = disc->tracks[i];
            if (t.isrc[0] && !cdtext_find(disc->text, 0, CDTEXT_UPC_ISRC, t.number))
                cdtext_set(&disc->text, 0, CDTEXT_UPC_ISRC, t.number, t.isrc);
        }
    }
    if (!cdtext_encode(disc->text, disc->tracks[0].number,
                       disc->tracks[disc->track_count - 1].number, &disc->cdtext)) {
        *error = "CD-TEXT needs more than 256 packs in a block";
        return false;
    }
    return true;
}

// 0 until disc_finish has filled the sessions, so disc_sector then refuses every LBA.
int32_t disc_leadout(const Disc& disc) {
    return disc.session_count ? disc.sessions[disc.session_count - 1].leadout : 0;
}

const Track* disc_track_at(const Disc& disc, int32_t lba) {
    for (uint32_t i = 0; i < disc.track_count; ++i) {
        const Track& t = disc.tracks[i];
        if (lba >= t.start && lba < t.end) return &t;
    }
    return nullptr;
}

// Relies on ascending indexes: the loop stops at the first one beyond `lba`. With index1 1000 and
// indexes 1500 and 2000, LBA 999 gives 0, 1000 gives 1, 1500 gives 2 and 2500 gives 3.
uint8_t disc_index_at(const Track& track, int32_t lba) {
    if (lba < track.index1) return 0;
    uint8_t index = 1;
    for (uint32_t k = 0; k < track.index_count && lba >= track.indexes[k]; ++k) ++index;
    return index;
}

const Track* disc_track(const Disc& disc, uint8_t number) {
    for (uint32_t i = 0; i < disc.track_count; ++i)
        if (disc.tracks[i].number == number) return &disc.tracks[i];
    return nullptr;
}

// Goes by the kind given for each track; no sector is read.
bool disc_has_mode2(const Disc& disc) {
    for (uint32_t i = 0; i < disc.track_count; ++i) {
        SectorKind k = disc.tracks[i].kind;
        if (k == SectorKind::Mode2Form1 || k == SectorKind::Mode2Form2 ||
            k == SectorKind::Mode2Formless)
            return true;
    }
    return false;
}

namespace {

// A ripper reads on from where it stopped: one read of the image file serves
// the sectors that follow as well, instead of a system call per sector. Per
// thread, so nothing is shared; keyed by the disc's serial, so a disc
// loaded later never sees another's bytes.
struct ReadAhead {
    uint64_t disc = 0;
    int32_t file = -1;
    uint64_t at = 0;    // file offset of data[0]
    uint32_t size = 0;  // bytes in data (less than its capacity at the file's end)
    std::vector<uint8_t> data;
};
// 150528 bytes: 64 raw sectors, but 73.5 of 2048 bytes. The sector cut by the block's end counts
// as not held and starts the next block.
constexpr uint32_t kReadAheadBytes = 64 * kRawSize;

// The `length` bytes at `at`: *bytes points at them in the read-ahead, *got
// of them there (fewer when the file ends inside them).
bool read_image(const Disc& disc, int32_t file, uint64_t at, uint32_t length, const uint8_t** bytes,
                uint32_t* got) {
    thread_local ReadAhead ra;
    OsFile* f = disc.files[static_cast<size_t>(file)];
    // at >= ra.at is tested first because the unsigned subtraction after it would wrap otherwise.
    // The whole range must lie in the block.
    const bool held =
        ra.disc == disc.serial && ra.file == file && at >= ra.at && at - ra.at + length <= ra.size;
    if (!held) {
        ra.data.resize(kReadAheadBytes);
        // The buffer is about to be overwritten, so its old key must not match any more if the
        // read fails.
        ra.disc = 0;
        // a read error somewhere in the block must not fail the sectors before it
        if (!os_file_read_at(f, at, ra.data.data(), kReadAheadBytes, got)) {
            *bytes = ra.data.data();  // the block stays invalid
            // Second try with just the sector wanted; if this fails too, the sector itself is
            // unreadable.
            return os_file_read_at(f, at, ra.data.data(), length, got);
        }
        ra.disc = disc.serial;
        ra.file = file;
        ra.at = at;
        ra.size = *got;
    }
    *bytes = ra.data.data() + (at - ra.at);
    *got = ra.size - static_cast<uint32_t>(at - ra.at);
    if (*got > length) *got = length;
    return true;
}

// A whole raw sector that needs no change stays where it lies (*sector);
// every other one is made in `raw`.
ReadResult read_file_sector(const Disc& disc, const Track& t, int32_t lba, uint8_t* raw,
                            const uint8_t** sector, SectorKind* kind) {
    *sector = raw;
    if (t.file < 0 || static_cast<size_t>(t.file) >= disc.files.size()) return ReadResult::IoError;
    // disc_sector has checked lba >= file_first, so the difference is not negative. Two sectors
    // past file_first in a 2048-byte file is file_offset + 4096.
    uint64_t at = t.file_offset + static_cast<uint64_t>(lba - t.file_first) * t.file_sector;
    const uint8_t* bytes;
    uint32_t got;
    if (!read_image(disc, t.file, at, t.file_sector, &bytes, &got)) return ReadResult::IoError;
    // Audio with swapped bytes is excluded because it has to be changed, and the read-ahead must
    // keep the file's bytes for later reads.
    if (got == kRawSize && !(t.kind == SectorKind::Audio && t.swap_bytes)) {
        *sector = bytes;
        *kind = t.kind == SectorKind::Audio ? SectorKind::Audio : sector_kind_of(bytes, t.kind);
        return ReadResult::Ok;
    }
    std::memset(raw, 0, kRawSize);
    // Cooked sectors lack the 12 sync and 4 header bytes, so they go in at offset 16.
    std::memcpy(t.file_sector != kRawSize ? raw + 16 : raw, bytes, got);
    // a file that ends inside its last sector reads as zeros beyond its end
    if (t.kind == SectorKind::Audio) {
        if (t.swap_bytes)
            for (uint32_t i = 0; i + 1 < kRawSize; i += 2) {
                uint8_t b = raw[i];
                raw[i] = raw[i + 1];
                raw[i + 1] = b;
            }
        *kind = SectorKind::Audio;
    } else if (t.file_sector == kRawSize) {
        *kind = sector_kind_of(raw, t.kind);
    } else if (t.file_sector == 2336) {
        // In a 2336-byte sector everything from offset 16 on comes from the file; just the front
        // is made here.
        sector_header(raw, lba, 2);
        *kind = sector_kind_of(raw, t.kind);
    } else {
        sector_finish(raw, lba, SectorKind::Mode1);
        *kind = SectorKind::Mode1;
    }
    return ReadResult::Ok;
}

}  // namespace

ReadResult disc_read(const Disc& disc, int32_t lba, uint8_t* raw, SectorKind* kind) {
    const uint8_t* sector;
    const ReadResult r = disc_sector(disc, lba, raw, &sector, kind);
    if (r == ReadResult::Ok && sector != raw) std::memcpy(raw, sector, kRawSize);
    return r;
}

ReadResult disc_sector(const Disc& disc, int32_t lba, uint8_t* scratch, const uint8_t** sector,
                       SectorKind* kind) {
    *sector = scratch;
    // Negative LBAs are refused even when the first track starts below 0.
    if (lba < 0 || lba >= disc_leadout(disc)) return ReadResult::OutOfRange;
    const Track* t = disc_track_at(disc, lba);
    if (!t) return ReadResult::NoSector;
    // Sectors of a file track outside [file_first, file_end) fall through and, as `generated` is
    // false for them, come out as silence or zero user data.
    if (t->fill == Fill::File && lba >= t->file_first && lba < t->file_end)
        return read_file_sector(disc, *t, lba, scratch, sector, kind);
    std::memset(scratch, 0, kRawSize);
    *kind = t->kind;
    // A pregap stays empty unless the track is marked hidden.
    bool generated =
        (lba >= t->index1 || t->hidden) && (t->fill == Fill::Pattern || t->fill == Fill::Iso);
    if (t->kind == SectorKind::Audio) {
        if (generated) pattern_audio(lba, scratch);
        return ReadResult::Ok;
    }
    if (generated) {
        uint8_t* user = scratch + user_data_offset(t->kind);
        // The volume's sector 0 lies at INDEX 01. Form 2 tracks get the pattern instead.
        if (t->fill == Fill::Iso && t->iso >= 0 && t->kind != SectorKind::Mode2Form2)
            iso_read(disc.isos[static_cast<size_t>(t->iso)], static_cast<uint32_t>(lba - t->index1),
                     user);
        else pattern_data(lba, user, user_data_size(t->kind));
    }
    // Comes after the user data, which the EDC and ECC of a data sector cover.
    sector_finish(scratch, lba, t->kind);
    return ReadResult::Ok;
}

}  // namespace vd
