/*
 * Builds CD-Text packs in memory and checks what the parser stores from them: which disc or track
 * field a string lands in, how text is cut and converted, and when the walk over the packs gives
 * up. Most tests append runs of packs to a Fixture with AddPacks, call Store and then read the
 * CdText. The packs reach the parser in the order they were appended, so a second block has to be
 * added after the first. The results checked are 1 for something stored, 0 for nothing stored and
 * -1 for an abandoned walk.
 */
#include "disc/cdtext.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Packs as an encoder lays them out: the strings of consecutive tracks, each
// ended by a zero byte, cut into 12-byte pieces; byte 1 names the track of
// each pack's first character.
struct PackOptions {
    // Shifted into bits 4 to 6 of byte 3, so it must stay below 8: a value of 8 would set the
    // double-byte bit instead.
    uint8_t block = 0;
    bool doubleByte = false;
};

// Appends one run of a single type. "Album", "Title1", "" and "A title that runs on" from track 0
// make 35 bytes and so three packs: the first starts at track 0, the second with the terminator of
// Title1 and so names track 1, the third in the middle of track 3's title.
void AddPacks(std::vector<uint8_t>* out, uint8_t type, uint8_t firstTrack, const std::string& text,
              PackOptions opt = {}) {
    uint32_t track = firstTrack;
    for (size_t at = 0; at < text.size(); at += CDTEXT_PACK_TEXT) {
        // Starts as zeros, which pads a short last pack and leaves the bytes after the text zero;
        // the tests rely on the parser not minding either.
        uint8_t pack[CDTEXT_PACK_SIZE] = {};
        pack[0] = type;
        pack[1] = static_cast<uint8_t>(track);
        // The sequence number counts all packs in the vector, so it runs on across types and
        // blocks.
        pack[2] = static_cast<uint8_t>(out->size() / CDTEXT_PACK_SIZE);
        pack[3] = static_cast<uint8_t>((opt.doubleByte ? 0x80 : 0) | (opt.block << 4));
        for (size_t k = 0; k < CDTEXT_PACK_TEXT && at + k < text.size(); ++k) {
            pack[4 + k] = static_cast<uint8_t>(text[at + k]);
            // Counts after the header was written, so strings that begin inside this pack show up
            // only in the next pack's byte 1. A zero byte of a genre code is counted as a string
            // end as well.
            if (text[at + k] == 0) ++track;
        }
        out->insert(out->end(), pack, pack + CDTEXT_PACK_SIZE);
    }
}

// The C string ends at its first zero byte, so the terminator has to be added back by hand. Text
// with a zero inside it needs the std::string constructor that takes a length.
std::string Z(const char* s) { return std::string(s) + '\0'; }

struct Fixture {
    // The parentheses value-initialise the record; tests that expect an empty string in a field no
    // pack filled depend on it.
    std::unique_ptr<CdText> text{new CdText()};
    std::vector<uint8_t> packs;
    int32_t Store(uint8_t lastTrack) {
        return StoreCdTextPacks(text.get(), lastTrack, packs.data(),
                                static_cast<uint32_t>(packs.size()));
    }
};

}  // namespace

TEST(Genre, Table) {
    struct Case {
        uint8_t code;
        const char* name;
    } cases[] = {{0, nullptr},        {1, "Not defined"}, {4, "Childrens' Music"},
                 {21, "RAP"},         {23, "Rock Music"}, {24, "Rhythm & Blues"},
                 {28, "World Music"}, {29, nullptr},      {0xFF, nullptr}};
    for (const Case& c : cases) {
        // The code is printed as an int because a uint8_t would be streamed as a character.
        if (c.name)
            EXPECT_STREQ(GenreName(c.code), c.name) << int(c.code);
        else
            EXPECT_EQ(GenreName(c.code), nullptr) << int(c.code);
    }
}

TEST(CdTextPacks, StringsOfConsecutiveTracks) {
    Fixture f;
    // Album and three track titles; "A title that runs on" spans packs, the
    // two zero bytes after Title1 leave track 2 empty.
    AddPacks(&f.packs, CDTEXT_PACK_TITLE, 0,
             Z("Album") + Z("Title1") + Z("") + Z("A title that runs on"));
    AddPacks(&f.packs, CDTEXT_PACK_PERFORMER, 0, Z("Band") + Z("Singer"));
    // A run may begin at any track: this one goes straight to track 3, and the disc's message must
    // stay empty.
    AddPacks(&f.packs, CDTEXT_PACK_MESSAGE, 3, Z("Bonus"));
    ASSERT_EQ(f.Store(3), 1);
    const CdText& t = *f.text;
    EXPECT_STREQ(t.disc[CDTEXT_TITLE], "Album");
    EXPECT_STREQ(t.tracks[0].text[CDTEXT_TITLE], "Title1");
    EXPECT_STREQ(t.tracks[1].text[CDTEXT_TITLE], "");
    EXPECT_STREQ(t.tracks[2].text[CDTEXT_TITLE], "A title that runs on");
    EXPECT_STREQ(t.disc[CDTEXT_PERFORMER], "Band");
    EXPECT_STREQ(t.tracks[0].text[CDTEXT_PERFORMER], "Singer");
    EXPECT_STREQ(t.tracks[2].text[CDTEXT_MESSAGE], "Bonus");
    EXPECT_STREQ(t.disc[CDTEXT_MESSAGE], "");
}

TEST(CdTextPacks, RunEndsAtTheFirstPackOfAnotherType) {
    Fixture f;
    AddPacks(&f.packs, CDTEXT_PACK_TITLE, 1, Z("Title1") + Z("Title2"));
    AddPacks(&f.packs, CDTEXT_PACK_COMPOSER, 1, Z("Someone"));
    const uint8_t* end = f.packs.data() + f.packs.size();
    // The two titles take 14 bytes, hence two packs. The returned pointer is where the next run
    // starts, and the composer is still empty because one call handles one run only.
    const uint8_t* next = ParseCdTextPacks(f.text.get(), 2, f.packs.data(), end);
    EXPECT_EQ(next, f.packs.data() + 2 * CDTEXT_PACK_SIZE);
    EXPECT_STREQ(f.text->tracks[0].text[CDTEXT_TITLE], "Title1");
    EXPECT_STREQ(f.text->tracks[1].text[CDTEXT_TITLE], "Title2");
    EXPECT_STREQ(f.text->tracks[0].text[CDTEXT_COMPOSER], "");
    // Passing the returned pointer back in continues the walk; after the last run it equals the
    // end pointer.
    EXPECT_EQ(ParseCdTextPacks(f.text.get(), 2, next, end), end);
    EXPECT_STREQ(f.text->tracks[0].text[CDTEXT_COMPOSER], "Someone");
}

TEST(CdTextPacks, CodesAndIdentification) {
    Fixture f;
    // In this type the string of track 0 is the disc's UPC/EAN and the others are the ISRCs of
    // their tracks; the empty one keeps track 3's code from sliding to track 2.
    AddPacks(&f.packs, CDTEXT_PACK_CODES, 0,
             Z("0012345678905") + Z("USABC9900001") + Z("") + Z("JPXYZ0000003"));
    // Only the first string is the disc's identification; the two after it must neither replace it
    // nor be appended.
    AddPacks(&f.packs, CDTEXT_PACK_DISC_ID, 0, Z("DISC-0042") + Z("ignored") + Z("ignored"));
    ASSERT_EQ(f.Store(3), 1);
    EXPECT_STREQ(f.text->upcEan, "0012345678905");
    EXPECT_STREQ(f.text->tracks[0].isrc, "USABC9900001");
    EXPECT_STREQ(f.text->tracks[1].isrc, "");
    EXPECT_STREQ(f.text->tracks[2].isrc, "JPXYZ0000003");
    EXPECT_STREQ(f.text->discId, "DISC-0042");
}

TEST(CdTextPacks, Genre) {
    struct Case {
        const char* name;
        // Two code bytes, then the text. The code bytes are given with a length of 2 because a
        // leading zero would otherwise end the string at once.
        std::string bytes;
        const char* genreName;
        const char* genreText;
    } cases[] = {
        {"rock", std::string("\x00\x17", 2) + Z("Grunge"), "Rock Music", "Grunge"},
        {"first code byte is ignored", std::string("\x05\x01", 2) + Z(""), "Not defined", ""},
        {"code 0", std::string("\x00\x00", 2) + Z("Whatever"), nullptr, "Whatever"},
        {"code 29", std::string("\x00\x1D", 2) + Z("Whatever"), nullptr, "Whatever"},
        // Ten characters: the terminator lands in the next pack, whose first
        // bytes are text, not a second code.
        {"text over two packs", std::string("\x00\x0E", 2) + Z("Bebop Jazz"), "Jazz", "Bebop Jazz"},
    };
    for (const Case& c : cases) {
        Fixture f;
        // In the case of two packs the zero code byte has already advanced the track count in
        // AddPacks, so the second pack names track 1. Its text still belongs to the disc's genre.
        AddPacks(&f.packs, CDTEXT_PACK_GENRE, 0, c.bytes);
        EXPECT_EQ(f.Store(1), 1) << c.name;
        if (c.genreName)
            EXPECT_STREQ(f.text->genreName, c.genreName) << c.name;
        else
            EXPECT_EQ(f.text->genreName, nullptr) << c.name;
        EXPECT_STREQ(f.text->genreText, c.genreText) << c.name;
    }
}

TEST(CdTextPacks, SecondBlockReplacesWhatBothCarry) {
    Fixture f;
    AddPacks(&f.packs, CDTEXT_PACK_TITLE, 0, Z("English album") + Z("English one") + Z("Two"));
    AddPacks(&f.packs, CDTEXT_PACK_PERFORMER, 0, Z("Only in block 0") + Z("") + Z(""));
    // Both strings are replaced by block 1, the disc's by an empty one, while the performers above
    // have no counterpart there and must survive.
    AddPacks(&f.packs, CDTEXT_PACK_COMPOSER, 0, Z("Old composer") + Z("Track composer"));
    AddPacks(&f.packs, CDTEXT_PACK_GENRE, 0, std::string("\x00\x14", 2) + Z("First"));
    PackOptions second;
    second.block = 1;
    // Block 1 names the disc and track 1 only; the zero bytes after "One"
    // pad its last pack.
    AddPacks(&f.packs, CDTEXT_PACK_TITLE, 0, Z("Album") + Z("One"), second);
    // An empty string replaces the first block's too.
    AddPacks(&f.packs, CDTEXT_PACK_COMPOSER, 0, Z("") + Z("New"), second);
    // Code 0 has no name, so the name set by block 0 has to go back to null rather than linger
    // beside the new text.
    AddPacks(&f.packs, CDTEXT_PACK_GENRE, 0, std::string("\x00\x00", 2) + Z("Next"), second);
    ASSERT_EQ(f.Store(2), 1);
    EXPECT_STREQ(f.text->disc[CDTEXT_TITLE], "Album");
    EXPECT_STREQ(f.text->tracks[0].text[CDTEXT_TITLE], "One");
    EXPECT_STREQ(f.text->tracks[1].text[CDTEXT_TITLE], "Two");
    EXPECT_STREQ(f.text->disc[CDTEXT_PERFORMER], "Only in block 0");
    EXPECT_STREQ(f.text->disc[CDTEXT_COMPOSER], "");
    EXPECT_STREQ(f.text->tracks[0].text[CDTEXT_COMPOSER], "New");
    EXPECT_EQ(f.text->genreName, nullptr);
    EXPECT_STREQ(f.text->genreText, "Next");
}

TEST(CdTextPacks, WalkIsAbandoned) {
    struct Case {
        const char* name;
        // The track number given to Store. In the first case it is 2, enough for the three
        // strings, so that only the double-byte flag can stop the walk.
        uint8_t lastTrack;
        bool doubleByteSecondBlock;
        uint8_t firstTrack;
    } cases[] = {
        {"double-byte second block", 2, true, 0},
        {"pack for a track above the last", 2, false, 3},
        {"text running past the last track", 1, false, 0},
    };
    for (const Case& c : cases) {
        Fixture f;
        // A valid first block, stored before the walk reaches the pack that stops it.
        AddPacks(&f.packs, CDTEXT_PACK_TITLE, 0, Z("Album") + Z("One"));
        PackOptions opt;
        opt.block = 1;
        opt.doubleByte = c.doubleByteSecondBlock;
        // With a last track of 1, "Someone" belongs to the disc and "Else" to track 1, so "More"
        // would be track 2. No pack header names track 2; the parser has to notice by counting
        // terminators.
        AddPacks(&f.packs, CDTEXT_PACK_PERFORMER, c.firstTrack,
                 Z("Someone") + Z("Else") + Z("More"), opt);
        EXPECT_EQ(f.Store(c.lastTrack), -1) << c.name;
        // What was stored before stays, unused.
        EXPECT_STREQ(f.text->disc[CDTEXT_TITLE], "Album") << c.name;
    }
}

TEST(CdTextPacks, WalkSkipsOtherTypesAndStaysInsideTheData) {
    Fixture f;
    // Twelve nonzero bytes fill exactly one pack, with no terminator in it for the parser to lean
    // on.
    AddPacks(&f.packs, 0x8F, 0, std::string(12, '\x01'));  // size information
    AddPacks(&f.packs, 0x88, 0, std::string(12, '\x02'));  // TOC information
    AddPacks(&f.packs, CDTEXT_PACK_TITLE, 0, Z("Album") + Z("One"));
    ASSERT_EQ(f.Store(1), 1);
    EXPECT_STREQ(f.text->disc[CDTEXT_TITLE], "Album");

    // A title run cut short by the reported size: only whole packs count.
    Fixture g;
    AddPacks(&g.packs, CDTEXT_PACK_TITLE, 0, "An album title that is long" + Z("") + Z("x"));
    // The vector holds three packs but the size covers one and a part of the second. The twelve
    // characters of the first are kept although their terminator was never reached.
    EXPECT_EQ(StoreCdTextPacks(g.text.get(), 1, g.packs.data(), CDTEXT_PACK_SIZE + 17), 1);
    EXPECT_STREQ(g.text->disc[CDTEXT_TITLE], "An album tit");

    // Nothing stored: only skipped types, or a zero type byte first.
    Fixture h;
    AddPacks(&h.packs, 0x8F, 0, std::string(12, '\x01'));
    EXPECT_EQ(h.Store(1), 0);
    // A zero type byte gives 0, the same as data with nothing usable, and not the -1 of an
    // abandoned walk.
    h.packs.assign(2 * CDTEXT_PACK_SIZE, 0);
    EXPECT_EQ(h.Store(1), 0);
}

TEST(CdTextPacks, FieldsKeepTheirCapacity) {
    Fixture f;
    // Longer than the 160 bytes a text field can hold besides its terminator. The surplus must be
    // read and dropped up to its zero byte, or "After" would not land in track 1.
    const std::string longTitle(300, 'T');
    AddPacks(&f.packs, CDTEXT_PACK_TITLE, 0, Z(longTitle.c_str()) + Z("After"));
    // The code fields keep 13 characters for the disc and 12 for a track, the lengths of an EAN
    // and an ISRC.
    AddPacks(&f.packs, CDTEXT_PACK_CODES, 0, Z("12345678901234567890") + Z("ISRCISRCISRCISRC"));
    AddPacks(&f.packs, CDTEXT_PACK_DISC_ID, 0, Z("IDENTIFICATION-TOO-LONG"));
    AddPacks(&f.packs, CDTEXT_PACK_GENRE, 0, std::string("\x00\x01", 2) + Z("Supplementary"));
    ASSERT_EQ(f.Store(1), 1);
    EXPECT_EQ(std::string(f.text->disc[CDTEXT_TITLE]), std::string(160, 'T'));
    EXPECT_STREQ(f.text->tracks[0].text[CDTEXT_TITLE], "After");
    EXPECT_STREQ(f.text->upcEan, "1234567890123");
    EXPECT_STREQ(f.text->tracks[0].isrc, "ISRCISRCISRC");
    EXPECT_STREQ(f.text->discId, "IDENTIFICATIO");
    EXPECT_STREQ(f.text->genreText, "Supplement");
}

TEST(CdTextPacks, LatinTextInTheConsoleEncoding) {
    Fixture f;
    // 159 letters and an e-acute: as UTF-8 its two bytes do not fit, so the
    // field ends after the letters rather than in half a character.
    const std::string nearlyFull = std::string(159, 'a') + "\xE9";
    AddPacks(&f.packs, CDTEXT_PACK_TITLE, 0, Z("Caf\xE9 \xC0 la cr\xE8me") + Z(nearlyFull.c_str()));
    ASSERT_EQ(f.Store(1), 1);
#ifdef _WIN32
    // Here a character stays one byte, so 159 letters and the accented one fill the 160 bytes
    // exactly.
    EXPECT_STREQ(f.text->disc[CDTEXT_TITLE], "Caf\xE9 \xC0 la cr\xE8me");
    EXPECT_EQ(std::string(f.text->tracks[0].text[CDTEXT_TITLE]), nearlyFull);
#else
    EXPECT_STREQ(f.text->disc[CDTEXT_TITLE], "Caf\xC3\xA9 \xC3\x80 la cr\xC3\xA8me");
    EXPECT_EQ(std::string(f.text->tracks[0].text[CDTEXT_TITLE]), std::string(159, 'a'));
#endif
}

TEST(CdTextPacks, SignsOfCodePage1252) {
    // Discs declare ISO 8859-1 but carry code page 1252: 0x80-0x9F are signs
    // and letters, never C1 controls; its five undefined bytes are spaces.
    struct Case {
        // The literals are split where the next letter is a hex digit: written together, \x96 and
        // B would be read as the single escape \x96B.
        const char* disc;
        const char* windows;
        const char* utf8;
    } cases[] = {
        {"A\x96"
         "B \x80uro",
         "A\x96"
         "B \x80uro",
         "A\xE2\x80\x93"
         "B \xE2\x82\xAC"
         "uro"},
        {"\x93q\x94 \x85", "\x93q\x94 \x85", "\xE2\x80\x9Cq\xE2\x80\x9D \xE2\x80\xA6"},
        {"\x8A\x9A\x8E\x9E\x9F\x83", "\x8A\x9A\x8E\x9E\x9F\x83",
         "\xC5\xA0\xC5\xA1\xC5\xBD\xC5\xBE\xC5\xB8\xC6\x92"},
        {"\x99\x9B\x8B", "\x99\x9B\x8B", "\xE2\x84\xA2\xE2\x80\xBA\xE2\x80\xB9"},
        {"a\x81"
         "b\x8D"
         "c\x8F"
         "d\x90"
         "e\x9D",
         "a b c d e ", "a b c d e "},
        {"\xA0\xE9\xFF", "\xA0\xE9\xFF", "\xC2\xA0\xC3\xA9\xC3\xBF"},
    };
    for (const Case& c : cases) {
        Fixture f;
        // The same text for the disc and for track 1, so both kinds of field go through the
        // conversion.
        AddPacks(&f.packs, CDTEXT_PACK_TITLE, 0, Z(c.disc) + Z(c.disc));
        ASSERT_EQ(f.Store(1), 1);
#ifdef _WIN32
        const char* want = c.windows;
#else
        const char* want = c.utf8;
#endif
        EXPECT_STREQ(f.text->disc[CDTEXT_TITLE], want) << c.disc;
        EXPECT_STREQ(f.text->tracks[0].text[CDTEXT_TITLE], want) << c.disc;
        char shown[64];
        // The direct call must give the same text as the packs did. The length of 64 is more than
        // the literals hold, so it is their zero byte that ends the input.
        CdTextToConsole(reinterpret_cast<const uint8_t*>(c.disc), 64, shown, sizeof shown);
        EXPECT_STREQ(shown, want) << c.disc;
    }
}

TEST(CdTextPacks, ThreeByteSignsAreNotCutInHalf) {
    Fixture f;
    // The euro sign takes three bytes in UTF-8, and 158 + 3 = 161 is one more than the field
    // holds. In code page 1252 it is one byte and fits.
    const std::string nearlyFull = std::string(158, 'a') + "\x80";
    AddPacks(&f.packs, CDTEXT_PACK_TITLE, 0, Z("") + Z(nearlyFull.c_str()));
    ASSERT_EQ(f.Store(1), 1);
#ifdef _WIN32
    EXPECT_EQ(std::string(f.text->tracks[0].text[CDTEXT_TITLE]), nearlyFull);
#else
    EXPECT_EQ(std::string(f.text->tracks[0].text[CDTEXT_TITLE]), std::string(158, 'a'));
#endif
}

TEST(CdTextPacks, TabTakesThePreviousTracksText) {
    Fixture f;
    // Performer written out for track 1 only, the rest "as before"; a TAB
    // for the disc or the first track has nothing before it; a TAB inside a
    // text is a character of its own.
    AddPacks(&f.packs, CDTEXT_PACK_TITLE, 0,
             Z("Album") + Z("One") + Z("\t") + Z("Three") + Z("a\tb") + Z("\t"));
    AddPacks(&f.packs, CDTEXT_PACK_PERFORMER, 0,
             Z("\t") + Z("The Band") + Z("\t") + Z("\t") + Z("") + Z("\t"));
    // Starts at track 1, so the first TAB has no track before it and gives an empty string, which
    // the second TAB then copies.
    AddPacks(&f.packs, CDTEXT_PACK_SONGWRITER, 1, Z("\t") + Z("\t"));
    ASSERT_EQ(f.Store(5), 1);
    EXPECT_STREQ(f.text->disc[CDTEXT_PERFORMER], "");
    const char* titles[] = {"One", "One", "Three", "a\tb", "a\tb"};
    // Track 3 copies track 2, itself a copy, so the name is handed on from track to track. Track 4
    // is explicitly empty, and the TAB of track 5 takes that empty text, not the last name seen.
    const char* performers[] = {"The Band", "The Band", "The Band", "", ""};
    for (uint32_t k = 0; k < 5; ++k) {
        EXPECT_STREQ(f.text->tracks[k].text[CDTEXT_TITLE], titles[k]) << k + 1;
        EXPECT_STREQ(f.text->tracks[k].text[CDTEXT_PERFORMER], performers[k]) << k + 1;
    }
    EXPECT_STREQ(f.text->tracks[0].text[CDTEXT_SONGWRITER], "");
    EXPECT_STREQ(f.text->tracks[1].text[CDTEXT_SONGWRITER], "");
}
