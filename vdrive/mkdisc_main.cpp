// vdrive-mkdisc: writes a synthetic disc (or a loaded image) as CUE/BIN, and
// optionally a data track's user data as an ISO file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vdrive/builder.h"
#include "vdrive/cue.h"
#include "vdrive/text_util.h"

namespace {

const char* const kUsage =
    "usage: vdrive-mkdisc (--desc TEXT | --desc-file PATH | --game ROW | --cue PATH)\n"
    "                     [--out DIR] [--name NAME] [--iso TRACK] [--list]\n";

// Exit code 2 marks a bad command line; failures while loading, building or writing exit with 1.
int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// Binary mode hands the bytes over unchanged, line ends included. False means the file could not
// be opened.
bool read_text(const char* path, std::string* out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    std::fclose(f);
    return true;
}

// Copies the 2048 user bytes of each sector from INDEX 01 up to, but not including, the track's
// end, so a pregap is left out. The first sector that can't be read, or is neither Mode 1 nor Mode
// 2 Form 1, ends the copy with an error.
bool write_iso(const vd::Disc& disc, uint32_t number, const std::string& path, std::string* error) {
    const vd::Track* t = vd::disc_track(disc, static_cast<uint8_t>(number));
    if (!t || !vd::disc_is_data(*t)) return vd::fail(error, "track %u is not a data track", number);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return vd::fail(error, "cannot create %s", path.c_str());
    uint8_t raw[vd::kRawSize];
    bool ok = true;
    for (int32_t lba = t->index1; lba < t->end && ok; ++lba) {
        vd::SectorKind kind;
        // The order matters: `kind` is tested only after a successful read, and it then decides
        // where the user data starts in the raw sector.
        ok = vd::disc_read(disc, lba, raw, &kind) == vd::ReadResult::Ok &&
             (kind == vd::SectorKind::Mode1 || kind == vd::SectorKind::Mode2Form1) &&
             std::fwrite(raw + vd::user_data_offset(kind), 1, vd::kUserSize, f) == vd::kUserSize;
    }
    // Buffered data may reach the disk only at the close, so a failure here counts as a write
    // error. The close also runs after a failed copy.
    if (std::fclose(f) != 0) ok = false;
    if (!ok) return vd::fail(error, "cannot write %s", path.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string desc, out_dir = ".", name = "vdrive", cue;
    long game = -1, iso = -1;
    bool list = false, have_desc = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the option's value and moves `i` past it, so the loop doesn't
        // read it as an option; null when none is left.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        // Tested before a value is fetched, since it is the one option without any; otherwise it
        // would swallow the next argument.
        if (a == "--list") {
            list = true;
            continue;
        }
        if (!(v = value())) return usage();
        if (a == "--desc") desc = v, have_desc = true;
        else if (a == "--desc-file") {
            if (!read_text(v, &desc))
                return std::fprintf(stderr, "vdrive-mkdisc: cannot read %s\n", v), 1;
            have_desc = true;
        } else if (a == "--game") game = std::strtol(v, nullptr, 10);
        else if (a == "--cue") cue = v;
        else if (a == "--out") out_dir = v;
        else if (a == "--name") name = v;
        else if (a == "--iso") iso = std::strtol(v, nullptr, 10);
        else return usage();
    }
    // Exactly one source must be given. A negative --game or an empty --cue counts as absent,
    // while have_desc lets an empty --desc count as given.
    if ((have_desc ? 1 : 0) + (game >= 0 ? 1 : 0) + (cue.empty() ? 0 : 1) != 1) return usage();
    vd::Disc disc;
    vd::DiscSpec spec;
    std::string error;
    bool ok;
    // Each source reports through `ok` and `error`; a disc is built only from a spec that was
    // obtained without error.
    if (!cue.empty()) ok = vd::cue_load(cue.c_str(), &disc, &error);
    else if (game >= 0)
        ok = vd::spec_from_game(static_cast<uint32_t>(game), &spec, &error) &&
             vd::disc_build(spec, &disc, &error);
    else ok = vd::spec_parse(desc.c_str(), &spec, &error) && vd::disc_build(spec, &disc, &error);
    if (!ok) {
        std::fprintf(stderr, "vdrive-mkdisc: %s\n", error.c_str());
        return 1;
    }
    // Listing doesn't replace the output: a disc built from a description or game row is still
    // written below.
    if (list) {
        for (uint32_t i = 0; i < disc.track_count; ++i) {
            const vd::Track& t = disc.tracks[i];
            std::printf("track %02u session %u %s start %ld index1 %ld end %ld", t.number,
                        t.session, vd::disc_is_data(t) ? "data " : "audio",
                        static_cast<long>(t.start), static_cast<long>(t.index1),
                        static_cast<long>(t.end));
            // INDEX 02 on, when the track has them
            for (uint32_t k = 0; k < t.index_count; ++k)
                std::printf(" index %ld", static_cast<long>(t.indexes[k]));
            std::printf("\n");
        }
        // each session's own lead-out: the sectors up to the next session are not on the disc
        for (uint32_t i = 0; disc.session_count > 1 && i < disc.session_count; ++i) {
            const vd::Session& s = disc.sessions[i];
            std::printf("session %u tracks %02u-%02u leadout %ld\n", i + 1, s.first_track,
                        s.last_track, static_cast<long>(s.leadout));
        }
        std::printf("leadout %ld\n", static_cast<long>(vd::disc_leadout(disc)));
    }
    // A loaded image is not written out again, so with --cue only --list and --iso have an effect.
    // A failed write also skips the ISO.
    if (cue.empty() && !vd::cue_write(disc, out_dir, name, &error)) ok = false;
    if (ok && iso > 0) {
        char file[64];
        // Track 2 with the default names gives "./vdrive (Track 02).iso".
        std::snprintf(file, sizeof file, " (Track %02ld).iso", iso);
        ok = write_iso(disc, static_cast<uint32_t>(iso), out_dir + "/" + name + file, &error);
    }
    // Closed before the result is looked at, so that a failed write releases the disc too.
    vd::disc_close(&disc);
    if (!ok) {
        std::fprintf(stderr, "vdrive-mkdisc: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
