#include "vdrive/config.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "vdrive/builder.h"
#include "vdrive/cdtext.h"
#include "vdrive/cue.h"
#include "vdrive/text_util.h"

namespace vd {
namespace {

// Samples either way a drive's CD-DA stream may be shifted: no further than
// the silent pregap before LBA 0 reaches.
constexpr uint32_t kMaxReadOffset = 88200;  // 150 sectors of 588 samples

// Cuts '\r' as well as blanks, so a file with CRLF line ends parses like one with LF. Text of
// nothing but blanks ends with a == b and gives an empty string.
std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
    return s.substr(a, b - a);
}

// A value in double quotes loses them (so that it may keep spaces at its ends).
std::string unquote(const std::string& s) {
    // The size test comes first because front() and back() need a non-empty string, and because a
    // lone quote mark is front and back at once and is kept as it is.
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
    return s;
}

// The words match in any letter case. Any other text returns false and leaves *out as it was, so
// the caller's setting keeps its value.
bool parse_bool(const std::string& v, bool* out) {
    if (text_iequal(v, "yes") || text_iequal(v, "on") || text_iequal(v, "true") || v == "1") {
        *out = true;
        return true;
    }
    if (text_iequal(v, "no") || text_iequal(v, "off") || text_iequal(v, "false") || v == "0") {
        *out = false;
        return true;
    }
    return false;
}

// A CD-TEXT pack file as authoring tools write it: 18-byte packs, after the
// 4-byte header of READ TOC format 5 or without it. The packs are kept as
// they are, CRCs and all, for a dump of a real disc to be served unchanged.
bool read_pack_file(const std::string& path, std::vector<uint8_t>* packs, std::string* err) {
    // Binary mode matters on Windows, where text mode would alter line-end bytes inside the packs.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return fail(err, "cannot open it");
    std::vector<uint8_t> data;
    uint8_t buf[4096];
    size_t got;
    // Reading stops once more than 64 KiB have been gathered. That is already over the limit
    // tested below, so a huge file given by mistake is not read whole into memory.
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0 && data.size() <= 0x10000)
        data.insert(data.end(), buf, buf + got);
    std::fclose(f);
    const size_t size = data.size();
    size_t skip = 0;
    // The header's first two bytes hold a big-endian length that does not count themselves. Two
    // packs with a header make 40 bytes: 40 % 18 is 4 and the length must read 38. The remainder
    // test also guarantees at least 4 bytes before data[0] and data[1] are read. A remainder of 4
    // with another length falls to the next test and is refused.
    if (size % kPackSize == 4 && static_cast<size_t>(data[0] << 8 | data[1]) == size - 2) skip = 4;
    else if (size % kPackSize != 0)
        return fail(err, "not 18-byte packs, with or without the 4-byte header");
    // Catches an empty file as well as a header with nothing after it.
    if (size == skip) return fail(err, "no pack");
    // The 16-bit length of a reply covers the header's last two bytes and the packs, which leaves
    // 65533 bytes for packs.
    if (size - skip > 0xFFFF - 2) return fail(err, "more packs than a reply holds");
    // The destination is replaced only here, so a refused file leaves the packs set earlier.
    packs->assign(data.begin() + static_cast<std::ptrdiff_t>(skip), data.end());
    return true;
}

// An empty path stays empty instead of turning into the base directory, so "log =" still means
// that no path is set.
std::string resolve(const std::string& base, const std::string& path) {
    return path.empty() ? path : path_join(base, path);
}

void copy_padded(char* dst, size_t cap, const std::string& v) {
    std::memset(dst, 0, cap);
    v.copy(dst, cap - 1);  // at most cap - 1: the terminator stays
}

// Splits with the shared tokenizer and keeps just the token texts. When the tokenizer fails, *out
// is left alone and its message is dropped, so callers word their own.
bool words(const std::string& v, std::vector<std::string>* out) {
    std::vector<Token> toks;
    std::string err;
    if (!tokenize(v.c_str(), &toks, &err)) return false;
    out->clear();
    for (const Token& t : toks) out->push_back(t.text);
    return true;
}

// "00 12 01 02 ...": byte pairs; a word may hold several pairs.
bool hex_bytes(const std::string& v, std::vector<uint8_t>* out) {
    out->clear();
    size_t i = 0;
    while (i < v.size()) {
        if (v[i] == ' ' || v[i] == '\t' || v[i] == ',') {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < v.size() && std::isxdigit(static_cast<unsigned char>(v[j]))) ++j;
        // A word must consist of hex digits up to a separator or the end, and their number must be
        // even. "0012,01" gives the bytes 00 12 01; "001" and "0g" are refused.
        if (j == i || (j < v.size() && v[j] != ' ' && v[j] != '\t' && v[j] != ',') ||
            (j - i) % 2 != 0)
            return false;
        // isxdigit has already vetted the characters, so whatever lies above '9' is a letter: 'B'
        // becomes 'b' - 'a' + 10 = 11.
        auto nibble = [](char ch) {
            return ch <= '9' ? ch - '0' : (std::tolower(static_cast<unsigned char>(ch)) - 'a' + 10);
        };
        for (; i < j; i += 2)
            out->push_back(static_cast<uint8_t>(nibble(v[i]) << 4 | nibble(v[i + 1])));
    }
    // Text holding only separators, or nothing at all, counts as an error.
    return !out->empty();
}

// Shared ending of the keys that load a disc. The loader's success decides whether the drive
// counts as loaded; on failure has_disc is not touched and `what` goes in front of the loader's
// message.
bool set_disc(Drive* d, bool ok, const std::string& what, const std::string& err,
              std::string* error) {
    if (!ok) return fail(error, "%s: %s", what.c_str(), err.c_str());
    d->has_disc = true;
    return true;
}

// "4850, 4900-4902, 5000x2": sectors or ranges, each with an optional count
// of the reads that come back bad (default: all).
bool parse_q_crc_errors(const std::string& v, std::vector<QCrcError>* out, std::string* error) {
    // The key replaces an earlier list and does not add to it. An error further on leaves the
    // items read up to then.
    out->clear();
    std::vector<std::string> items;
    if (!words(v, &items) || items.empty())
        return fail(error, "q_crc_errors: LBA[-LAST][xN] list expected");
    for (const std::string& item : items) {
        // A count of 0 stands for every read being bad, which is why "x0" is refused below: it
        // would say the opposite of what it seems to.
        QCrcError e{0, 0, 0};
        std::string range = item;
        // "5000x2" splits into the count 2 and the range "5000". Without an x the whole item is
        // the range.
        const size_t x = item.find('x');
        uint32_t a, b, times;
        if (x != std::string::npos) {
            if (!parse_uint(item.substr(x + 1).c_str(), &times) || times == 0)
                return fail(error, "q_crc_errors: %s: a count of 1 or more after x", item.c_str());
            e.times = times;
            range = item.substr(0, x);
        }
        const size_t dash = range.find('-');
        // With no dash, substr(0, npos) yields the whole text and `b` is not parsed; it is set
        // from `a` just below.
        if (!parse_uint(range.substr(0, dash).c_str(), &a) ||
            (dash != std::string::npos && !parse_uint(range.substr(dash + 1).c_str(), &b)))
            return fail(error, "q_crc_errors: %s: LBA or FIRST-LAST expected", item.c_str());
        if (dash == std::string::npos) b = a;
        // Only the upper end needs the limit: `a` is no greater than `b`, so both then fit the
        // signed fields.
        if (b < a || b > 0x7FFFFFFF)
            return fail(error, "q_crc_errors: %s runs backwards or too far", item.c_str());
        e.first = static_cast<int32_t>(a);
        e.last = static_cast<int32_t>(b);
        out->push_back(e);
    }
    return true;
}

}  // namespace

bool parse_fault(const std::string& value, FaultRule* rule, std::string* error) {
    *rule = FaultRule{};
    rule->opcode = -1;
    rule->action = FaultAction::Sense;
    rule->key = 0x03;
    rule->asc = 0x11;
    rule->ascq = 0x00;
    rule->delay_ms = 20;
    std::vector<std::string> items;
    if (!words(value, &items)) return fail(error, "fault: bad text");
    for (const std::string& item : items) {
        size_t eq = item.find('=');
        std::string k = item.substr(0, eq);
        std::string v = eq == std::string::npos ? std::string() : item.substr(eq + 1);
        uint32_t n;
        if (text_iequal(k, "op")) {
            if (text_iequal(v, "any")) {
                rule->opcode = -1;
            } else {
                std::string hex = v.compare(0, 2, "0x") == 0 ? v : "0x" + v;
                if (!parse_uint(hex.c_str(), &n) || n > 255)
                    return fail(error, "fault: op=%s is not an opcode", v.c_str());
                rule->opcode = static_cast<int32_t>(n);
            }
        } else if (text_iequal(k, "lba")) {
            size_t dash = v.find('-');
            uint32_t a, b;
            if (!parse_uint(v.substr(0, dash).c_str(), &a) ||
                (dash != std::string::npos && !parse_uint(v.substr(dash + 1).c_str(), &b)))
                return fail(error, "fault: lba=%s: FIRST or FIRST-LAST expected", v.c_str());
            if (dash == std::string::npos) b = a;
            if (b < a) return fail(error, "fault: lba=%s runs backwards", v.c_str());
            rule->has_lba = true;
            rule->lba_first = static_cast<int32_t>(a);
            rule->lba_last = static_cast<int32_t>(b);
        } else if (text_iequal(k, "sense")) {
            if (!parse_sense(v.c_str(), &rule->key, &rule->asc, &rule->ascq))
                return fail(error, "fault: sense=%s: KEY/ASC/ASCQ in hex expected", v.c_str());
            rule->action = FaultAction::Sense;
        } else if (text_iequal(k, "status")) {
            if (text_iequal(v, "busy")) {
                n = 0x08;
            } else if (!parse_uint(v.c_str(), &n) || n > 255) {
                return fail(error, "fault: status=%s", v.c_str());
            }
            rule->action = FaultAction::Status;
            rule->status = static_cast<uint8_t>(n);
        } else if (text_iequal(k, "nodata") && v.empty()) {
            rule->action = FaultAction::NoData;
        } else if (text_iequal(k, "short")) {
            if (!parse_uint(v.c_str(), &rule->short_bytes))
                return fail(error, "fault: short=%s: a byte count expected", v.c_str());
            rule->action = FaultAction::Short;
        } else if (text_iequal(k, "junk") && eq == std::string::npos) {
            rule->junk = true;
        } else if (text_iequal(k, "aspi")) {
            if (text_iequal(v, "pending")) {
                rule->action = FaultAction::AspiPending;
            } else if (text_iequal(v, "never")) {
                rule->action = FaultAction::AspiNever;
            } else if (parse_uint(v.c_str(), &n) && n <= 255 && n != 0) {
                rule->action = FaultAction::AspiStatus;
                rule->status = static_cast<uint8_t>(n);
            } else {
                return fail(error, "fault: aspi=%s: pending, never or a status", v.c_str());
            }
        } else if (text_iequal(k, "delay")) {
            if (!parse_uint(v.c_str(), &rule->delay_ms))
                return fail(error, "fault: delay=%s", v.c_str());
        } else if (text_iequal(k, "times")) {
            if (!parse_uint(v.c_str(), &rule->times) || rule->times == 0)
                return fail(error, "fault: times=%s: 1 or more", v.c_str());
        } else if (text_iequal(k, "skip")) {
            if (!parse_uint(v.c_str(), &rule->skip))
                return fail(error, "fault: skip=%s", v.c_str());
        } else if (text_iequal(k, "always")) {
            rule->times = 0;
        } else if (text_iequal(k, "flaky")) {
            if (!parse_uint(v.c_str(), &rule->flaky) || rule->flaky == 0)
                return fail(error, "fault: flaky=%s: 1 or more reads", v.c_str());
            rule->action = FaultAction::Flaky;
        } else if (text_iequal(k, "c2")) {
            if (!parse_bool(v, &rule->flaky_c2))
                return fail(error, "fault: c2=%s: yes or no", v.c_str());
        } else if (text_iequal(k, "edc")) {
            if (!text_iequal(v, "bad"))
                return fail(error, "fault: edc=%s: bad expected", v.c_str());
            rule->action = FaultAction::BadEdc;
        } else {
            return fail(error, "fault: unknown item %s", item.c_str());
        }
    }
    if (rule->junk && rule->action != FaultAction::Sense)
        return fail(error, "fault: junk goes with a sense");
    const bool altering = rule->action == FaultAction::Flaky || rule->action == FaultAction::BadEdc;
    if (altering && !rule->has_lba) return fail(error, "fault: flaky and edc=bad need lba=");
    if (rule->flaky_c2 && rule->action != FaultAction::Flaky)
        return fail(error, "fault: c2 goes with flaky");
    return true;
}

namespace {

// A [drive] key being read: the drive it sets and the value as written
// (`raw`, quotes and all) and unquoted (`v`).
struct Entry {
    Drive* d;
    const std::string& key;
    const std::string& raw;
    const std::string& v;
    const std::string& base_dir;
    std::string* error;
};

// Stores the value read (Number, Flag, Word: `n`); Text and Other rows read
// the entry themselves and say why they refuse it.
using Put = bool (*)(const Entry& e, uint32_t n);

// What a key's value is read as before the row's Put stores it.
enum class Kind : uint8_t {
    Text,    // the text, cut to its field and space padded
    Number,  // from `min` to `max`
    Flag,    // yes/on/true/1 or no/off/false/0
    Word,    // one of `words` ('|' between them): its index
    Other,   // read by the Put itself
};

struct DriveKey {
    const char* key;
    Kind kind;
    Put put;
    const char* error;            // %s: the key, then the value; Text, Other: none
    uint32_t min = 0, max = 0;    // Number
    const char* words = nullptr;  // Word
};

template <typename T>
struct FieldOf;
template <typename T>
struct FieldOf<T DriveConfig::*> {
    using Type = T;
};

template <auto Member>
bool put(const Entry& e, uint32_t n) {
    e.d->config.*Member = static_cast<typename FieldOf<decltype(Member)>::Type>(n);
    return true;
}

template <auto Member>
bool put_text(const Entry& e, uint32_t) {
    copy_padded(e.d->config.*Member, sizeof(e.d->config.*Member), e.v);
    return true;
}

// Page 2Ah byte 2 + I.
template <size_t I>
bool put_cap(const Entry& e, uint32_t n) {
    e.d->config.cap[I] = static_cast<uint8_t>(n);
    return true;
}

template <size_t I, uint8_t Bit>
bool put_cap_bit(const Entry& e, uint32_t on) {
    uint8_t& byte = e.d->config.cap[I];
    byte = static_cast<uint8_t>(on ? (byte | Bit) : (byte & ~Bit));
    return true;
}

// "speeds" in x, "speeds_kbps" in kB/s: highest first.
bool put_speeds(const Entry& e, uint32_t) {
    DriveConfig& k = e.d->config;
    const char* kc = e.key.c_str();
    std::vector<std::string> list;
    words(e.v, &list);
    if (list.empty() || list.size() > 32) return fail(e.error, "%s: 1 to 32 speeds", kc);
    k.speed_count = 0;
    for (const std::string& s : list) {
        uint32_t n;
        if (!parse_uint(s.c_str(), &n) || n == 0 || n > 0xFFFE)
            return fail(e.error, "%s: bad speed %s", kc, s.c_str());
        uint16_t kbps = e.key == "speeds" ? speed_kbps(n) : static_cast<uint16_t>(n);
        if (k.speed_count && kbps >= k.speeds[k.speed_count - 1])
            return fail(e.error, "%s: speeds must fall from the highest", kc);
        k.speeds[k.speed_count++] = kbps;
    }
    return true;
}

bool put_unsupported(const Entry& e, uint32_t) {
    std::vector<std::string> list;
    words(e.v, &list);
    for (const std::string& s : list) {
        std::string hex = s.compare(0, 2, "0x") == 0 ? s : "0x" + s;
        uint32_t n;
        if (!parse_uint(hex.c_str(), &n) || n > 255)
            return fail(e.error, "unsupported: %s is not an opcode", s.c_str());
        e.d->config.unsupported[n] = true;
    }
    return true;
}

bool put_q_crc_errors(const Entry& e, uint32_t) {
    return parse_q_crc_errors(e.v, &e.d->config.q_crc_errors, e.error);
}

bool put_read_offset(const Entry& e, uint32_t) {
    const std::string& v = e.v;
    const bool negative = !v.empty() && v[0] == '-';
    const size_t digits = !v.empty() && (v[0] == '-' || v[0] == '+') ? 1 : 0;
    uint32_t n;
    if (!parse_uint(v.c_str() + digits, &n) || n > kMaxReadOffset)
        return fail(e.error, "read_offset: samples from -%u to %u",
                    static_cast<unsigned>(kMaxReadOffset), static_cast<unsigned>(kMaxReadOffset));
    e.d->config.read_offset = negative ? -static_cast<int32_t>(n) : static_cast<int32_t>(n);
    return true;
}

bool put_toc_raw(const Entry& e, uint32_t) {
    std::vector<uint8_t>& toc = e.d->config.toc_raw;
    if (!hex_bytes(e.v, &toc) || toc.size() > 0xFFFF)
        return fail(e.error, "toc_raw: hex bytes (00 to FF) separated by spaces expected");
    return true;
}

bool put_cdtext_file(const Entry& e, uint32_t) {
    std::string path = resolve(e.base_dir, e.v), err;
    if (!read_pack_file(path, &e.d->config.cdtext_packs, &err))
        return fail(e.error, "cdtext_file: %s: %s", path.c_str(), err.c_str());
    return true;
}

bool put_fault(const Entry& e, uint32_t) {
    FaultRule f;
    if (!parse_fault(e.raw, &f, e.error)) return false;
    e.d->config.faults.push_back(f);
    return true;
}

bool put_disc(const Entry& e, uint32_t) {
    if (e.v == "none") {
        e.d->has_disc = false;
        return true;
    }
    DiscSpec spec;
    std::string err;
    bool ok = spec_parse(e.raw.c_str(), &spec, &err) && disc_build(spec, &e.d->disc, &err);
    return set_disc(e.d, ok, "disc", err, e.error);
}

bool put_disc_file(const Entry& e, uint32_t) {
    std::string path = resolve(e.base_dir, e.v), text, err;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return fail(e.error, "disc_file: cannot open %s", path.c_str());
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
    std::fclose(f);
    DiscSpec spec;
    bool ok = spec_parse(text.c_str(), &spec, &err) && disc_build(spec, &e.d->disc, &err);
    return set_disc(e.d, ok, path, err, e.error);
}

bool put_game(const Entry& e, uint32_t) {
    DiscSpec spec;
    std::string err;
    uint32_t n;
    bool ok = parse_uint(e.v.c_str(), &n) && spec_from_game(n, &spec, &err) &&
              disc_build(spec, &e.d->disc, &err);
    if (err.empty() && !ok) err = "a row number expected";
    return set_disc(e.d, ok, "game", err, e.error);
}

bool put_cue(const Entry& e, uint32_t) {
    std::string err;
    bool ok = cue_load(resolve(e.base_dir, e.v).c_str(), &e.d->disc, &err);
    return set_disc(e.d, ok, "cue", err, e.error);
}

bool put_iso(const Entry& e, uint32_t) {
    std::string err;
    bool ok = iso_image_load(resolve(e.base_dir, e.v).c_str(), &e.d->disc, &err);
    return set_disc(e.d, ok, "iso", err, e.error);
}

constexpr const char* kBadNumber = "%s: bad number %s";
constexpr const char* kYesNo = "%s: yes or no expected";
using C = DriveConfig;

// vdrive/README.md documents each key.
// clang-format off
const DriveKey kDriveKeys[] = {
    {"vendor", Kind::Text, put_text<&C::vendor>, nullptr},
    {"product", Kind::Text, put_text<&C::product>, nullptr},
    {"revision", Kind::Text, put_text<&C::revision>, nullptr},
    {"type", Kind::Number, put<&C::device_type>, kBadNumber, 0, 31},
    {"tray", Kind::Word, put<&C::tray>, "tray: closed, open, empty or open-empty", 0, 0,
     "closed|open|empty|open-empty"},  // Tray's order
    {"becoming_ready", Kind::Number, put<&C::becoming_ready>, kBadNumber, 0, 1000000},
    {"unit_attention", Kind::Flag, put<&C::unit_attention>, kYesNo},
    {"junk_seed", Kind::Number, put<&C::junk_seed>, "junk_seed: 1 to FFFFFFFF", 1, 0xFFFFFFFFu},
    {"speeds", Kind::Other, put_speeds, nullptr},
    {"speeds_kbps", Kind::Other, put_speeds, nullptr},
    {"buffer_kb", Kind::Number, put<&C::buffer_kb>, kBadNumber, 0, 0xFFFF},
    {"cap2", Kind::Number, put_cap<0>, kBadNumber, 0, 255},
    {"cap3", Kind::Number, put_cap<1>, kBadNumber, 0, 255},
    {"cap4", Kind::Number, put_cap<2>, kBadNumber, 0, 255},
    {"cap5", Kind::Number, put_cap<3>, kBadNumber, 0, 255},
    {"cap6", Kind::Number, put_cap<4>, kBadNumber, 0, 255},
    {"cap7", Kind::Number, put_cap<5>, kBadNumber, 0, 255},
    {"cdda_accurate", Kind::Flag, put_cap_bit<3, 0x02>, kYesNo},
    {"cdda_commands", Kind::Flag, put_cap_bit<3, 0x01>, kYesNo},
    {"dvd", Kind::Flag, put_cap_bit<0, 0x08>, kYesNo},
    {"c2", Kind::Flag, put_cap_bit<3, 0x10>, kYesNo},
    {"ps_01", Kind::Flag, put<&C::ps_01>, kYesNo},
    {"ps_2a", Kind::Flag, put<&C::ps_2a>, kYesNo},
    {"block_descriptors", Kind::Flag, put<&C::block_descriptors>, kYesNo},
    {"retry_count", Kind::Number, put<&C::retry_count>, kBadNumber, 0, 255},
    {"unsupported", Kind::Other, put_unsupported, nullptr},
    {"read_cd_audio", Kind::Flag, put<&C::read_cd_audio>, kYesNo},
    {"subchannel", Kind::Flag, put<&C::q_subchannel>, kYesNo},
    {"q_crc_errors", Kind::Other, put_q_crc_errors, nullptr},
    {"read10", Kind::Word, put<&C::read10_nodata>, "%s: nodata or normal", 0, 0, "normal|nodata"},
    {"read_cd_user", Kind::Word, put<&C::read_cd_user_nodata>, "%s: nodata or normal", 0, 0,
     "normal|nodata"},
    {"cdtext", Kind::Word, put<&C::cdtext_error>, "cdtext: error or empty", 0, 0, "empty|error"},
    {"full_toc_b0", Kind::Flag, put<&C::full_toc_b0>, kYesNo},
    {"transfer_mod512", Kind::Flag, put<&C::transfer_mod512>, kYesNo},
    {"read_offset", Kind::Other, put_read_offset, nullptr},
    {"overread", Kind::Flag, put<&C::overread>, kYesNo},
    {"toc_raw", Kind::Other, put_toc_raw, nullptr},
    {"cdtext_file", Kind::Other, put_cdtext_file, nullptr},
    {"fault", Kind::Other, put_fault, nullptr},
    {"disc", Kind::Other, put_disc, nullptr},
    {"disc_file", Kind::Other, put_disc_file, nullptr},
    {"game", Kind::Other, put_game, nullptr},
    {"cue", Kind::Other, put_cue, nullptr},
    {"iso", Kind::Other, put_iso, nullptr},
};
// clang-format on

// The index of `v` among `list`'s words ('|' between them).
bool word_index(const char* list, const std::string& v, uint32_t* index) {
    uint32_t i = 0;
    for (const char* w = list; *w; ++i) {
        const char* bar = std::strchr(w, '|');
        const size_t len = bar ? static_cast<size_t>(bar - w) : std::strlen(w);
        if (v.size() == len && v.compare(0, len, w, len) == 0) {
            *index = i;
            return true;
        }
        w += bar ? len + 1 : len;
    }
    return false;
}

// Reads the value as the row's kind has it; false when it isn't one.
bool read_kind(const DriveKey& row, const std::string& v, uint32_t* n) {
    bool on = false;
    switch (row.kind) {
        case Kind::Text:
        case Kind::Other: return true;
        case Kind::Number: return parse_uint(v.c_str(), n) && *n >= row.min && *n <= row.max;
        case Kind::Flag:
            if (!parse_bool(v, &on)) return false;
            *n = on;
            return true;
        case Kind::Word: return word_index(row.words, v, n);
    }
    return false;
}

// A row's error text, its first %s the key and its second the value.
std::string row_error(const char* text, const std::string& key, const std::string& v) {
    std::string out;
    int filled = 0;
    for (const char* p = text; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            out += filled++ == 0 ? key : v;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

}  // namespace

bool drive_option(Drive* drive, const std::string& key, const std::string& value,
                  const std::string& base_dir, std::string* error) {
    const std::string v = unquote(value);
    for (const DriveKey& row : kDriveKeys) {
        if (key != row.key) continue;
        uint32_t n = 0;
        if (!read_kind(row, v, &n)) return fail(error, "%s", row_error(row.error, key, v).c_str());
        return row.put(Entry{drive, key, value, v, base_dir, error}, n);
    }
    return fail(error, "unknown drive setting %s", key.c_str());
}

std::vector<std::string> drive_keys() {
    std::vector<std::string> keys;
    for (const DriveKey& row : kDriveKeys) keys.emplace_back(row.key);
    return keys;
}

// Brings a ManagerConfig to its starting state. Clearing the list destroys the old slots, whose
// destructors close their discs, so no pointer to a drive may be kept across this call.
void config_defaults(ManagerConfig* c) {
    c->drives.clear();
    c->adapters = -1;
    c->support_status = -1;
    c->log_path.clear();
    c->log_append = false;
    copy_padded(c->manager_id, sizeof c->manager_id, "VDRIVE ASPI32");
    copy_padded(c->host_id, sizeof c->host_id, "VDRIVE HOST");
    c->max_transfer = 65536;
}

// Lines are handled one by one, with `slot` telling which part of the file is being read: null
// until the first [drive], then the newest drive. There is no way back to the manager's settings
// after that.
bool config_parse(const char* text, const std::string& base_dir, ManagerConfig* c,
                  std::string* error) {
    config_defaults(c);
    DriveSlot* slot = nullptr;
    uint32_t line_no = 0;
    const char* s = text;
    std::string err;
    while (*s) {
        const char* eol = std::strchr(s, '\n');
        std::string line(s, eol ? static_cast<size_t>(eol - s) : std::strlen(s));
        s = eol ? eol + 1 : s + line.size();
        ++line_no;
        line = trim(line);
        // '#' starts a comment only at the head of a line; further on it belongs to the value.
        if (line.empty() || line[0] == '#') continue;
        if (line == "[drive]") {
            c->drives.push_back(std::make_unique<DriveSlot>());
            // The pointer stays good while the vector grows, since the vector holds unique_ptrs
            // and the slot itself does not move.
            slot = c->drives.back().get();
            slot->adapter = 0;
            // Without an address line the drives get targets in file order: 0:0:0, then 0:1:0, and
            // so on.
            slot->target = static_cast<uint8_t>(c->drives.size() - 1);
            slot->lun = 0;
            drive_config_defaults(&slot->drive.config);
            slot->drive.has_disc = false;
            continue;
        }
        // Only the first '=' divides the line, so "fault = op=28 lba=100" keeps "op=28 lba=100" as
        // its value.
        size_t eq = line.find('=');
        if (eq == std::string::npos) return fail(error, "line %u: KEY = VALUE expected", line_no);
        std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        uint32_t n;
        if (!slot) {
            std::string v = unquote(value);
            if (key == "log") {
                c->log_path = resolve(base_dir, v);
            } else if (key == "log_append") {
                if (!parse_bool(v, &c->log_append))
                    return fail(error, "line %u: yes or no", line_no);
            } else if (key == "adapters") {
                if (!parse_uint(v.c_str(), &n) || n > 255)
                    return fail(error, "line %u: adapters", line_no);
                c->adapters = static_cast<int32_t>(n);
            } else if (key == "support_status") {
                if (!parse_uint(v.c_str(), &n) || n > 255)
                    return fail(error, "line %u: support_status", line_no);
                c->support_status = static_cast<int32_t>(n);
            } else if (key == "manager_id") {
                copy_padded(c->manager_id, sizeof c->manager_id, v);
            } else if (key == "host_id") {
                copy_padded(c->host_id, sizeof c->host_id, v);
            } else if (key == "max_transfer") {
                if (!parse_uint(v.c_str(), &c->max_transfer))
                    return fail(error, "line %u: max_transfer", line_no);
            } else {
                return fail(error, "line %u: unknown setting %s", line_no, key.c_str());
            }
            continue;
        }
        if (key == "address") {
            unsigned a, t, l;
            char tail;
            // The extra %c detects trailing text: "0:1:0" converts three fields, "0:1:0z" four,
            // and is refused.
            if (std::sscanf(value.c_str(), "%u:%u:%u%c", &a, &t, &l, &tail) != 3 || a > 255 ||
                t > 255 || l > 255)
                return fail(error, "line %u: address ADAPTER:TARGET:LUN", line_no);
            slot->adapter = static_cast<uint8_t>(a);
            slot->target = static_cast<uint8_t>(t);
            slot->lun = static_cast<uint8_t>(l);
            continue;
        }
        if (!drive_option(&slot->drive, key, value, base_dir, &err))
            return fail(error, "line %u: %s", line_no, err.c_str());
    }
    // Addresses can be compared only now, since a line may change a default at any time. A first
    // drive set to 0:1:0 clashes with a second one left at its default.
    for (size_t i = 0; i < c->drives.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            const DriveSlot& a = *c->drives[i];
            const DriveSlot& b = *c->drives[j];
            if (a.adapter == b.adapter && a.target == b.target && a.lun == b.lun)
                return fail(error, "two drives at %u:%u:%u", a.adapter, a.target, a.lun);
        }
        // The reset follows the drive's last key, so that the state it sets up rests on the final
        // configuration and disc.
        drive_reset(&c->drives[i]->drive);
    }
    return true;
}

// The text goes on as a C string, so parsing ends at the first zero byte. `error` must not be
// null: a failed parse reads the message back to put the path in front.
bool config_load(const char* path, ManagerConfig* c, std::string* error) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return fail(error, "cannot open %s", path);
    std::string text;
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
    std::fclose(f);
    std::string p(path), dir;
    size_t slash = p.find_last_of("/\\");
    // "cfg/vd.conf" makes image paths relative to "cfg". A bare file name leaves `dir` empty,
    // which means the current directory.
    if (slash != std::string::npos) dir = p.substr(0, slash);
    if (!config_parse(text.c_str(), dir, c, error)) {
        *error = p + ": " + *error;
        return false;
    }
    return true;
}

}  // namespace vd
