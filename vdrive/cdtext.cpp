/*
 * Stores CD-TEXT strings and encodes them into packs with header and checksum. cdtext_set and
 * cdtext_find use block, type and track together as the key of an item. For each used block,
 * cdtext_encode has encode_block join the strings of one type into a Stream, which stream_emit
 * cuts up and put_pack completes. A Block carries the sequence number and pack counts through
 * these calls, so packs must be written in their final order.
 */
#include "vdrive/cdtext.h"

#include <cstring>

namespace vd {
namespace {

// Running state of one block while it is encoded. out points to a buffer owned by cdtext_encode.
struct Block {
    uint8_t number;
    uint8_t charset;
    uint8_t seq;  // next sequence number
    uint32_t packs;
    uint8_t counts[16];
    std::vector<uint8_t>* out;
    bool overflow;
};

void put_pack(Block* b, uint8_t type, uint8_t track, uint8_t pos, bool dbcs, const uint8_t* data) {
    // The sequence number is one byte, so a block holds at most 256 packs, 0 to 255. Further packs
    // are dropped and overflow tells the caller.
    if (b->packs >= 256) {
        b->overflow = true;
        return;
    }
    uint8_t p[kPackSize];
    p[0] = type;
    p[1] = track;
    p[2] = b->seq++;
    // Top bit for double-byte text, three bits for the block, four for the position, which stops
    // at 15. Single-byte text in block 2 at position 20 gives 0x2F.
    p[3] = static_cast<uint8_t>((dbcs ? 0x80 : 0) | (b->number << 4) | (pos > 15 ? 15 : pos));
    std::memcpy(p + 4, data, 12);
    // Computed last, as it covers the 16 bytes filled in above.
    uint16_t crc = cdtext_crc(p);
    p[16] = static_cast<uint8_t>(crc >> 8);
    p[17] = static_cast<uint8_t>(crc);
    b->out->insert(b->out->end(), p, p + kPackSize);
    b->packs++;
    b->counts[type & 0x0F]++;
}

// A run of strings, each with its track number, cut into 12-byte packs. Each
// pack names the track of the string its first byte belongs to and how many
// characters of that string came before it.
struct Stream {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> track;
    std::vector<uint8_t> pos;
};

// Adds the string and a closing zero as wide as one character, so a missing string still takes up
// its place as a lone terminator.
void stream_add(Stream* s, uint8_t track, const std::string& text, bool dbcs) {
    const uint32_t width = dbcs ? 2 : 1;
    uint32_t n = static_cast<uint32_t>(text.size());
    for (uint32_t i = 0; i < n + width; ++i) {
        s->bytes.push_back(i < n ? static_cast<uint8_t>(text[i]) : 0);
        s->track.push_back(track);
        // Counts characters, not bytes: in double-byte text, bytes 4 and 5 are both position 2.
        // The limit keeps long strings from wrapping round to small numbers.
        s->pos.push_back(static_cast<uint8_t>(i / width > 255 ? 255 : i / width));
    }
}

// Strings run on across packs. If "Symphony" for the disc takes bytes 0 to 8 and "Allegro" for
// track 1 follows, the second pack starts at byte 12 and so names track 1, position 3. The last
// pack is padded with zeros.
void stream_emit(Block* b, uint8_t type, const Stream& s, bool dbcs) {
    for (size_t at = 0; at < s.bytes.size(); at += 12) {
        uint8_t data[12] = {};
        size_t n = s.bytes.size() - at < 12 ? s.bytes.size() - at : 12;
        std::memcpy(data, s.bytes.data() + at, n);
        put_pack(b, type, s.track[at], s.pos[at], dbcs, data);
    }
}

bool block_has(const CdText& text, uint8_t block, uint8_t type) {
    for (const CdTextItem& it : text.items)
        if (it.block == block && it.type == type) return true;
    return false;
}

std::string item_text(const CdText& text, uint8_t block, uint8_t type, uint8_t track) {
    const CdTextItem* it = cdtext_find(text, block, type, track);
    return it ? it->text : std::string();
}

// Everything of one block except the size information; returns false on overflow.
void encode_block(const CdText& text, uint8_t first, uint8_t last, Block* b) {
    // Applies to the types from title to message; disc ID, genre and UPC/ISRC are written as
    // single bytes in any charset.
    const bool dbcs = b->charset >= 0x80;
    for (uint8_t type = CDTEXT_TITLE; type <= CDTEXT_MESSAGE; ++type) {
        // A type with no item in this block gets no packs. Otherwise the disc and every track get
        // a string, empty where none is set.
        if (!block_has(text, b->number, type)) continue;
        Stream s;
        stream_add(&s, 0, item_text(text, b->number, type, 0), dbcs);
        for (uint32_t t = first; t <= last; ++t)
            stream_add(&s, static_cast<uint8_t>(t),
                       item_text(text, b->number, type, static_cast<uint8_t>(t)), dbcs);
        stream_emit(b, type, s, dbcs);
    }
    if (block_has(text, b->number, CDTEXT_DISC_ID)) {
        Stream s;
        stream_add(&s, 0, item_text(text, b->number, CDTEXT_DISC_ID, 0), false);
        stream_emit(b, CDTEXT_DISC_ID, s, false);
    }
    if (block_has(text, b->number, CDTEXT_GENRE)) {
        Stream s;
        stream_add(&s, 0, item_text(text, b->number, CDTEXT_GENRE, 0), false);
        stream_emit(b, CDTEXT_GENRE, s, false);
    }
    if (block_has(text, b->number, CDTEXT_UPC_ISRC)) {
        Stream s;
        stream_add(&s, 0, item_text(text, b->number, CDTEXT_UPC_ISRC, 0), false);
        for (uint32_t t = first; t <= last; ++t)
            stream_add(&s, static_cast<uint8_t>(t),
                       item_text(text, b->number, CDTEXT_UPC_ISRC, static_cast<uint8_t>(t)), false);
        stream_emit(b, CDTEXT_UPC_ISRC, s, false);
    }
}

}  // namespace

void cdtext_clear(CdText* text) {
    std::memset(text->block_used, 0, sizeof text->block_used);
    std::memset(text->language, 0, sizeof text->language);
    std::memset(text->charset, 0, sizeof text->charset);
    text->items.clear();
}

// Replaces an item with the same key, so each key occurs once in the list. A block above 7 is
// ignored; the first item of a block marks it used.
void cdtext_set(CdText* text, uint8_t block, uint8_t type, uint8_t track,
                const std::string& value) {
    if (block > 7) return;
    if (!text->block_used[block]) {
        text->block_used[block] = true;
        if (text->language[block] == 0) text->language[block] = 0x09;
    }
    for (CdTextItem& it : text->items) {
        if (it.block == block && it.type == type && it.track == track) {
            it.text = value;
            return;
        }
    }
    text->items.push_back(CdTextItem{block, type, track, value});
}

// The pointer leads into text.items, so adding or clearing items can invalidate it.
const CdTextItem* cdtext_find(const CdText& text, uint8_t block, uint8_t type, uint8_t track) {
    for (const CdTextItem& it : text.items)
        if (it.block == block && it.type == type && it.track == track) return &it;
    return nullptr;
}

bool cdtext_empty(const CdText& text) { return text.items.empty(); }

// CRC-16 with polynomial 0x1021 and start value 0, high bit first, over the first 16 bytes; the
// result is inverted.
uint16_t cdtext_crc(const uint8_t* pack) {
    uint16_t crc = 0;
    for (int i = 0; i < 16; ++i) {
        crc ^= static_cast<uint16_t>(pack[i] << 8);
        for (int k = 0; k < 8; ++k)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return static_cast<uint16_t>(~crc);
}

// No items gives true and no packs. packs is cleared first and filled only in the second pass, so
// it is empty after a false return.
bool cdtext_encode(const CdText& text, uint8_t first_track, uint8_t last_track,
                   std::vector<uint8_t>* packs) {
    packs->clear();
    if (cdtext_empty(text)) return true;
    // First pass: the packs of each block, to learn the sequence numbers the
    // size information of every block lists.
    std::vector<uint8_t> body[8];
    Block blocks[8];
    uint8_t last_seq[8] = {};
    for (uint8_t n = 0; n < 8; ++n) {
        Block& b = blocks[n];
        b = Block{n, text.charset[n], 0, 0, {}, &body[n], false};
        if (!text.block_used[n]) continue;
        encode_block(text, first_track, last_track, &b);
        // Leaves room for the three size packs that the second pass adds to each block.
        if (b.overflow || b.packs + 3 > 256) return false;
        // With 10 packs numbered 0 to 9, the size packs take 10 to 12, so the last number is 10 +
        // 2 = 12. Unused blocks stay at 0.
        last_seq[n] = static_cast<uint8_t>(b.packs + 2);
    }
    for (uint8_t n = 0; n < 8; ++n) {
        Block& b = blocks[n];
        if (!text.block_used[n]) continue;
        // Set by hand because the counts are copied into info before the size packs themselves are
        // written.
        b.counts[CDTEXT_SIZE_INFO & 0x0F] = 3;
        uint8_t info[36] = {};
        info[0] = b.charset;
        info[1] = first_track;
        info[2] = last_track;
        std::memcpy(info + 4, b.counts, 16);
        std::memcpy(info + 20, last_seq, 8);
        for (int k = 0; k < 8; ++k) info[28 + k] = text.block_used[k] ? text.language[k] : 0;
        // Appends to body[n] through b.out, so it must come before that buffer is copied to packs.
        // The track byte holds the part number, 0 to 2.
        for (uint8_t k = 0; k < 3; ++k) put_pack(&b, CDTEXT_SIZE_INFO, k, 0, false, info + 12 * k);
        packs->insert(packs->end(), body[n].begin(), body[n].end());
    }
    return true;
}

}  // namespace vd
