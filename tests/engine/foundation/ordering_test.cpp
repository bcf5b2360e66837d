/*
 * Pins down how track lists are ordered, rearranged and turned into file names for a destination.
 * Several tests loop over a table of cases, and failures are compared as text, with an empty
 * string standing for success. Sorting is checked from the bottom up: naturalCompare first, then
 * sortTracks for each rule, then the pairwise trackPrecedes, which must agree with the full sort.
 * On the naming side, outputFileName repairs a name, while validateDestinationFilename only
 * accepts or refuses one. Tracks are built by one helper, so fields a test does not mention have
 * fixed defaults.
 */
#include "engine/foundation/ordering.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/unicode_text.hpp"
#include "tests/support/failure_of.hpp"

namespace usbmelodrift {
namespace {

using usbmelodrift::testing::failureOf;

// Only id and fileName are required. An empty relativePath falls back to the file name, so
// track("b", "b.mp3") gets the path "/music/b.mp3". The extension field is "mp3" whatever the name
// says, so a test about extensions has to go through fileName.
Track track(const std::string& id, const std::string& fileName, std::optional<std::string> title = std::nullopt,
            std::optional<std::int64_t> number = std::nullopt, std::optional<std::int64_t> disc = std::nullopt,
            std::string relativePath = {}) {
    Track result;
    result.id = id;
    result.fileName = fileName;
    result.relativePath = relativePath.empty() ? fileName : relativePath;
    // Must come after relativePath is set, because it reads the field with the fallback already
    // applied.
    result.path = "/music/" + result.relativePath;
    result.fileExtension = "mp3";
    result.title = std::move(title);
    result.trackNumber = number;
    result.discNumber = disc;
    return result;
}

// Reduces a list to its ids, so that an expected order can be written, and printed on a mismatch,
// without whole tracks.
std::vector<std::string> ids(const std::vector<Track>& tracks) {
    std::vector<std::string> result;
    for (const Track& t : tracks) result.push_back(t.id);
    return result;
}

TEST(NaturalCompare, Table) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Digit runs compare by value, other characters by their lower-cased scalar. For "007b"
    // against "7a" both runs are worth 7, so b against a decides and the result is 1. The pair of
    // 23 and 24 digits does not fit a 64-bit integer, so runs cannot be compared by converting
    // them to one. When one text is the beginning of the other, the shorter comes first.
    const Case cases[] = {
        {"Track 2", "Track 10", -1},
        {"Track 10", "Track 2", 1},
        {"apple", "Banana", -1},
        {"APPLE", "apple", 0},
        {"x01", "x1", 0},
        {"007b", "7a", 1},
        {"a", "ab", -1},
        {"ab", "a", 1},
        {"", "", 0},
        {"", "a", -1},
        {"a9", "a10", -1},
        {"a09", "a10", -1},
        {"99999999999999999999999", "100000000000000000000000", -1},
        {"a0", "a", 1},
        {"1", "a", -1},                   // digit scalar below letter
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", 0}, // full lower-casing
        {"z", "\xC3\xA9", -1},            // by scalar value, not by locale
        {"\xEF\xBC\xA1", "\xF0\x9F\x8E\xB5", -1}, // U+FF41 (lower-cased U+FF21) below U+1F3B5
        // A byte of an ill-formed sequence sorts above every scalar, by its value
        // among such bytes, and never as a digit.
        {"a\x80", "a\xC3\xA9", 1},
        {"a\xFF", "a\xF4\x8F\xBF\xBF", 1},
        {"a\x80", "a\xFF", -1},
        {"a\xC3", "a\xC3\xA9", 1},
        {"\xC3" "1", "\xC3" "02", -1},
        {"x\xE2\x82", "x\xE2\x82", 0},
        {"x\xE2\x82" "b", "x\xE2\x82" "a", 1},
        {"\xFFZ", "\xFFz", 0},
    };
    // The check is for equality, so naturalCompare has to return exactly -1, 0 or 1, not just a
    // number with the right sign.
    for (const Case& c : cases) EXPECT_EQ(naturalCompare(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(SortTracks, RuleNamesAreExact) {
    // Even an empty list fails here, so the rule must be checked before the question whether there
    // is anything to sort. Matching is case-sensitive.
    for (const char* bad : {"Manual", "", "FILENAME", "name"}) {
        EXPECT_EQ(failureOf([&] { sortTracks({}, bad); }), "Invalid sorting rule.") << bad;
    }
    for (const char* good : {"filename", "title", "track", "manual"}) {
        EXPECT_TRUE(sortTracks({}, good).empty()) << good;
    }
}

TEST(SortTracks, ManualKeepsTheInputOrder) {
    const std::vector<Track> input{track("b", "b.mp3"), track("a", "a.mp3")};
    EXPECT_EQ(ids(sortTracks(input, "manual")), (std::vector<std::string>{"b", "a"}));
}

TEST(SortTracks, Examples) {
    struct Case {
        const char* what;
        std::vector<Track> input;
        const char* rule;
        std::vector<std::string> expected;
    };
    // In the track example the keys are disc, number, then file name. d0 leads with disc 0; t2 has
    // no disc, counts as disc 1 and lands between t1 and t10; n-a and n-b have no number and close
    // disc 1, "a2.mp3" before "b.mp3"; d2t1 comes last despite its number 1. In the title example
    // b has an empty title, so "b.mp3" places it between Alpha and Charlie.
    const Case cases[] = {
        {"filename natural",
         {track("10", "Track 10.mp3"), track("2", "Track 2.mp3"), track("B", "banana.mp3"), track("A", "Apple.mp3")},
         "filename",
         {"A", "B", "2", "10"}},
        {"track: no disc sorts among disc 1, unnumbered after numbered by file name",
         {track("d2t1", "z.mp3", {}, 1, 2), track("n-b", "b.mp3"), track("t10", "a.mp3", {}, 10, 1),
          track("n-a", "a2.mp3", {}, {}, 1), track("t2", "y.mp3", {}, 2), track("t1", "x.mp3", {}, 1, 1),
          track("d0", "w.mp3", {}, 5, 0)},
         "track",
         {"d0", "t1", "t2", "t10", "n-a", "n-b", "d2t1"}},
        {"title: absent or empty title placed by file name",
         {track("c", "c.mp3", "Charlie"), track("b", "b.mp3", ""), track("a", "a.mp3", "Alpha"),
          track("n", "Delta.mp3")},
         "title",
         {"a", "b", "c", "n"}},
        {"filename ignores titles and numbers",
         {track("2", "b.mp3", "A", 1), track("1", "a.mp3", "Z", 9)},
         "filename",
         {"1", "2"}},
        {"equal keys: relative path decides",
         {track("y", "s.mp3", {}, {}, {}, "b/s.mp3"), track("x", "s.mp3", {}, {}, {}, "a/s.mp3")},
         "filename",
         {"x", "y"}},
        {"equal keys and paths keep input order",
         {track("first", "same.mp3"), track("second", "SAME.mp3", {}, {}, {}, "same.mp3"), track("third", "same.mp3")},
         "title",
         {"first", "second", "third"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ids(sortTracks(c.input, c.rule)), c.expected) << c.what;
}

TEST(SortTracks, TrackPrecedesMatchesTheSort) {
    const Track a = track("a", "x.mp3");
    const Track b = track("b", "x.mp3");
    // File name and path are equal, so the list positions 0 and 1 decide. The swapped call must
    // give false, or the function could not serve as a comparator for std::sort.
    EXPECT_TRUE(trackPrecedes(a, 0, b, 1, "filename"));
    EXPECT_FALSE(trackPrecedes(b, 1, a, 0, "filename"));
    // Having a number wins under "track", although file name and position would both put this
    // track second. The same pair under "filename" comes out the other way.
    EXPECT_TRUE(trackPrecedes(track("1", "z.mp3", {}, 1), 5, track("2", "a.mp3"), 0, "track"));
    EXPECT_FALSE(trackPrecedes(track("1", "z.mp3", {}, 1), 5, track("2", "a.mp3"), 0, "filename"));
}

// A list long enough to build its keys on several threads sorts exactly as the
// one-pair comparator orders it, ties and all.
TEST(SortTracks, LongListMatchesThePairwiseOrderForEveryRule) {
    std::vector<Track> tracks;
    // 7919 shares no factor with 1,000, so the names run through all 1,000 numbers and then
    // repeat, which gives each number twelve tracks. Some tie on everything but position under
    // "filename": n = 2 and n = 11,002 both become "d2/Song 838.mp3".
    for (int n = 0; n < 12'000; ++n) {
        const std::string name = "Song " + std::to_string((n * 7919) % 1'000) + (n % 3 ? ".mp3" : ".MP3");
        // Every fourth track stays without a title and is placed by file name among accented and
        // plain titles.
        std::optional<std::string> title;
        if (n % 4 != 0) title = (n % 5 ? "\xC3\x89t\xC3\xA9 " : "ete ") + std::to_string(n % 97);
        std::optional<std::int64_t> number;
        if (n % 6 != 0) number = n % 13;
        tracks.push_back(track(std::to_string(n), name, title, number, n % 2 ? std::optional<std::int64_t>(n % 3) : std::nullopt,
                               "d" + std::to_string(n % 11) + "/" + name));
    }
    for (const char* rule : {"filename", "title", "track"}) {
        std::vector<std::size_t> order(tracks.size());
        // Positions are sorted instead of tracks, so the comparator can still see where each track
        // stood in the input.
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        // std::sort is not stable. Passing the original positions makes the order total, so there
        // is just one correct result even among full ties.
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return trackPrecedes(tracks[a], a, tracks[b], b, rule);
        });
        std::vector<std::string> expected;
        for (std::size_t k : order) expected.push_back(tracks[k].id);
        EXPECT_EQ(ids(sortTracks(tracks, rule)), expected) << rule;
    }
}

TEST(MoveTrack, PositionsAndFailures) {
    const std::vector<Track> three{track("1", "a"), track("2", "b"), track("3", "c")};
    struct Case {
        std::vector<Track> input;
        std::string id;
        std::int64_t position;
        std::vector<std::string> expected;
        std::string failure;
    };
    // Positions count from 1 and mean the place in the finished list: moving "1" to 3 gives 2, 3,
    // 1. The position is checked before the id, so "missing" at 0 or 4 reports invalidPosition and
    // only at 2 missingTrack. An empty list has no valid position, so it reports invalidPosition
    // too.
    const Case cases[] = {
        {three, "1", 3, {"2", "3", "1"}, ""},
        {three, "3", 1, {"3", "1", "2"}, ""},
        {three, "2", 2, {"1", "2", "3"}, ""},
        {three, "1", 0, {}, "ordering:invalidPosition"},
        {three, "missing", 0, {}, "ordering:invalidPosition"},
        {three, "missing", 4, {}, "ordering:invalidPosition"},
        {three, "1", -1, {}, "ordering:invalidPosition"},
        {three, "1", std::numeric_limits<std::int64_t>::max(), {}, "ordering:invalidPosition"},
        {three, "missing", 2, {}, "ordering:missingTrack"},
        {{}, "1", 1, {}, "ordering:invalidPosition"},
        {{track("d", "a"), track("d", "b"), track("e", "c")}, "d", 3, {"d", "e", "d"}, ""},
    };
    for (const Case& c : cases) {
        std::vector<Track> moved;
        EXPECT_EQ(failureOf([&] { moved = moveTrack(c.input, c.id, c.position); }), c.failure)
            << c.id << " to " << c.position;
        // After a failure moved was never assigned, so there is an order to compare only on
        // success.
        if (c.failure.empty()) {
            EXPECT_EQ(ids(moved), c.expected) << c.id << " to " << c.position;
        }
    }
    // The first match from the front moves.
    const std::vector<Track> twins{track("d", "first"), track("d", "second"), track("e", "c")};
    // Taking out the first d leaves "second" and "c"; putting it back at position 3 makes it index
    // 2.
    EXPECT_EQ(moveTrack(twins, "d", 3)[2].fileName, "first");
}

TEST(OutputFileName, Table) {
    struct Case {
        std::string name;
        std::optional<std::int64_t> index;
        std::string expected;
    };
    // With an index, old prefixes are stripped until none is left:
    // "000003_QLX_000001_qlx_Song.mp3" at 7 loses both. Without one, an old prefix stays. The
    // extension is split off at the last dot and lower-cased; the stem has forbidden characters
    // replaced and outer dots and spaces trimmed, and becomes Track if nothing remains. A reserved
    // name gets an underscore only without an index, since a number prefix already keeps "con"
    // from being the whole stem.
    const Case cases[] = {
        {"CON.MP3", std::nullopt, "_CON.mp3"},
        {"000012_QLX_Intro.FLAC", 3, "000003_QLX_Intro.flac"},
        {"000012_QLX_Intro.FLAC", std::nullopt, "000012_QLX_Intro.flac"},
        {"000003_QLX_000001_qlx_Song.mp3", 7, "000007_QLX_Song.mp3"},
        {"12345_QLX_Song.mp3", 1, "000001_QLX_12345_QLX_Song.mp3"}, // five digits: no prefix
        {"0000001_QlX_Song.mp3", 1, "000001_QLX_Song.mp3"},         // seven digits, mixed case
        {"000001_QLX_.mp3", 2, "000002_QLX_Track.mp3"},
        {"a:b?.mp3", 1, "000001_QLX_a_b_.mp3"},
        {"Song.Name.MP3", std::nullopt, "Song.Name.mp3"},
        {"  .Song. .mp3", std::nullopt, "Song.mp3"},
        {"....mp3", 4, "000004_QLX_Track.mp3"},
        {"tab\there.ogg", std::nullopt, "tab_here.ogg"},
        {"noext", std::nullopt, "noext"},
        {"noext", 1000000, "1000000_QLX_noext"},
        {".mp3", std::nullopt, "mp3"},                       // leading dot: no extension
        {"name.", std::nullopt, "name"},
        {"", std::nullopt, "Track"},
        {"\xC3\x89t\xC3\xA9.M\xC3\x8F", 1, "000001_QLX_\xC3\x89t\xC3\xA9.m\xC3\xAF"},
        {"bad\xFF" "byte.mp3", std::nullopt, "bad_byte.mp3"},
        {"lpt1.tar.gz", std::nullopt, "_lpt1.tar.gz"},
        {"con", 1, "000001_QLX_con"},
        {"a.b:c", std::nullopt, "_a.b:c"}, // an extension that cannot be cured; callers refuse it
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outputFileName(c.name, c.index), c.expected)
            << c.name << " index " << (c.index ? std::to_string(*c.index) : "none");
    }
}

TEST(OutputFileName, LongStemsAreCutToWholeCharactersBelow241Bytes) {
    // The whole name may take 240 bytes: 11 for the prefix and 4 for ".mp3" leave 225 for the
    // stem.
    const std::string ascii = outputFileName(std::string(300, 'a') + ".mp3", 1);
    EXPECT_EQ(ascii, "000001_QLX_" + std::string(225, 'a') + ".mp3");
    EXPECT_EQ(ascii.size(), 240u);

    std::string accented;
    for (int k = 0; k < 200; ++k) accented += "\xC3\xA9";
    // The 225 bytes hold 112 two-byte characters. The odd byte stays unused, because half a
    // character would be invalid UTF-8.
    const std::string cut = outputFileName(accented + ".mp3", 1);
    EXPECT_LT(cut.size(), 241u);
    EXPECT_TRUE(isValidUTF8(cut));
    EXPECT_EQ(cut, "000001_QLX_" + accented.substr(0, 2 * 112) + ".mp3"); // 11 + 224 + 4 = 239 bytes

    // e + combining acute is one character of three bytes: never split.
    std::string combining;
    for (int k = 0; k < 100; ++k) combining += "e\xCC\x81";
    // Without a prefix 236 bytes remain. 78 characters take 234 of them, and a 79th would need
    // 237.
    const std::string whole = outputFileName(combining + ".mp3", std::nullopt);
    EXPECT_EQ(whole, combining.substr(0, 3 * 78) + ".mp3"); // 234 + 4 = 238 bytes

    // Characters beyond the BMP: two UTF-16 units and four bytes each; bytes bind first.
    std::string notes;
    for (int k = 0; k < 100; ++k) notes += "\xF0\x9F\x8E\xB5";
    // 59 characters of four bytes fill the 236 bytes exactly, while the name has only 59 * 2 + 4 =
    // 122 UTF-16 units.
    const std::string noteName = outputFileName(notes + ".mp3", std::nullopt);
    EXPECT_EQ(noteName, notes.substr(0, 4 * 59) + ".mp3");
    EXPECT_LT(utf16Length(noteName), 241u);
}

TEST(OutputNames, OneNamePerTrackInListOrder) {
    const std::vector<Track> tracks{track("x", "CON.MP3"), track("y", "000009_QLX_b.flac")};
    // The number is the place in the list counted from 1, so the old 000009 of the second track
    // gives way to 000002.
    const std::vector<OutputName> numbered = outputNames(tracks, true);
    // ASSERT ends the test on a wrong size, as indexing a shorter vector below would be undefined
    // behaviour.
    ASSERT_EQ(numbered.size(), 2u);
    EXPECT_EQ(numbered[0].id, "x");
    EXPECT_EQ(numbered[0].sourcePath, "/music/CON.MP3");
    EXPECT_EQ(numbered[0].fileName, "000001_QLX_CON.mp3");
    EXPECT_EQ(numbered[1].fileName, "000002_QLX_b.flac");
    // Without numbering the old prefix stays part of the name, and CON needs its underscore again.
    const std::vector<OutputName> plain = outputNames(tracks, false);
    EXPECT_EQ(plain[0].fileName, "_CON.mp3");
    EXPECT_EQ(plain[1].fileName, "000009_QLX_b.flac");
    EXPECT_TRUE(outputNames({}, true).empty());
}

TEST(ValidateDestinationFilename, Table) {
    struct Case {
        std::string name;
        const char* failurePrefix; // "" when valid
    };
    const std::string invalid = "Invalid destination filename: ";
    const std::string reserved = "Reserved destination filename: ";
    std::string utf16Over;
    for (int k = 0; k < 128; ++k) utf16Over += "\xF0\x9F\x8E\xB5"; // 512 bytes anyway
    std::string twoByte255;
    for (int k = 0; k < 127; ++k) twoByte255 += "\xC3\xA9";
    twoByte255 += "a"; // 255 bytes, 128 units
    // The limit is 255 bytes, not characters: twoByte255 plus "b" has 256 bytes and fails with
    // only 129 UTF-16 units. Reserved names match in any letter case, on the part before the first
    // dot once leading dots are skipped, so "..aux..mp3" is caught as aux. COM0, COM10 and "con "
    // with its space are ordinary names.
    const Case cases[] = {
        {std::string(255, 'a'), ""},
        {std::string(256, 'a'), "invalid"},
        {twoByte255, ""},
        {twoByte255 + "b", "invalid"},
        {utf16Over, "invalid"},
        {"", "invalid"},
        {".", "invalid"},
        {"..", "invalid"},
        {"song.mp3 ", "invalid"},
        {"song.", "invalid"},
        {"tab\tname.mp3", "invalid"},
        {"a/b.mp3", "invalid"},
        {"a\\b.mp3", "invalid"},
        {"what?.mp3", "invalid"},
        {"x*y.mp3", "invalid"},
        {"a\"b.mp3", "invalid"},
        {"a<b>.mp3", "invalid"},
        {"a|b.mp3", "invalid"},
        {"a:b.mp3", "invalid"},
        {"bad\xFF.mp3", "invalid"},
        {"del\x7F.mp3", ""},
        {"con.mp3", "reserved"},
        {".Nul", "reserved"},
        {"lpt1.tar.gz", "reserved"},
        {"CON", "reserved"},
        {"..aux..mp3", "reserved"},
        {"com9.flac", "reserved"},
        {"CON1.mp3", ""},
        {"COM10.mp3", ""},
        {"COM0.mp3", ""},
        {"LPT0.mp3", ""},
        {"con .mp3", ""},
        {"_CON.mp3", ""},
        {"000001_QLX_con.mp3", ""},
    };
    for (const Case& c : cases) {
        const std::string failure = failureOf([&] { validateDestinationFilename(c.name); });
        const std::string kind = c.failurePrefix;
        if (kind.empty()) {
            EXPECT_EQ(failure, "") << c.name;
        } else {
            // The message ends in the name exactly as given, even when that name is not valid
            // UTF-8.
            EXPECT_EQ(failure, (kind == "invalid" ? invalid : reserved) + c.name) << c.name;
        }
    }
}

TEST(FilenameCharacters, ForbiddenAndSanitized) {
    // The explicit length matters: a string built from the bare literal would end at the NUL and
    // hide the character under test.
    EXPECT_TRUE(containsForbiddenFilenameCharacter(std::string("a\0b", 3)));
    EXPECT_TRUE(containsForbiddenFilenameCharacter("\x1F"));
    EXPECT_FALSE(containsForbiddenFilenameCharacter(" !#$%&'()+,-.;=@[]^_`{}~\x7F\xC3\xA9"));
    EXPECT_EQ(sanitizedFilenameScalar(U':'), "_");
    EXPECT_EQ(sanitizedFilenameScalar(U'\n'), "_");
    EXPECT_EQ(sanitizedFilenameScalar(U'a'), "a");
    EXPECT_EQ(sanitizedFilenameScalar(0xE9), "\xC3\xA9");
    EXPECT_EQ(sanitizedFilenameScalar(0x1F3B5), "\xF0\x9F\x8E\xB5");
    // Six digits are the minimum width, not a limit: smaller numbers are padded with zeros, and
    // 1234567 keeps all seven digits.
    EXPECT_EQ(positionPrefix(1), "000001_QLX_");
    EXPECT_EQ(positionPrefix(1234567), "1234567_QLX_");
}

} // namespace
} // namespace usbmelodrift
