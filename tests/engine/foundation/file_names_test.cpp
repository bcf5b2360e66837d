/*
 * Pins the text rules that decide when two file names count as the same: splitting off the
 * extension, case mapping, Unicode composition and the name key that combines the last two.
 * Ill-formed bytes turn up throughout, because a Linux file name is a string of bytes and need not
 * be valid UTF-8. The scalar-by-scalar lower-casing is compared with the full mapping over the
 * whole Unicode range, while the other functions are held to small tables.
 */
#include "engine/foundation/file_names.hpp"

#include <gtest/gtest.h>

#include "engine/foundation/unicode_text.hpp"

#include <unicode/utf8.h>

namespace usbmelodrift {
namespace {

TEST(FileNames, SplitsAtTheLastFullStop) {
    struct Case {
        const char* name;
        const char* stem;
        const char* extension;
    };
    // A full stop at the very start or the very end does not begin an extension, so .mp3 and name.
    // stay whole, while ..mp3 splits at its second stop into a lone stop and mp3. Slashes get no
    // special treatment: dir/x.mp3 keeps dir/ in its stem.
    const Case cases[] = {
        {"Song.Name.MP3", "Song.Name", "MP3"},
        {"song.mp3", "song", "mp3"},
        {"song", "song", ""},
        {".hidden", ".hidden", ""},
        {".mp3", ".mp3", ""},
        {"..mp3", ".", "mp3"},
        {"name.", "name.", ""},
        {"name..", "name..", ""},
        {".", ".", ""},
        {"..", "..", ""},
        {"", "", ""},
        {"a b.c d", "a b", "c d"},
        {"dir/x.mp3", "dir/x", "mp3"},
        {"\xC3\xA9t\xC3\xA9.Fl\xC3\x80", "\xC3\xA9t\xC3\xA9", "Fl\xC3\x80"},
    };
    for (const Case& c : cases) {
        const NameSplit split = splitFileName(c.name);
        EXPECT_EQ(split.stem, c.stem) << c.name;
        EXPECT_EQ(split.extension, c.extension) << c.name;
    }
}

TEST(FileNames, LowerCasedExtensionUsesFullUnicodeMapping) {
    EXPECT_EQ(lowerCasedExtension("Track.MP3"), "mp3");
    EXPECT_EQ(lowerCasedExtension("x.Fl\xC3\x80"), "fl\xC3\xA0");
    EXPECT_EQ(lowerCasedExtension("noextension"), "");
    // By the split rule this name is all stem, so there is no extension to lower-case.
    EXPECT_EQ(lowerCasedExtension(".FLAC"), "");
    // A byte that is not UTF-8 is kept, the rest is still lower-cased.
    EXPECT_EQ(lowerCasedExtension("x.M\xFFP"), "m\xFFp");
}

TEST(FileNames, FixedNameSets) {
    EXPECT_EQ(supportedAudioExtensions(),
              (std::set<std::string>{"mp3", "flac", "m4a", "aac", "wav", "ogg", "opus", "wma", "aiff", "aif",
                                     "ape", "alac"}));
    EXPECT_EQ(scopeMarkerNames(), (std::set<std::string>{".usb-melodrift-maintenance", ".usb-melodrift"}));
    // Equal addresses show that one shared set is handed out by reference and not a fresh copy for
    // each call.
    EXPECT_EQ(&supportedAudioExtensions(), &supportedAudioExtensions());
}

TEST(UnicodeText, CaseMappingAndNameKey) {
    struct Case {
        const char* input;
        const char* upper;
        const char* lower;
        const char* key;
    };
    // Literals are broken after some escapes because a following letter such as e or b would be
    // read as one more hex digit. For e with a combining acute, upper-casing alone keeps two
    // scalars, while the key holds the single composed capital, C3 89.
    const Case cases[] = {
        {"abc", "ABC", "abc", "ABC"},
        {"stra\xC3\x9F" "e", "STRASSE", "stra\xC3\x9F" "e", "STRASSE"},                 // full mapping
        {"e\xCC\x81", "E\xCC\x81", "e\xCC\x81", "\xC3\x89"},                           // NFC before upper
        {"\xC3\xA9", "\xC3\x89", "\xC3\xA9", "\xC3\x89"},
        {"a\xFF" "b", "A\xFF" "B", "a\xFF" "b", "A\xFF" "B"},                           // bytes kept
        {"\xE2\x82", "\xE2\x82", "\xE2\x82", "\xE2\x82"},                               // truncated sequence
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(upperCased(c.input), c.upper) << c.input;
        EXPECT_EQ(lowerCased(c.input), c.lower) << c.input;
        EXPECT_EQ(nameKey(c.input), c.key) << c.input;
    }
    EXPECT_EQ(nfc("e\xCC\x81"), "\xC3\xA9");
    EXPECT_EQ(nameKey("Caf\xC3\xA9"), nameKey("CAFE\xCC\x81"));
}

// The sort's lower-casing without allocations must give the full mapping's bytes
// for every scalar, alone and between neighbours, wherever it answers at all.
TEST(UnicodeText, LowerCasingScalarByScalarIsTheFullMappingWhereItAnswers) {
    std::size_t answered = 0;
    for (UChar32 scalar = 1; scalar <= 0x10FFFF; ++scalar) {
        // Surrogates are not scalars and have no valid UTF-8 form, and the unchecked append macro
        // below would encode them all the same.
        if (U_IS_SURROGATE(scalar)) continue;
        char bytes[U8_MAX_LENGTH];
        std::int32_t used = 0;
        U8_APPEND_UNSAFE(bytes, used, scalar);
        const std::string alone(bytes, static_cast<std::size_t>(used));
        // Between A and b the scalar has cased letters on both sides, which brings out mappings
        // that depend on the neighbours.
        for (const std::string& text : {alone, "A" + alone + "b"}) {
            // The x put there beforehand shows that the function appends, and that when it
            // declines it leaves the output as it was, not half written.
            std::string out = "x";
            if (!appendLowerCasedScalars(out, text)) {
                ASSERT_EQ(out, "x");
                continue;
            }
            ++answered;
            ASSERT_EQ(out, "x" + lowerCased(text)) << "U+" << std::hex << scalar;
        }
    }
    // The loop covers 1,114,111 code points less 2,048 surrogates, so 1,112,063 scalars in two
    // texts each, or 2,224,126 at most. The lower limit keeps a function that declines nearly
    // everything from passing.
    EXPECT_GT(answered, 2'000'000u);
    struct Case {
        std::string text;
        bool answers;
    };
    const Case cases[] = {
        {"Caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC \xEC\x82\xAC\xEB\x9E\x91 \xE0\xB9\x80\xE0\xB8\x9E\xE0\xB8\xA5\xE0\xB8\x87 12", true},
        {"\xC4\xB0stanbul", false},           // U+0130 grows to two scalars
        {"\xCE\xA3\xCE\x99\xCE\xA3", false}, // U+03A3 depends on where it stands
        {"a\xFF" "b", false},                   // ill-formed bytes
        {"\xED\xA0\x80", false},              // an encoded surrogate
        {"", true},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(appendLowerCasedScalars(out, c.text), c.answers) << c.text;
        if (c.answers) {
            EXPECT_EQ(out, lowerCased(c.text)) << c.text;
        }
    }
}

TEST(UnicodeText, NameKeyIsComposedAfterUpperCasing) {
    // Pins: upper-casing U+03B0 gives U+03A5 U+0308 U+0301, which was not composed
    // again, so it missed the same name written U+03AB U+0301.
    struct Case {
        const char* a;
        const char* b;
    };
    const Case cases[] = {
        {"\xCE\xB0.mp3", "\xCE\xAB\xCC\x81.mp3"},              // ΰ and Ϋ + acute
        {"\xCE\xB0.mp3", "\xCF\x8B\xCC\x81.MP3"},              // ΰ and ϋ + acute
        {"\xC7\xB0", "J\xCC\x8C"},                             // ǰ and J + caron
        {"\xE1\xBE\xB3", "\xCE\x91\xCE\x99"},                 // ᾳ and ΑΙ
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nameKey(c.a), nameKey(c.b)) << c.a << " / " << c.b;
        // Two keys could agree and still both be left uncomposed, so the key is also required not
        // to change when it is composed again.
        EXPECT_EQ(nameKey(c.a), nfc(nameKey(c.a))) << c.a;
    }
}

TEST(UnicodeText, ValidityLengthsAndScalars) {
    EXPECT_TRUE(isValidUTF8("plain \xC3\xA9 \xF0\x9F\x8E\xB5"));
    EXPECT_FALSE(isValidUTF8("\xFF"));
    EXPECT_FALSE(isValidUTF8("\xED\xA0\x80")); // encoded surrogate
    EXPECT_FALSE(isValidUTF8("\xC0\xAF"));     // overlong
    // The letters a and é take one UTF-16 unit each and the note sign U+1F3B5 takes two, which
    // makes 4. An ill-formed byte counts as one unit.
    EXPECT_EQ(utf16Length("a\xC3\xA9\xF0\x9F\x8E\xB5"), 4u);
    EXPECT_EQ(utf16Length("\xFF\xFE"), 2u);
    // An ill-formed byte becomes 0x110000 plus its value. That lies above the last code point,
    // 0x10FFFF, so it cannot be mistaken for a real character.
    EXPECT_EQ(scalarValues("a\xFF"), (std::vector<char32_t>{U'a', 0x110000 + 0xFF}));
}

TEST(UnicodeText, IllFormedBytesAreReplacedOneByOne) {
    const struct {
        const char* text;
        const char* replaced;
    } cases[] = {
        {"", ""},
        {"plain \xC3\xA9 \xF0\x9F\x8E\xB5", "plain \xC3\xA9 \xF0\x9F\x8E\xB5"},
        {"Mix\xFF", "Mix\uFFFD"},
        {"\xE2\x82!", "\uFFFD\uFFFD!"},             // a sequence cut short: one per byte
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},       // encoded surrogate
        {"a\xC0\xAF" "b", "a\uFFFD\uFFFD" "b"},       // overlong
    };
    for (const auto& c : cases) {
        EXPECT_EQ(replacingIllFormed(c.text), c.replaced) << c.text;
        // U+FFFD is a single UTF-16 unit, and so is an ill-formed byte in the count, which is why
        // replacing byte by byte keeps the length. One mark for a whole broken sequence would
        // shorten it.
        EXPECT_EQ(utf16Length(replacingIllFormed(c.text)), utf16Length(c.text)) << c.text;
    }
}

TEST(UnicodeText, GraphemeBoundariesAreByteOffsetsOfWholeClusters) {
    // The list begins with 0 and ends with the byte length, so a text of n clusters gives n + 1
    // entries and an empty one gives just 0.
    EXPECT_EQ(graphemeBoundaries(""), (std::vector<std::size_t>{0}));
    EXPECT_EQ(graphemeBoundaries("ab"), (std::vector<std::size_t>{0, 1, 2}));
    // e + combining acute is one cluster of three bytes.
    EXPECT_EQ(graphemeBoundaries("e\xCC\x81x"), (std::vector<std::size_t>{0, 3, 4}));
    EXPECT_EQ(graphemeBoundaries("a\xFF\xFE" "b"), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

TEST(UnicodeText, ListingOrderIsNFCThenBytes) {
    EXPECT_EQ(compareNFCThenBytes("a", "b"), -1);
    // Case is not folded: B is 0x42 and a is 0x61, so the capital comes first.
    EXPECT_EQ(compareNFCThenBytes("B", "a"), -1);
    EXPECT_EQ(compareNFCThenBytes("x", "x"), 0);
    // Canonically equal, stored differently: fixed order by raw bytes.
    const int decomposedFirst = compareNFCThenBytes("e\xCC\x81", "\xC3\xA9");
    // The test leaves open which form comes first. It asks only that the two differ and that
    // swapping the arguments turns the sign around, without which a sort would have no fixed order
    // for them.
    EXPECT_NE(decomposedFirst, 0);
    EXPECT_EQ(compareNFCThenBytes("\xC3\xA9", "e\xCC\x81"), -decomposedFirst);
    // Comparing decomposed text would give the opposite answer, since é would then start with a
    // plain e and come before f.
    EXPECT_EQ(compareNFCThenBytes("\xC3\xA9", "f"), 1); // U+00E9 after U+0066
}

} // namespace
} // namespace usbmelodrift
