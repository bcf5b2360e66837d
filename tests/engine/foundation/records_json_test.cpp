/*
 * Checks the JSON form of the records in both directions, together with the strict parser
 * underneath. toJSON turns a record into a JSON value and decodeRecord turns it back;
 * encodeRecordText and decodeRecordText cover the whole way between record and text, and
 * parseJSONText handles text alone. Trouble in either direction arrives as JSONCodingError, whose
 * message can name the key and the place in a list, so many tests compare it word for word. The
 * failure tests mostly start from a valid record or value and damage one spot, so that only one
 * rule can be the cause.
 */
#include "engine/foundation/records_json.hpp"
#include "engine/foundation/unicode_text.hpp"

#include <limits>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace usbmelodrift {
namespace {

using nlohmann::json;

// Leaves the optional members unset, so its JSON holds just the required ones. Many tests below
// take this value and change a single member.
Track untaggedTrack() {
    Track track;
    track.id = "abc";
    track.path = "/music/Song.MP3";
    track.relativePath = "Song.MP3";
    track.fileName = "Song.MP3";
    track.fileExtension = "mp3";
    track.sizeBytes = 1234;
    return track;
}

// Adds values that a codec could easily lose or alter: non-ASCII text, an empty album and a
// negative number. 187.25 has an exact binary form, so comparing it with == after a round trip is
// sound.
Track taggedTrack() {
    Track track = untaggedTrack();
    track.title = "T\xC3\xADtulo";
    track.artist = "Artist";
    track.album = "";
    track.trackNumber = -3;
    track.discNumber = 2;
    track.durationSeconds = 187.25;
    return track;
}

json untaggedTrackJSON() { return toJSON(untaggedTrack()); }

// Runs the decoder and returns the failure text, or "" on success.
template <class T>
std::string decodeFailure(const json& value) {
    // Only JSONCodingError becomes text. An exception of another type passes through and fails the
    // calling test.
    try {
        (void)decodeRecord<T>(value);
    } catch (const JSONCodingError& error) {
        return error.what();
    }
    return "";
}

TEST(RecordsJSON, UntaggedTrackHasExactlySixMembers) {
    const json value = untaggedTrackJSON();
    // The file extension travels under "extension", not under its C++ member name. Comparing
    // parsed values ignores the order in which members are written.
    EXPECT_EQ(value, json::parse(R"({"id":"abc","path":"/music/Song.MP3","relativePath":"Song.MP3",
        "fileName":"Song.MP3","sizeBytes":1234,"extension":"mp3"})"));
    EXPECT_FALSE(value.contains("fileExtension"));
    // An unset optional is left out altogether, not written as null.
    EXPECT_EQ(dumpJSON(value).find("null"), std::string::npos);
}

TEST(RecordsJSON, TracksRoundTripThroughText) {
    for (const Track& track : {untaggedTrack(), taggedTrack()}) {
        // Whole tracks are compared here, so an empty album has to come back empty and not as a
        // missing one.
        EXPECT_EQ(decodeRecordText<Track>(encodeRecordText(track)), track);
    }
    const std::vector<Track> list{taggedTrack(), untaggedTrack()};
    EXPECT_EQ(decodeRecordText<std::vector<Track>>(encodeRecordText(list)), list);
}

TEST(RecordsJSON, TrackDecodingFailures) {
    struct Case {
        const char* what;
        const char* key;
        json value; // null with remove=true removes the key
        bool remove;
        const char* failure; // "" when decoding succeeds
    };
    // Absence and null give different messages for a required member, while null in an optional
    // one means absent. Integers are judged by JSON type, not by value: sizeBytes refuses 1.0, yet
    // a duration accepts the integer 7. Ranges follow the member's type, so sizeBytes takes the
    // full unsigned 64-bit range, while trackNumber accepts 9223372036854775807 and refuses the
    // next number up.
    const Case cases[] = {
        {"extension under fileExtension", "extension", nullptr, true, "Missing key \"extension\"."},
        {"null path", "path", nullptr, false, "Null value for key \"path\"."},
        {"missing id", "id", nullptr, true, "Missing key \"id\"."},
        {"number as text", "fileName", 5, false, "Expected text for key \"fileName\"."},
        {"size -1", "sizeBytes", -1, false, "Integer out of range for key \"sizeBytes\"."},
        {"size 1.5", "sizeBytes", 1.5, false, "Expected an integer for key \"sizeBytes\"."},
        {"size 1.0", "sizeBytes", 1.0, false, "Expected an integer for key \"sizeBytes\"."},
        {"size true", "sizeBytes", true, false, "Expected an integer for key \"sizeBytes\"."},
        {"size text", "sizeBytes", "12", false, "Expected an integer for key \"sizeBytes\"."},
        {"size max", "sizeBytes", std::numeric_limits<std::uint64_t>::max(), false, ""},
        {"null title", "title", nullptr, false, ""},
        {"title number", "title", 1, false, "Expected text for key \"title\"."},
        {"track number above int64", "trackNumber", std::uint64_t{9223372036854775808ULL}, false,
         "Integer out of range for key \"trackNumber\"."},
        {"track number int64 max", "trackNumber", std::numeric_limits<std::int64_t>::max(), false, ""},
        {"track number int64 min", "trackNumber", std::numeric_limits<std::int64_t>::min(), false, ""},
        {"disc number 2.5", "discNumber", 2.5, false, "Expected an integer for key \"discNumber\"."},
        {"duration integer", "durationSeconds", 7, false, ""},
        {"duration bool", "durationSeconds", false, false, "Expected a number for key \"durationSeconds\"."},
        {"null duration", "durationSeconds", nullptr, false, ""},
        {"extra member", "unknown", json::array({1, nullptr}), false, ""},
        {"fileExtension extra", "fileExtension", "flac", false, ""},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh value, so damage from an earlier one cannot cause or hide
        // a failure.
        json value = untaggedTrackJSON();
        if (c.remove) {
            value.erase(c.key);
            // Supplying the text under the C++ name shows that the decoder does not take it in
            // place of "extension".
            if (std::string(c.what) == "extension under fileExtension") value["fileExtension"] = "mp3";
        } else {
            value[c.key] = c.value;
        }
        EXPECT_EQ(decodeFailure<Track>(value), c.failure) << c.what;
    }
}

TEST(RecordsJSON, NullOrExtraMembersDecodeAsAbsentOrIgnored) {
    json value = untaggedTrackJSON();
    value["title"] = nullptr;
    // An unknown member is skipped whatever its shape, here a nested object.
    value["color"] = {{"nested", true}};
    const Track decoded = decodeRecord<Track>(value);
    EXPECT_FALSE(decoded.title.has_value());
    EXPECT_EQ(decoded, untaggedTrack());
}

TEST(RecordsJSON, LargestUnsignedRoundTripsExactly) {
    Track track = untaggedTrack();
    track.sizeBytes = std::numeric_limits<std::uint64_t>::max();
    const std::string text = encodeRecordText(track);
    // Finding all twenty digits rules out a detour through double, which would round this number
    // up to 18446744073709551616.
    EXPECT_NE(text.find("18446744073709551615"), std::string::npos);
    EXPECT_EQ(decodeRecordText<Track>(text).sizeBytes, std::numeric_limits<std::uint64_t>::max());
    // One above no longer fits: parsed as a float, refused.
    std::string above = text;
    // Both numbers have twenty digits, so the text around them stays as it was and only the value
    // can cause the failure.
    above.replace(above.find("18446744073709551615"), 20, "18446744073709551616");
    EXPECT_THROW(decodeRecordText<Track>(above), JSONCodingError);
}

TEST(RecordsJSON, NonFiniteDurationFailsEncoding) {
    // JSON has no notation for these values, and the library's own dump writes them as null. That
    // would read back as an absent duration, so the encoder has to refuse them.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        Track track = untaggedTrack();
        track.durationSeconds = bad;
        try {
            (void)toJSON(track);
            ADD_FAILURE() << "encoded a non-finite duration";
        } catch (const JSONCodingError& error) {
            EXPECT_STREQ(error.what(), "Cannot encode a non-finite number for key \"durationSeconds\".");
        }
    }
}

TEST(RecordsJSON, TextThatIsNotUTF8FailsBothWays) {
    Track track = untaggedTrack();
    track.path = "/music/\xFF.mp3";
    EXPECT_THROW((void)toJSON(track), JSONCodingError);
    json value = untaggedTrackJSON();
    // The JSON library stores these bytes without checking them until it dumps the value, so the
    // decoder has to check text itself.
    value["path"] = std::string("/music/\xFF.mp3");
    EXPECT_EQ(decodeFailure<Track>(value), "Text is not valid UTF-8 for key \"path\".");
    // When the same byte arrives inside JSON text, the parser already refuses it, before any
    // record is decoded.
    EXPECT_THROW(parseJSONText("{\"path\":\"\xFF\"}"), JSONCodingError);
}

TEST(RecordsJSON, EncodingFailuresNameTheirPlace) {
    // This track goes second in the list, behind a valid one, so the index in the message has to
    // be [1] and cannot be right by default.
    Track bad = untaggedTrack();
    bad.durationSeconds = std::numeric_limits<double>::quiet_NaN();
    try {
        (void)toJSON(std::vector<Track>{untaggedTrack(), bad});
        ADD_FAILURE() << "encoded a NaN inside a list";
    } catch (const JSONCodingError& error) {
        EXPECT_STREQ(error.what(), "Cannot encode a non-finite number for key \"durationSeconds\" in [1].");
    }
    ScanResult scan{"/music", {untaggedTrack(), untaggedTrack()}, 0, {}};
    // 0xC3 opens a two-byte sequence whose second byte never comes. Because the list now belongs
    // to a record, the place reads tracks[1] instead of the bare [1] above.
    scan.tracks[1].fileName = "\xC3";
    try {
        (void)encodeRecordText(scan);
        ADD_FAILURE() << "encoded text that is not UTF-8";
    } catch (const JSONCodingError& error) {
        EXPECT_STREQ(error.what(), "Cannot encode text that is not valid UTF-8 for key \"fileName\" in tracks[1].");
    }
}

TEST(RecordsJSON, DriveWithoutOptionalsHasSixMembersAndReadsBack) {
    // The last two members are optional and unset, so six of the eight are written. Setting
    // volumeId further down adds the seventh.
    Drive drive{"STICK", "/media/stick", "exfat", 64000000000ULL, 12345ULL, true, std::nullopt, std::nullopt};
    const json value = toJSON(drive);
    EXPECT_EQ(value.size(), 6u);
    const Drive back = decodeRecordText<Drive>(dumpJSON(value));
    EXPECT_EQ(back.name, drive.name);
    EXPECT_EQ(back.mountPoint, drive.mountPoint);
    EXPECT_EQ(back.fileSystem, drive.fileSystem);
    EXPECT_EQ(back.totalBytes, drive.totalBytes);
    EXPECT_EQ(back.availableBytes, drive.availableBytes);
    EXPECT_EQ(back.removable, drive.removable);
    EXPECT_FALSE(back.volumeId.has_value());
    EXPECT_FALSE(back.volumeSerial.has_value());

    drive.volumeId = "macos:volume:0a1b2c3d-4e5f-6789-abcd-ef0123456789";
    EXPECT_EQ(toJSON(drive).size(), 7u);
    EXPECT_EQ(decodeRecord<Drive>(toJSON(drive)).volumeId, drive.volumeId);

    json flagAsNumber = toJSON(drive);
    // A flag must be a JSON boolean; the number 1 is not converted to true.
    flagAsNumber["removable"] = 1;
    EXPECT_EQ(decodeFailure<Drive>(flagAsNumber), "Expected true or false for key \"removable\".");
}

TEST(RecordsJSON, EmptyArgumentsAcceptAnyValue) {
    EXPECT_EQ(toJSON(EmptyArguments{}), json::object());
    // Null, scalars and arrays are all accepted here, while PathArguments in the next test insists
    // on an object.
    for (const json& value : {json(nullptr), json(3), json("x"), json::array(), json::object({{"a", 1}})}) {
        EXPECT_EQ(decodeFailure<EmptyArguments>(value), "") << value.dump();
    }
}

TEST(RecordsJSON, NonObjectsAndBadListsFail) {
    EXPECT_EQ(decodeFailure<PathArguments>(json::array()), "Expected a JSON object.");
    EXPECT_EQ(decodeFailure<PathArguments>(json("x")), "Expected a JSON object.");
    EXPECT_EQ(decodeFailure<std::vector<Track>>(json::object()), "Expected a JSON array.");

    SortArguments sort{{untaggedTrack(), untaggedTrack()}, "title"};
    json value = toJSON(sort);
    // The first track stays intact, so the message has to carry the index of the damaged one.
    value["tracks"][1].erase("path");
    EXPECT_EQ(decodeFailure<SortArguments>(value), "Missing key \"path\" in tracks[1].");
    // Replaces the damaged list as a whole. Now the member itself has the wrong type, so the
    // message names its key and no index.
    value["tracks"] = "not a list";
    EXPECT_EQ(decodeFailure<SortArguments>(value), "Expected an array for key \"tracks\".");

    // A list at the top level has no key, which leaves the bare index as the place.
    json list = json::array({untaggedTrackJSON(), 5});
    EXPECT_EQ(decodeFailure<std::vector<Track>>(list), "Expected a JSON object in [1].");

    ScanResult scan{"/music", {}, 0, {"a", "b"}};
    json scanValue = toJSON(scan);
    // An element of a text list has no key of its own, so the message gives only the list's name
    // and the index.
    scanValue["warnings"][1] = 7;
    EXPECT_EQ(decodeFailure<ScanResult>(scanValue), "Expected text in warnings[1].");
}

TEST(RecordsJSON, InvalidTextFailsParsing) {
    // These fail for an empty text, an unclosed object, content after the value, single quotes, a
    // trailing comma and a bare nan. Whitespace around a single value is fine, as the check after
    // the loop shows.
    for (const char* text : {"", "{", "{\"a\":1} x", "{'a':1}", "[1,]", "nan"}) {
        EXPECT_THROW(parseJSONText(text), JSONCodingError) << text;
    }
    EXPECT_EQ(parseJSONText(" {\"a\": 1}\n"), json::object({{"a", 1}}));
}

// Success gives the word "accepted" instead of an empty string, so the table below states both
// outcomes in one column and an empty message could not pass for success.
std::string parseFailure(std::string_view text) {
    try {
        parseJSONText(text);
    } catch (const JSONCodingError& error) {
        return error.what();
    }
    return "accepted";
}

// For example, nested(2, "[", "]") gives [[1]]. The 1 in the middle gives the innermost object
// opener its value, so the text is valid JSON at any depth and only the depth limit can refuse it.
std::string nested(std::size_t depth, const std::string& open, const std::string& close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += "1";
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
}

// An array of `count` zeros.
std::string flatArray(std::size_t count) {
    std::string text = "[";
    // The comma goes in front of each zero but the first, so a count of 3 gives [0,0,0] with no
    // trailing comma, which the parser would refuse.
    for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "0" : ",0";
    return text + "]";
}

TEST(RecordsJSON, ParsingIsBoundedAndStrict) {
    // Pins: duplicate keys were accepted (the last one won), nesting was unbounded and
    // the failure text quoted raw input bytes, so it could be invalid UTF-8.
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    // The deepest nesting that is still accepted. Together with the cases of 33 levels it fixes
    // the limit from both sides.
    const std::string deepest = nested(32, "[", "]");
    // Keys are compared after escapes are resolved, and only within one object. Byte positions
    // count from 1: in the bad literal seven bytes come before 0xFF, so the message says 8. The
    // array counts as a value itself, so 1,999,999 zeros reach the limit of 2,000,000 exactly. The
    // million brackets are never closed, yet the depth is reported, because parsing stops at level
    // 33 and does not get to the end.
    const Case cases[] = {
        {"duplicate key", R"({"path":"a","path":"b"})", R"(Duplicate key "path".)"},
        {"duplicate key in a nested object", R"({"a":[{"x":1,"y":2,"x":1}]})", R"(Duplicate key "x".)"},
        {"duplicate key written with an escape", R"({"id":1,"\u0069d":2})", R"(Duplicate key "id".)"},
        {"same key in two objects", R"({"a":{"k":1},"b":{"k":1}})", "accepted"},
        {"32 levels of arrays", deepest, "accepted"},
        {"33 levels of arrays", nested(33, "[", "]"), "Invalid JSON text: nested deeper than 32 levels."},
        {"33 levels of objects", nested(33, "{\"a\":", "}"), "Invalid JSON text: nested deeper than 32 levels."},
        {"a million opening brackets", std::string(1'000'000, '['),
         "Invalid JSON text: nested deeper than 32 levels."},
        // Pins: a flat array of 32 million zeros took a gigabyte and twenty seconds.
        {"an array and 1,999,999 values in it", flatArray(1'999'999), "accepted"},
        {"one value more", flatArray(2'000'000), "Invalid JSON text: more than 2000000 values."},
        {"raw bytes in a bad literal", "{\"a\":tr\xFF\xFE}", "Invalid JSON text at byte 8."},
        {"raw bytes in a string", "[\"\xC3\x28\"]", "Invalid JSON text at byte 4."},
        {"trailing bytes", "{} \xFF", "Invalid JSON text at byte 4."},
    };
    for (const Case& c : cases) {
        const std::string failure = parseFailure(c.text);
        EXPECT_EQ(failure, c.expected) << c.what;
        EXPECT_TRUE(isValidUTF8(failure)) << c.what;
    }
}

TEST(RecordsJSON, DuplicateKeysFailEveryDecoder) {
    // The repeated name stands at the far end of the object, so a key must be checked against all
    // earlier ones, not just its neighbour. The check applies on the way to a record as well as in
    // parseJSONText alone.
    EXPECT_THROW(decodeRecordText<Drive>(R"({"name":"a","mountPoint":"/m","fileSystem":"vfat",)"
                                         R"("totalBytes":1,"availableBytes":1,"removable":true,"name":"b"})"),
                 JSONCodingError);
    EXPECT_THROW(decodeRecordText<PathArguments>(R"({"path":"/a","path":"/b"})"), JSONCodingError);
}

// Every record survives encode + decode; equality is checked through the text.
TEST(RecordsJSON, EveryRecordRoundTrips) {
    // Encodes, decodes and encodes again, then compares the two texts, so a record type needs no
    // operator== to be tested. decltype(record) is a const reference here; decay_t strips it to
    // the plain type that the decoder and the vector need. The list of two copies covers the array
    // form of the same record.
    const auto same = [](const auto& record) {
        using Record = std::decay_t<decltype(record)>;
        const std::string text = encodeRecordText(record);
        EXPECT_EQ(encodeRecordText(decodeRecordText<Record>(text)), text);
        const std::vector<Record> list{record, record};
        EXPECT_EQ(encodeRecordText(decodeRecordText<std::vector<Record>>(encodeRecordText(list))),
                  encodeRecordText(list));
    };
    // One tagged and one untagged track put present and absent optionals into the same list.
    same(ScanResult{"/music", {taggedTrack(), untaggedTrack()}, 3, {"w1", "w2"}});
    same(Drive{"n", "/m", "vfat", 1, 2, true, "macos:volume:x", "serial"});
    same(FileProgress{"copying", 1, 2, std::numeric_limits<std::uint64_t>::max(), "f.mp3"});
    same(PrepareResult{"/out", 4, 99, true, "/out/USB-Melodrift-manifest.json", {}});
    same(OutputName{"id", "/src/a.mp3", "000001_QLX_a.mp3"});
    // This status and the next cover the optional path once unset and once set.
    same(MaintenanceStatus{"none", false, std::nullopt});
    same(MaintenanceStatus{"complete", true, "/v/.usb-melodrift-maintenance/p"});
    same(MaintenanceEntry{"a.mp3", "000001_QLX_a.mp3"});
    same(MaintenancePlan{"token", "/v/m", 1, {{"a.mp3", "b.mp3"}, {"c.mp3", "c.mp3"}}});
    same(MaintenanceResult{"/v/m", 1, true, "/v/r"});
    same(CopyArguments{"/src", "/v", "", {"/src/a.mp3"}, true});
    same(DiagnosticArguments{"/v", "tones"});
    same(SortArguments{{taggedTrack()}, "track"});
    // The negative position must survive the round trip: the codec checks only that it is an
    // integer, and moveTrack is what refuses such a position.
    same(MoveArguments{{taggedTrack()}, "abc", -4});
    same(OutputArguments{{taggedTrack()}, false});
    same(MaintenanceArguments{"/v/m", {"/v/m/a.mp3", "/v/m/b.mp3"}});
    same(ApplyArguments{"token"});
    same(SourceArguments{"/v/m"});
    same(PathArguments{"/v"});

    // The unset path is dropped from the object, leaving two of the three members.
    EXPECT_EQ(toJSON(MaintenanceStatus{"none", false, std::nullopt}).size(), 2u);
}

} // namespace
} // namespace usbmelodrift
