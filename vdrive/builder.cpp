#include "vdrive/builder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vdrive/text_util.h"

namespace vd {

// A const at namespace scope is local to its file by default; extern makes this name refer to a
// definition elsewhere.
extern const char* const kGameLayouts;  // the game table's rows, tab-separated

// Both spec_parse and spec_from_layout call this first, so a reused spec keeps no tracks or text
// from an earlier run.
void spec_init(DiscSpec* spec) {
    spec->tracks.clear();
    spec->leadout = kAuto;
    spec->mcn[0] = 0;
    cdtext_clear(&spec->text);
}

TrackSpec track_spec(SectorKind kind, int32_t length) {
    TrackSpec t;
    t.kind = kind;
    t.fill =
        (kind == SectorKind::Mode1 || kind == SectorKind::Mode2Form1) ? Fill::Iso : Fill::Pattern;
    t.new_session = false;
    t.at = kAuto;
    t.pregap = kAuto;
    t.length = length;
    t.postgap = 0;
    t.htoa = 0;
    t.flags = 0;
    t.isrc[0] = 0;
    t.index_count = 0;
    return t;
}

namespace {

// Used by disc_build only when the spec leaves the pregap at kAuto.
int32_t default_pregap(const DiscSpec& spec, size_t i) {
    const TrackSpec& t = spec.tracks[i];
    // The first track's pregap reaches back to LBA 0: with at = 150 the pregap is 150, and the
    // track starts at 150 - 150 = 0.
    if (i == 0) return t.at != kAuto ? t.at : 0;
    // Tested before the kinds, so a data track that opens a session after an audio track gets 150,
    // not 225.
    if (t.new_session) return 150;
    // All data kinds count alike here: a change from mode1 to mode2 gets no pregap.
    bool audio = t.kind == SectorKind::Audio;
    bool prev_audio = spec.tracks[i - 1].kind == SectorKind::Audio;
    if (prev_audio && !audio) return 225;
    if (!prev_audio && audio) return 150;
    return 0;
}

}  // namespace

bool disc_build(const DiscSpec& spec, Disc* disc, std::string* error) {
    disc_init(disc);
    if (spec.tracks.empty() || spec.tracks.size() > kMaxTracks)
        return fail(error, "a disc needs 1 to 99 tracks");
    int32_t pos = 0;
    uint8_t session = 1;
    for (size_t i = 0; i < spec.tracks.size(); ++i) {
        const TrackSpec& ts = spec.tracks[i];
        Track& t = disc->tracks[i];
        const int n = static_cast<int>(i + 1);
        t.number = static_cast<uint8_t>(n);
        t.kind = ts.kind;
        t.fill = ts.fill;
        t.iso = -1;
        t.file = -1;
        bool audio = ts.kind == SectorKind::Audio;
        t.control = audio ? (ts.flags & (CTL_COPY | CTL_PREEMPHASIS | CTL_FOUR_CHANNEL))
                          : static_cast<uint8_t>(CTL_DATA | (ts.flags & CTL_COPY));
        std::memcpy(t.isrc, ts.isrc, sizeof t.isrc);
        t.index_count = ts.index_count;
        int32_t pregap = ts.pregap != kAuto ? ts.pregap : default_pregap(spec, i);
        if (ts.htoa) {
            if (i > 0) return fail(error, "track %02d: htoa belongs to track 01", n);
            if (!audio) return fail(error, "track 01: htoa needs an audio track");
            if (ts.pregap != kAuto) return fail(error, "track 01: htoa and pregap both given");
            pregap = ts.htoa;
            t.hidden = true;
        }
        if (pregap < 0 || ts.postgap < 0) return fail(error, "track %02d: negative gap", n);
        if (i > 0 && ts.new_session) {
            const Track& p = disc->tracks[i - 1];
            if (spec.tracks[i - 1].length == kAuto && ts.at == kAuto)
                return fail(error, "track %02d: the session before needs a length", n - 1);
            ++session;
            pos = p.end + kSessionGap;
        }
        t.session = session;
        if (ts.at != kAuto) {
            t.index1 = ts.at;
            t.start = ts.at - pregap;
            if (i > 0 && !ts.new_session) {
                Track& p = disc->tracks[i - 1];
                if (spec.tracks[i - 1].length == kAuto) {
                    p.end = t.start;
                    pos = t.start;
                }
            }
            if (i > 0 && t.start < pos)
                return fail(error, "track %02d: starts inside the track before", n);
            if (i > 0 && !ts.new_session && t.start != pos)
                return fail(error, "track %02d: leaves a gap after the track before", n);
        } else {
            if (i > 0 && spec.tracks[i - 1].length == kAuto && !ts.new_session)
                return fail(error, "track %02d: the track before needs a length", n - 1);
            t.start = pos;
            t.index1 = pos + pregap;
        }
        if (t.start < 0) return fail(error, "track %02d: starts before LBA 0", n);
        if (ts.length != kAuto) {
            if (ts.length < 1) return fail(error, "track %02d: needs a length of 1 or more", n);
            t.end = t.index1 + ts.length + ts.postgap;
        } else if (i + 1 == spec.tracks.size()) {
            if (spec.leadout == kAuto) return fail(error, "track %02d: needs a length", n);
            t.end = spec.leadout;
        } else {
            t.end = t.index1 + 1;  // set when the next track is placed
        }
        if (t.end <= t.index1) return fail(error, "track %02d: ends before it starts", n);
        for (uint32_t k = 0; k < ts.index_count; ++k) {
            t.indexes[k] = t.index1 + ts.indexes[k];
            if (t.indexes[k] >= t.end)
                return fail(error, "track %02d: index %u past its end", n, k + 2);
        }
        pos = t.end;
    }
    disc->track_count = static_cast<uint8_t>(spec.tracks.size());
    std::memcpy(disc->mcn, spec.mcn, sizeof disc->mcn);
    disc->text = spec.text;
    for (uint32_t i = 0; i < disc->track_count; ++i) {
        Track& t = disc->tracks[i];
        if (t.fill != Fill::Iso) continue;
        if (t.kind != SectorKind::Mode1 && t.kind != SectorKind::Mode2Form1) {
            t.fill = Fill::Pattern;
            continue;
        }
        uint32_t own = static_cast<uint32_t>(t.end - spec.tracks[i].postgap - t.index1);
        IsoVolume v;
        char id[32], text[160];
        std::snprintf(id, sizeof id, "VDRIVE_TRACK_%02u", t.number);
        std::snprintf(text, sizeof text,
                      "Virtual drive test volume\r\nTrack %02u, LBA %ld, %lu sectors\r\n", t.number,
                      static_cast<long>(t.index1), static_cast<unsigned long>(own));
        if (!iso_build(&v, own, t.index1, id, text)) {
            t.fill = Fill::Pattern;
            continue;
        }
        t.iso = static_cast<int32_t>(disc->isos.size());
        disc->isos.push_back(v);
    }
    return disc_finish(disc, error);
}

// ---------------------------------------------------------------------------
// The description language

namespace {

// State for one spec_parse call. It owns the tokens, while spec and error belong to the caller.
struct Parser {
    std::vector<Token> toks;
    // Index of the next unread token; equal to toks.size() at the end of the text.
    size_t at;
    DiscSpec* spec;
    std::string* error;
    // Set by the word "session" and used up by the next track.
    bool next_session;
    int32_t scope_track;  // 0 = disc, else a track number
};

// Looks without consuming. Quoted tokens never match, so a quoted "lang" remains text.
bool peek_is(const Parser& p, const char* word) {
    return p.at < p.toks.size() && !p.toks[p.at].quoted && text_iequal(p.toks[p.at].text, word);
}

// Takes the next token whatever it is, quoted or not, so even a keyword serves as the value: after
// "title", the word track becomes the title.
bool take_value(Parser& p, const char* what, std::string* out) {
    if (p.at >= p.toks.size()) return fail(p.error, "%s: value missing", what);
    *out = p.toks[p.at++].text;
    return true;
}

bool take_length(Parser& p, const char* what, int32_t* out) {
    std::string v;
    if (!take_value(p, what, &v)) return false;
    if (!parse_length(v.c_str(), out)) return fail(p.error, "%s: bad length", what);
    return true;
}

bool take_number(Parser& p, const char* what, uint32_t* out) {
    std::string v;
    if (!take_value(p, what, &v)) return false;
    if (!parse_uint(v.c_str(), out)) return fail(p.error, "%s: bad number", what);
    return true;
}

// Leaves kind and fill untouched when the word is not a kind, so parse_item can try it as
// something else.
bool kind_word(const std::string& w, SectorKind* kind, Fill* fill) {
    struct {
        const char* name;
        SectorKind kind;
        Fill fill;
    } const kinds[] = {
        {"audio", SectorKind::Audio, Fill::Pattern},
        {"silence", SectorKind::Audio, Fill::Zero},
        {"mode1", SectorKind::Mode1, Fill::Iso},
        {"data", SectorKind::Mode1, Fill::Iso},
        {"form1", SectorKind::Mode2Form1, Fill::Iso},
        {"form2", SectorKind::Mode2Form2, Fill::Pattern},
        {"mode2", SectorKind::Mode2Formless, Fill::Pattern},
    };
    for (const auto& k : kinds) {
        if (text_iequal(w, k.name)) {
            *kind = k.kind;
            *fill = k.fill;
            return true;
        }
    }
    return false;
}

const struct {
    const char* name;
    uint8_t type;
} kTextFields[] = {
    {"title", CDTEXT_TITLE},           {"performer", CDTEXT_PERFORMER},
    {"songwriter", CDTEXT_SONGWRITER}, {"composer", CDTEXT_COMPOSER},
    {"arranger", CDTEXT_ARRANGER},     {"message", CDTEXT_MESSAGE},
    {"discid", CDTEXT_DISC_ID},        {"upc", CDTEXT_UPC_ISRC},
    {"genre", CDTEXT_GENRE},
};

// "title", "title.1": the field and its CD-TEXT block.
bool text_field(const std::string& w, uint8_t* type, uint8_t* block) {
    std::string name = w;
    *block = 0;
    size_t dot = w.find('.');
    if (dot != std::string::npos) {
        name = w.substr(0, dot);
        uint32_t b;
        // A suffix that is no number or is above 7 makes the whole word no field, so "title.8"
        // ends up as an unknown word in parse_item.
        if (!parse_uint(w.c_str() + dot + 1, &b) || b > 7) return false;
        *block = static_cast<uint8_t>(b);
    }
    for (const auto& f : kTextFields) {
        if (text_iequal(name, f.name)) {
            *type = f.type;
            return true;
        }
    }
    return false;
}

bool parse_track_options(Parser& p, TrackSpec* t) {
    while (p.at < p.toks.size() && !p.toks[p.at].quoted) {
        const std::string& w = p.toks[p.at].text;
        if (text_iequal(w, "pregap")) {
            ++p.at;
            if (!take_length(p, "pregap", &t->pregap)) return false;
        } else if (text_iequal(w, "postgap")) {
            ++p.at;
            if (!take_length(p, "postgap", &t->postgap)) return false;
        } else if (text_iequal(w, "htoa")) {
            ++p.at;
            if (!take_length(p, "htoa", &t->htoa)) return false;
            if (t->htoa < 1) return fail(p.error, "htoa: 1 sector or more");
        } else if (text_iequal(w, "index")) {
            ++p.at;
            int32_t v;
            if (!take_length(p, "index", &v)) return false;
            if (t->index_count == kMaxIndexes)
                return fail(p.error, "index: at most %u further indexes", kMaxIndexes);
            const int32_t before = t->index_count ? t->indexes[t->index_count - 1] : 0;
            if (v <= before)
                return fail(p.error, "index: each lies after INDEX 01 and the one before");
            t->indexes[t->index_count++] = v;
        } else if (text_iequal(w, "at")) {
            ++p.at;
            uint32_t v;
            if (!take_number(p, "at", &v)) return false;
            t->at = static_cast<int32_t>(v);
        } else if (text_iequal(w, "isrc")) {
            ++p.at;
            std::string v;
            if (!take_value(p, "isrc", &v)) return false;
            if (v.size() != 12) return fail(p.error, "isrc: %s is not 12 characters", v.c_str());
            std::memcpy(t->isrc, v.c_str(), 13);
        } else if (text_iequal(w, "iso")) {
            ++p.at;
            t->fill = Fill::Iso;
        } else if (text_iequal(w, "noiso") || text_iequal(w, "pattern")) {
            ++p.at;
            t->fill = Fill::Pattern;
        } else if (text_iequal(w, "zero")) {
            ++p.at;
            t->fill = Fill::Zero;
        } else if (text_iequal(w, "dcp")) {
            ++p.at;
            t->flags |= CTL_COPY;
        } else if (text_iequal(w, "pre")) {
            ++p.at;
            t->flags |= CTL_PREEMPHASIS;
        } else if (text_iequal(w, "4ch")) {
            ++p.at;
            t->flags |= CTL_FOUR_CHANNEL;
        } else {
            return true;
        }
    }
    return true;
}

// Takes a known name or a plain number up to 255, which is stored as it is.
bool parse_language(const std::string& v, uint8_t* out) {
    if (text_iequal(v, "english")) {
        *out = 0x09;
        return true;
    }
    if (text_iequal(v, "japanese")) {
        *out = 0x69;
        return true;
    }
    uint32_t n;
    if (!parse_uint(v.c_str(), &n) || n > 255) return false;
    *out = static_cast<uint8_t>(n);
    return true;
}

bool parse_charset(const std::string& v, uint8_t* out) {
    if (text_iequal(v, "latin1")) {
        *out = CHARSET_8859_1;
        return true;
    }
    if (text_iequal(v, "ascii")) {
        *out = CHARSET_ASCII;
        return true;
    }
    if (text_iequal(v, "msjis")) {
        *out = CHARSET_MS_JIS;
        return true;
    }
    // A charset may also be given as a number, read the same way as a language code. From 0x80 up,
    // the CD-TEXT encoder treats the block's text as double-byte.
    return parse_language(v, out);
}

// Called with the cursor just past the kind word. The track joins the spec only after its options
// have parsed.
bool parse_track(Parser& p, SectorKind kind, Fill fill) {
    if (p.spec->tracks.size() >= kMaxTracks) return fail(p.error, "more than 99 tracks");
    TrackSpec t = track_spec(kind, kAuto);
    t.fill = fill;
    t.new_session = p.next_session;
    // One "session" applies to one track; without the reset every later track would open a session
    // too.
    p.next_session = false;
    int32_t length;
    // The length is optional: a token that doesn't parse as one stays unread for
    // parse_track_options.
    if (p.at < p.toks.size() && !p.toks[p.at].quoted &&
        parse_length(p.toks[p.at].text.c_str(), &length)) {
        t.length = length;
        ++p.at;
    }
    if (!parse_track_options(p, &t)) return false;
    p.spec->tracks.push_back(t);
    // The number of the track just added, counted from 1: text fields that follow now belong to
    // it.
    p.scope_track = static_cast<int32_t>(p.spec->tracks.size());
    return true;
}

// Reads one item, trying keywords first, then text fields, then options of the last track. Each
// success consumes at least one token, which is what ends the loop in spec_parse.
bool parse_item(Parser& p) {
    const Token& tok = p.toks[p.at];
    if (tok.quoted) return fail(p.error, "unexpected text \"%s\"", tok.text.c_str());
    const std::string w = tok.text;
    ++p.at;
    SectorKind kind;
    Fill fill;
    uint8_t type, block;
    if (text_iequal(w, "session")) {
        if (p.spec->tracks.empty()) return fail(p.error, "session before the first track");
        p.next_session = true;
        return true;
    }
    if (text_iequal(w, "track")) {
        std::string k;
        if (!take_value(p, "track", &k)) return false;
        if (!kind_word(k, &kind, &fill)) return fail(p.error, "track: unknown kind %s", k.c_str());
        return parse_track(p, kind, fill);
    }
    if (kind_word(w, &kind, &fill)) return parse_track(p, kind, fill);
    if (text_iequal(w, "catalog")) {
        std::string v;
        if (!take_value(p, "catalog", &v)) return false;
        if (v.size() != 13) return fail(p.error, "catalog: %s is not 13 digits", v.c_str());
        // 13 characters plus the closing zero fill the 14 bytes of mcn.
        std::memcpy(p.spec->mcn, v.c_str(), 14);
        return true;
    }
    if (text_iequal(w, "leadout")) {
        uint32_t v;
        if (!take_number(p, "leadout", &v)) return false;
        p.spec->leadout = static_cast<int32_t>(v);
        return true;
    }
    if (text_iequal(w, "block")) {
        uint32_t b;
        // b is read only if take_number succeeded, as || stops at the first true operand.
        if (!take_number(p, "block", &b) || b > 7) return fail(p.error, "block: 0 to 7");
        // Naming a block is enough to mark it used, even if no text for it follows.
        p.spec->text.block_used[b] = true;
        // 0 means that no language is set yet; a language given earlier is kept.
        if (p.spec->text.language[b] == 0) p.spec->text.language[b] = 0x09;
        while (peek_is(p, "lang") || peek_is(p, "charset")) {
            bool lang = peek_is(p, "lang");
            ++p.at;
            std::string v;
            if (!take_value(p, lang ? "lang" : "charset", &v)) return false;
            uint8_t* dst = lang ? &p.spec->text.language[b] : &p.spec->text.charset[b];
            if (!(lang ? parse_language(v, dst) : parse_charset(v, dst)))
                return fail(p.error, "block: bad value %s", v.c_str());
        }
        return true;
    }
    if (text_field(w, &type, &block)) {
        std::string value;
        if (type == CDTEXT_GENRE) {
            uint32_t code;
            if (!take_number(p, "genre", &code) || code > 0xFFFF)
                return fail(p.error, "genre: code 0 to 65535");
            // The genre value starts with the code, high byte first: 258 becomes the bytes 1 and
            // 2. Zero bytes are kept, since the string carries its own length.
            value.push_back(static_cast<char>(code >> 8));
            value.push_back(static_cast<char>(code & 0xFF));
            // Only a quoted token is joined on as the genre's text; a plain word here starts the
            // next item.
            if (p.at < p.toks.size() && p.toks[p.at].quoted) value += p.toks[p.at++].text;
        } else if (!take_value(p, w.c_str(), &value)) {
            return false;
        }
        uint8_t track = static_cast<uint8_t>(p.scope_track);
        // scope_track is 0 until the first track is added, so this enforces the order in the text.
        if (track != 0 && (type == CDTEXT_DISC_ID || type == CDTEXT_GENRE))
            return fail(p.error, "%s belongs to the disc, before the first track", w.c_str());
        cdtext_set(&p.spec->text, block, type, track, value);
        return true;
    }
    if (p.scope_track > 0) {  // options of the current track after its text
        // Gives the word back so that parse_track_options can read it. This allows options after
        // text, as in: audio 300 title "X" dcp. A cursor that hasn't moved means the word is no
        // option either.
        const size_t before = --p.at;
        if (!parse_track_options(p, &p.spec->tracks.back())) return false;
        if (p.at != before) return true;
        ++p.at;
    }
    return fail(p.error, "unknown word %s", w.c_str());
}

}  // namespace

// A false return can leave spec partly filled with the items read before the error.
bool spec_parse(const char* text, DiscSpec* spec, std::string* error) {
    spec_init(spec);
    Parser p{{}, 0, spec, error, false, 0};
    if (!tokenize(text, &p.toks, error)) return false;
    while (p.at < p.toks.size())
        if (!parse_item(p)) return false;
    if (p.next_session) return fail(error, "session without a track");
    if (spec->tracks.empty()) return fail(error, "no tracks");
    return true;
}

// Each entry gives only an INDEX 01 position and leaves the length open. disc_build later ends
// each track at the next one's pregap and the last one at leadout.
bool spec_from_layout(const char* layout, int32_t leadout, DiscSpec* spec, std::string* error) {
    spec_init(spec);
    spec->leadout = leadout;
    const char* s = layout;
    while (*s) {
        while (*s == ' ' || *s == '\t') ++s;
        if (!*s) break;
        // The cast is needed because toupper is undefined for negative char values other than EOF.
        char k = static_cast<char>(std::toupper(static_cast<unsigned char>(*s)));
        if (k != 'A' && k != 'D') return fail(error, "layout: %s: A or D expected", s);
        char* end;
        long lba = std::strtol(s + 1, &end, 10);
        // Refuses a letter without digits and anything stuck to the number, such as "A12x". strtol
        // skips leading blanks, so "A 150" is accepted.
        if (end == s + 1 || lba < 0 || (*end && *end != ' ' && *end != '\t'))
            return fail(error, "layout: %s: bad start", s);
        if (spec->tracks.size() >= kMaxTracks) return fail(error, "layout: more than 99 tracks");
        TrackSpec t = track_spec(k == 'A' ? SectorKind::Audio : SectorKind::Mode1, kAuto);
        t.at = static_cast<int32_t>(lba);
        spec->tracks.push_back(t);
        s = end;
    }
    if (spec->tracks.empty()) return fail(error, "layout: no tracks");
    return true;
}

// Counts line ends: a header and three rows, each closed by a newline, give 4 - 1 = 3.
uint32_t game_count() {
    uint32_t n = 0;
    for (const char* s = kGameLayouts; *s; ++s)
        if (*s == '\n') ++n;
    return n > 0 ? n - 1 : 0;  // the header line
}

namespace {

// Empty columns are kept so that positions match the header: two tabs in a row give an empty
// string between them, and an empty line gives one empty column.
std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> cols;
    size_t from = 0;
    for (;;) {
        size_t tab = line.find('\t', from);
        cols.push_back(line.substr(from, tab == std::string::npos ? tab : tab - from));
        if (tab == std::string::npos) break;
        from = tab + 1;
    }
    return cols;
}

// The columns the layouts need, found by the header's names: the master
// list has more columns than these, in its own order.
struct LayoutColumns {
    size_t row, console, id, title, layout, leadout;
};

// Names must match exactly, including case, and one missing name fails the whole lookup.
bool layout_columns(const std::string& header, LayoutColumns* c) {
    const std::vector<std::string> names = split_tabs(header);
    auto at = [&](const char* name, size_t* index) {
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) {
                *index = i;
                return true;
            }
        }
        return false;
    };
    return at("row", &c->row) && at("console", &c->console) && at("id_hex", &c->id) &&
           at("title", &c->title) && at("toc_layout", &c->layout) && at("leadout_lba", &c->leadout);
}

}  // namespace

// Searches the table from the top on each call and compares the row column, not the line's
// position. The first match wins.
bool game_layout(uint32_t row, GameLayout* out) {
    const char* s = std::strchr(kGameLayouts, '\n');
    LayoutColumns c{};
    if (!s || !layout_columns(std::string(kGameLayouts, static_cast<size_t>(s - kGameLayouts)), &c))
        return false;
    // The highest column index in use plus one. Shorter lines are skipped below, before any column
    // is read.
    const size_t needed = 1 + std::max({c.row, c.console, c.id, c.title, c.layout, c.leadout});
    while (s && *s) {
        // s stands on the newline that ends the previous line. After the last line strchr gives
        // null, which ends the loop.
        ++s;
        const char* eol = std::strchr(s, '\n');
        std::string line(s, eol ? static_cast<size_t>(eol - s) : std::strlen(s));
        s = eol;
        const std::vector<std::string> cols = split_tabs(line);
        if (cols.size() < needed) continue;
        uint32_t r;
        if (!parse_uint(cols[c.row].c_str(), &r) || r != row) continue;
        uint32_t console, leadout = 0;
        parse_uint(cols[c.console].c_str(), &console);
        out->row = r;
        out->console = static_cast<uint8_t>(console);
        // Hexadecimal, with or without a 0x prefix; a column without digits gives 0.
        out->disc_id = static_cast<uint32_t>(std::strtoul(cols[c.id].c_str(), nullptr, 16));
        out->title = cols[c.title];
        out->layout = cols[c.layout];
        // An empty column leaves the lead-out at 0, which disc_build then refuses because the last
        // track would end before it starts.
        if (!cols[c.leadout].empty()) parse_uint(cols[c.leadout].c_str(), &leadout);
        out->leadout = static_cast<int32_t>(leadout);
        return true;
    }
    return false;
}

// spec is left untouched if the row or its layout is missing, since it is reset only in
// spec_from_layout.
bool spec_from_game(uint32_t row, DiscSpec* spec, std::string* error) {
    GameLayout g;
    if (!game_layout(row, &g)) return fail(error, "game %u: no such row", row);
    if (g.layout.empty()) return fail(error, "game %u: the table has no layout for it", row);
    return spec_from_layout(g.layout.c_str(), g.leadout, spec, error);
}

}  // namespace vd
