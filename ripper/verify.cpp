/*
 * Checks a finished rip by reading its tracks again and comparing CRC32 values, and reports how
 * certain the secure reads were. Start must come first, as it seeds the CRC slots that Audio
 * extends while the rip runs; VerifyTracks later compares the second read with the track's file
 * or, where the file no longer holds the sectors as read, with those slots. Separately,
 * SecureTrackDone adds each track's uncertain sectors to a run total that SecureRipDone reports.
 * Results go both to the console and to the notes, and mismatches are also marked in the flaws.
 */
#include "ripper/verify.h"

#include <zlib.h>

#include "conlib/console.h"
#include "conlib/files.h"
#include "conlib/wav.h"
#include "device/abort_flags.h"
#include "device/scsi.h"
#include "device/sense.h"
#include "disc/secure_read.h"
#include "disc/toc.h"
#include "ripper/extract.h"
#include "ripper/options.h"
#include "ripper/rip_drive.h"
#include "ripper/rip_flaws.h"

namespace {

// Continues a running CRC, so feeding a track in pieces gives the same value as feeding it whole.
uint32_t Crc(uint32_t crc, const uint8_t* data, uint32_t length) {
    return static_cast<uint32_t>(crc32(crc, data, length));
}

// The track's file holds what the drive gave, byte for byte, after a WAV
// header for plain audio; encoded or normalized audio does not.
bool FileHoldsSectors(const Settings& set, bool audio) {
    // A data track passes whatever the audio settings are, since none of them alters its file.
    return !audio || !(set.mp3Output || set.apeOutput || set.normalize);
}

// The CRC32 of the track's bytes in its file. A single-file image (/ONEFILE)
// holds every track, one after the other: the track's bytes start at `at`.
bool FileCrc(const Settings& set, const RipTrack& track, bool audio, uint64_t at, uint32_t* crc) {
    MappedFile mf;
    FileError err;
    const uint32_t size = map_file(track.fileName, true, &mf, &err);
    // A size of zero stands for failure here, so an empty file also ends up as not held.
    if (!size) {
        show_file_error(err);
        return false;
    }
    // For a separate file everything after the header counts, so missing or surplus bytes change
    // the CRC and show up as a mismatch.
    uint64_t skip = audio && !set.redump ? WAV_HEADER_SIZE : 0;
    uint64_t length = size >= skip ? size - skip : 0;
    // In an image the length must come from the sector count, because other tracks may follow this
    // one.
    if (set.oneFile) {
        skip = at;
        length = uint64_t{track.sectors} * TrackSectorSize(track);
    }
    // Keeps the CRC inside the mapped view: it refuses an image that ends before the track does
    // and a file shorter than its header. The sum is 64-bit, so it cannot wrap.
    const bool ok = skip + length <= size;
    if (ok) {
        *crc = Crc(crc32(0, nullptr, 0), static_cast<const uint8_t*>(mf.view) + skip,
                   static_cast<uint32_t>(length));
    }
    unmap_file(&mf);
    return ok;
}

// Unreadable counts as a mismatch and the next track follows; Aborted ends the whole verification.
enum class Reread { Done, Unreadable, Aborted };

// The track once more through the rip's own read.
Reread ReadTrackCrc(const Settings& set, RipDrive& rd, const RipTrack& track, uint32_t* crc,
                    uint32_t* failedLba) {
    const uint32_t size = TrackSectorSize(track);
    uint32_t c = crc32(0, nullptr, 0);
    // Reads at most SECTORS_PER_READ at a time. If that were 26, a track of 60 sectors from LBA
    // 1000 would go as 26, 26 and 8, and a failure in the second read would report LBA 1026, the
    // start of the piece and not the exact sector.
    for (uint32_t lba = track.firstLba, left = track.sectors; left > 0;) {
        const uint32_t n = left < SECTORS_PER_READ ? left : SECTORS_PER_READ;
        if (!ReadTrackSectors(set, rd, track, lba, n)) {
            *failedLba = lba;
            return Reread::Unreadable;
        }
        c = Crc(c, rd.reader.Data(), n * size);
        // Looked at after each piece, so a stop takes effect within one read; the caller's CRC is
        // then left unset.
        if (AbortRequested.load()) return Reread::Aborted;
        lba += n;
        left -= n;
    }
    *crc = c;
    return Reread::Done;
}

}  // namespace

void RipVerify::Start(SecureReader& secure) {
    // Every slot gets the CRC of no bytes and is marked unused, so nothing from an earlier pass is
    // mixed in.
    for (PassCrc& p : passCrc_) p = PassCrc{false, static_cast<uint32_t>(crc32(0, nullptr, 0))};
    uncertainTotal_ = 0;
    secure.Restart();
}

uint32_t RipVerify::SecureTrackDone(SecureReader& secure, const RipTrack& track,
                                    RipObservers& notes) {
    uint32_t lbas[SECURE_UNCERTAIN_KEPT];
    // The count can exceed what the array holds, so only the first SECURE_UNCERTAIN_KEPT entries
    // may be read. With room for 16 and a count of 20, 16 LBAs are listed, followed by "and 4
    // more".
    const uint32_t n = secure.TakeUncertain(lbas, SECURE_UNCERTAIN_KEPT);
    if (n == 0) return 0;
    uncertainTotal_ += n;
    const unsigned number = track.trackNumber;
    con_print("\r\nSecure   : Track %02u: %u sector(s) uncertain after %u reads each, LBA:", number,
              n, SECURE_READS_PER_SECTOR);
    const uint32_t shown = n < SECURE_UNCERTAIN_KEPT ? n : SECURE_UNCERTAIN_KEPT;
    for (uint32_t i = 0; i < shown; ++i) {
        con_print(" %06u", lbas[i]);
        notes.NoteFormat("secure-uncertain: track %02u lba %u", number, lbas[i]);
    }
    if (n > shown) {
        con_print(" and %u more", n - shown);
        notes.NoteFormat("secure-uncertain: track %02u more %u", number, n - shown);
    }
    return n;
}

void RipVerify::SecureRipDone(const SecureReader& secure, uint32_t zeroed, RipObservers& notes) {
    // Uncertain and zeroed sectors are separate counts, so each combination has its own wording,
    // and certainty is claimed only for sectors in neither.
    if (uncertainTotal_ == 0 && zeroed == 0) {
        con_print("Secure   : every audio sector read with certainty\r\n");
    } else if (zeroed == 0) {
        con_print("Secure   : %u sector(s) uncertain, the LBAs listed above\r\n", uncertainTotal_);
    } else if (uncertainTotal_ == 0) {
        con_print(
            "Secure   : %u sector(s) unreadable and zeroed, every other sector read with "
            "certainty\r\n",
            zeroed);
    } else {
        con_print(
            "Secure   : %u sector(s) uncertain, the LBAs listed above, and %u unreadable "
            "and zeroed\r\n",
            uncertainTotal_, zeroed);
    }
    notes.NoteFormat("secure-uncertain-total: %u", uncertainTotal_);
    if (zeroed) notes.NoteFormat("secure-zeroed-total: %u", zeroed);
    notes.NoteFormat("secure-reread-sectors: %u", secure.Record().rereadSectors);
}

void RipVerify::Audio(const RipTrack& track, uint32_t /*lba*/, const uint8_t* pcm, uint32_t bytes) {
    if (!settings_.verifyRip) return;
    // VerifyTracks finds the slot by the same remainder, so the two must change together. Chunks
    // have to arrive in order and once each, as a CRC cannot take bytes back.
    PassCrc& p = passCrc_[track.trackNumber % kTrackSlots];
    // Tells a track that was fed from one that never was, which the CRC value alone could not.
    p.kept = true;
    p.crc = Crc(p.crc, pcm, bytes);
}

void RipVerify::VerifyTracks(RipDrive& rd, const RipTrack* first, uint32_t count, RipFlaws* flaws,
                             RipObservers& notes) {
    const Settings& set = settings_;
    uint32_t checked = 0, mismatches = 0;
    uint64_t at = 0;  // where the track starts in a single-file image
    for (uint32_t i = 0; i < count; ++i) {
        const RipTrack& track = first[i];
        const uint64_t trackAt = at;
        // Advances before any track is skipped, because a skipped track still takes up its place
        // in the image. After 100 sectors of 2352 bytes the next track starts at 235200.
        at += uint64_t{track.sectors} * TrackSectorSize(track);
        const bool audio = track.trackType == TRACK_AUDIO;
        if (!audio && set.mp3Only) continue;
        const unsigned number = track.trackNumber;
        // The bare carriage return leaves the cursor at the start of the line, so the result
        // overwrites this progress text.
        con_print("Verifying: Track %02u, LBA %06u to %06u\r", number, track.firstLba,
                  track.lastLba);
        uint32_t readCrc = 0, failedLba = 0, heldCrc = 0;
        const Reread r = ReadTrackCrc(set, rd, track, &readCrc, &failedLba);
        if (r == Reread::Aborted) return;
        // Counted before the outcome is known, so unreadable tracks are part of the total in the
        // closing line.
        ++checked;
        if (r == Reread::Unreadable) {
            ++mismatches;
            flaws->Of(number).verifyMismatch = true;
            // The drive's last status still belongs to the failed read, so it is described before
            // the next track is read.
            con_print("Verify   : Track %02u MISMATCH (unreadable at LBA %06u: %s)\r\n", number,
                      failedLba, DescribeDeviceError(rd.drive.LastStatus(), "Failure"));
            notes.NoteFormat("verify: track %02u MISMATCH unreadable lba %u", number, failedLba);
            continue;
        }
        bool held = false;
        const char* against = "file";
        if (FileHoldsSectors(set, audio)) {
            held = FileCrc(set, track, audio, trackAt, &heldCrc);
        } else {
            against = "rip";
            // For encoded or normalized audio this shows that the drive gives the same PCM twice;
            // it says nothing about the file.
            const PassCrc& p = passCrc_[number % kTrackSlots];
            held = p.kept;
            heldCrc = p.crc;
        }
        // With nothing to compare against, the track counts as a mismatch, and the held CRC is
        // shown as 00000000 if the file could not be used.
        if (held && heldCrc == readCrc) {
            con_print("Verify   : Track %02u match (CRC32 %08X)           \r\n", number, readCrc);
            notes.NoteFormat("verify: track %02u match crc32 %08X", number, readCrc);
        } else {
            ++mismatches;
            flaws->Of(number).verifyMismatch = true;
            con_print("Verify   : Track %02u MISMATCH (read CRC32 %08X, %s CRC32 %08X)\r\n", number,
                      readCrc, against, heldCrc);
            notes.NoteFormat("verify: track %02u MISMATCH read %08X %s %08X", number, readCrc,
                             against, heldCrc);
        }
    }
    if (mismatches == 0) {
        con_print("Verify   : all %u track(s) match\r\n", checked);
    } else {
        con_print("Verify   : %u of %u track(s) MISMATCH\r\n", mismatches, checked);
    }
    notes.NoteFormat("verify-tracks: %u", checked);
    notes.NoteFormat("verify-mismatches: %u", mismatches);
}
