/*
 * Pins the text form of the maintenance record and of the journal's event lines, how tolerant
 * their readers are, and which records validate() refuses. The helpers build entries whose target,
 * temporary and undo names follow from folder, name and index, so a record is valid until a test
 * changes it. The byte tests compare the encoders' output with literal JSON, the decoding tests
 * feed altered text back in, and the validation table applies one change at a time to a record of
 * three files. Decoding and validation are separate steps: the first fails with JSONCodingError,
 * the second with CoreFailure.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/files/maintenance_record.hpp"
#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/ordering.hpp"
#include "engine/foundation/records_json.hpp"
#include "tests/engine/files/journal_fixture.hpp"

namespace usbmelodrift {
namespace {

using testing::kToken;
using testing::kVolumeID;

// Has the form validate() demands, 64 lower-case hex digits; the table further down shows a
// shorter one and one with an upper-case digit being refused.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

Fingerprint fingerprint(std::int32_t device, std::uint64_t inode, std::int64_t size) {
    return Fingerprint{FileIdentity{device, inode}, size, kDigest};
}

// Derives the three other names of an entry the way validate() expects them, so a test can swap in
// a new source name without breaking the rules for the rest.
MaintenanceRecord::Entry entryFor(const std::string& parent, const std::string& name, std::int64_t index,
                                  std::uint64_t inode) {
    // For a file in the root the prefix is empty; a lone "/" would turn each path into an absolute
    // one, which is refused as unsafe.
    const std::string prefix = parent.empty() ? "" : parent + "/";
    // The index counts from 0 but the number in the target name from 1: index 0 with "01 Song.mp3"
    // gives "000001_QLX_01 Song.mp3", while its temporary and undo names end in "-0.tmp" and
    // "-0.undo".
    return MaintenanceRecord::Entry{prefix + name, prefix + outputFileName(name, index + 1),
                                    prefix + maintenanceTemporaryName(kToken, index),
                                    prefix + maintenanceUndoName(kToken, index),
                                    fingerprint(5, inode, 734)};
}

MaintenanceRecord goldenRecord() {
    MaintenanceRecord record;
    record.token = kToken;
    record.rootIdentity = FileIdentity{5, 2};
    record.volumeID = kVolumeID;
    record.entries.push_back(entryFor("Album", "01 Song.mp3", 0, 812));
    return record;
}

// ---- exact bytes --------------------------------------------------------------

TEST(MaintenanceRecordBytes, RecordJsonIsCompactSortedWithEscapedSlashes) {
    // Keys are sorted at every level, there is no whitespace, and each slash is written as "\/".
    // The raw strings hold the backslashes exactly as they appear in the output.
    const std::string golden =
        R"({"entries":[{"fingerprint":{"identity":{"device":5,"inode":812},)"
        R"("sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","size":734},)"
        R"("from":"Album\/01 Song.mp3",)"
        R"("temporary":"Album\/.usb-melodrift-3F2504E0-4F89-41D3-9A0C-0305E82C3301-0.tmp",)"
        R"("to":"Album\/000001_QLX_01 Song.mp3",)"
        R"("undo":"Album\/.usb-melodrift-3F2504E0-4F89-41D3-9A0C-0305E82C3301-0.undo"}],)"
        R"("format":1,"rootIdentity":{"device":5,"inode":2},)"
        R"("token":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","volatileIDs":false,)"
        R"("volumeID":"macos:volume:6f1c2a3b-0d4e-4f50-8a91-b2c3d4e5f607"})";
    EXPECT_EQ(encodeMaintenanceRecord(goldenRecord()), golden);
}

TEST(MaintenanceRecordBytes, AbsentVolumeIdIsLeftOutAndNegativeDeviceIsPlain) {
    MaintenanceRecord record = goldenRecord();
    // An absent volume identity drops the whole key; it is not written as null, though the reader
    // accepts null as well.
    record.volumeID.reset();
    record.volatileIDs = true;
    // The largest 64-bit unsigned value must come out digit for digit; a detour through a double
    // would round it, and one through a signed type would make it negative.
    record.rootIdentity = FileIdentity{-7, 18446744073709551615ULL};
    const std::string bytes = encodeMaintenanceRecord(record);
    EXPECT_TRUE(bytes.ends_with(
        R"("rootIdentity":{"device":-7,"inode":18446744073709551615},)"
        R"("token":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","volatileIDs":true})"));
    EXPECT_EQ(bytes.find("volumeID"), std::string::npos);
    EXPECT_EQ(bytes.find('\n'), std::string::npos);
}

TEST(MaintenanceRecordBytes, EventLinesOfEveryKind) {
    // Also the digest of "abc" that HeaderAndDigestText expects; here it only has to be copied
    // into the line unchanged.
    const std::string previous = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    const std::string temporary = "Album/.usb-melodrift-3F2504E0-4F89-41D3-9A0C-0305E82C3301-0.tmp";
    struct Case {
        JournalEvent event;
        std::string value;
    };
    // Fields an event does not have are left out: "done" and "resolved" carry no "from", and the
    // three named events consist of "event" alone. Those present are sorted by key, so
    // "fingerprint" stands before "from" and "index" before "to".
    const std::vector<Case> cases = {
        {JournalEvent::intent(0, "Album/01 Song.mp3", temporary, fingerprint(5, 812, 734)),
         R"({"event":"intent","fingerprint":{"identity":{"device":5,"inode":812},)"
         R"("sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","size":734},)"
         R"("from":"Album\/01 Song.mp3","index":0,)"
         R"("to":"Album\/.usb-melodrift-3F2504E0-4F89-41D3-9A0C-0305E82C3301-0.tmp"})"},
        {JournalEvent::done(12, temporary, fingerprint(5, 900, 734)),
         R"({"event":"done","fingerprint":{"identity":{"device":5,"inode":900},)"
         R"("sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","size":734},)"
         R"("index":12,"to":"Album\/.usb-melodrift-3F2504E0-4F89-41D3-9A0C-0305E82C3301-0.tmp"})"},
        {JournalEvent::resolved(3, "a.mp3", fingerprint(1, 2, 0)),
         R"({"event":"resolved","fingerprint":{"identity":{"device":1,"inode":2},)"
         R"("sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","size":0},)"
         R"("index":3,"to":"a.mp3"})"},
        {JournalEvent::named("restoring"), R"({"event":"restoring"})"},
        {JournalEvent::named("complete"), R"({"event":"complete"})"},
        {JournalEvent::named("restored"), R"({"event":"restored"})"},
    };
    for (const auto& c : cases) {
        // The event is nested under "value", after "previous". The expected text ends at the
        // closing brace, so the encoder adds no newline of its own.
        EXPECT_EQ(encodeJournalLine(JournalLine{previous, c.event}),
                  R"({"previous":")" + previous + R"(","value":)" + c.value + "}")
            << c.event.event;
    }
}

TEST(MaintenanceRecordBytes, TextsKeepUtf8RawAndEscapeQuotesBackslashesAndControls) {
    // The dot after \x01 matters: a hex escape in C++ takes in every hex digit that follows it,
    // and the dot is what ends it.
    const JournalEvent event =
        JournalEvent::resolved(0, "Ålbum/\"Ü\"\\\t\x01.mp3", fingerprint(5, 1, 1));
    const std::string line = encodeJournalLine(JournalLine{"p", event});
    EXPECT_NE(line.find(R"("to":"Ålbum\/\"Ü\"\\\t\u0001.mp3")"), std::string::npos) << line;
}

TEST(MaintenanceRecordBytes, HeaderAndDigestText) {
    // The 41 bytes include the newline checked below.
    EXPECT_EQ(maintenanceHeader.size(), 41u);
    EXPECT_EQ(maintenanceHeader.back(), '\n');
    // A default-made string_view has a null data pointer and size 0, so this also covers hashing
    // no bytes at all. Both expected digests are the well-known SHA-256 results for these inputs.
    EXPECT_EQ(sha256Hex(std::string_view()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex(std::string_view("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// ---- reading ------------------------------------------------------------------

TEST(MaintenanceRecordDecoding, RoundTripsTheExactBytes) {
    const std::string bytes = encodeMaintenanceRecord(goldenRecord());
    // Encodes again and compares bytes instead of fields, so a member lost or altered on the way
    // through the decoder shows up as different text.
    EXPECT_EQ(encodeMaintenanceRecord(decodeMaintenanceRecord(bytes)), bytes);
    const JournalLine line{kDigest, JournalEvent::intent(4, "a/b.mp3", "a/c", fingerprint(-3, 9, 10))};
    const std::string lineBytes = encodeJournalLine(line);
    EXPECT_EQ(encodeJournalLine(decodeJournalLine(lineBytes)), lineBytes);
}

TEST(MaintenanceRecordDecoding, AcceptsAnyOrderWhitespaceUnknownKeysAndNullOptionals) {
    // The reader is looser than the writer: unsorted keys, spaces, line breaks and unknown members
    // are all accepted, and null counts as absent for the optional fields.
    const std::string text = R"( { "value" : { "to" : null, "extra" : [1], "event" : "done",
        "index": null, "fingerprint": null, "from": null }, "other": true,
        "previous" : "x" } )";
    const JournalLine line = decodeJournalLine(text);
    EXPECT_EQ(line.previous, "x");
    EXPECT_EQ(line.value.event, "done");
    EXPECT_FALSE(line.value.index || line.value.from || line.value.to || line.value.fingerprint);

    std::string record = encodeMaintenanceRecord(goldenRecord());
    // Starts at the opening quote of the value and covers the identity plus its two quotes, hence
    // the + 2, so that a bare null takes the place of the whole string.
    record.replace(record.find(R"("macos:volume:)"), std::string(kVolumeID).size() + 2, "null");
    EXPECT_FALSE(decodeMaintenanceRecord(record).volumeID.has_value());
}

TEST(MaintenanceRecordDecoding, RefusesMissingMembersAndWrongTypesWithTheDecoderFailure) {
    const std::string valid = encodeMaintenanceRecord(goldenRecord());
    // A piece of the valid text and what takes its place; only the first occurrence is replaced.
    struct Case {
        std::string from, to;
    };
    // Numbers are strict: 1.0 is not taken for the integer 1, nor 0 for false. 2147483648 is one
    // more than a signed 32-bit device can hold, and an inode cannot be negative. A renamed key is
    // a missing member, since the unknown name itself would be ignored. The pattern ending in
    // "inode":2 hits rootIdentity, because the file's own inode begins with 8.
    const std::vector<Case> cases = {
        {R"("format":1)", R"("format":"1")"},
        {R"("format":1)", R"("format":1.0)"},
        {R"("volatileIDs":false)", R"("volatileIDs":0)"},
        {R"("device":5,"inode":2)", R"("device":2147483648,"inode":2)"},
        {R"("device":5,"inode":2)", R"("device":5,"inode":-2)"},
        {R"("sha256")", R"("sha257")"},
        {R"("token")", R"("tokens")"},
        {R"("undo")", R"("undone")"},
        {R"("entries":[)", R"("entries":{"x":[)"},
    };
    for (const auto& c : cases) {
        std::string text = valid;
        const auto at = text.find(c.from);
        // Stops the test if the encoder no longer writes the piece; otherwise replace() would
        // throw for a position outside the text.
        ASSERT_NE(at, std::string::npos) << c.from;
        text.replace(at, c.from.size(), c.to);
        EXPECT_THROW(decodeMaintenanceRecord(text), JSONCodingError) << c.to;
    }
    EXPECT_THROW(decodeJournalLine(""), JSONCodingError);
    // The event's name is required, as are "previous" and "value". The other fields of an event
    // may be missing, but one that is present must have the right type.
    EXPECT_THROW(decodeJournalLine(R"({"previous":"x"})"), JSONCodingError);
    EXPECT_THROW(decodeJournalLine(R"({"previous":"x","value":{"index":1}})"), JSONCodingError);
    EXPECT_THROW(decodeJournalLine(R"({"previous":"x","value":{"event":"done","index":"1"}})"),
                 JSONCodingError);
}

// ---- validation ---------------------------------------------------------------

MaintenanceRecord threeFiles() {
    // The valid starting point of the table: one folder, one device, three different inodes, an
    // extension in upper case and a source that already has the form of a target name.
    MaintenanceRecord record;
    record.token = kToken;
    record.rootIdentity = FileIdentity{5, 2};
    record.entries = {entryFor("Album", "a.mp3", 0, 10), entryFor("Album", "b.FLAC", 1, 11),
                      entryFor("Album", "000003_QLX_c.mp3", 2, 12)};
    return record;
}

// Gives "" for a valid record, else the message. An exception of another type passes through and
// fails the test.
std::string validationFailure(const MaintenanceRecord& record) {
    try {
        record.validate();
        return "";
    } catch (const CoreFailure& failure) {
        return failure.message;
    }
}

TEST(MaintenanceRecordValidation, TableOfRules) {
    const std::string invalid = "maintenance:invalidRecord";
    // Paths that are malformed in themselves, by an empty component, a leading slash or "..", have
    // their own message; the other refusals in the table share the general one.
    const std::string unsafe = "Unsafe path.";
    struct Case {
        const char* name;
        std::function<void(MaintenanceRecord&)> change;
        std::string expected;
    };
    // Rows about a source name rebuild the whole entry with entryFor(), so its derived names still
    // fit and the source name is what gets refused. Rows about a derived name or a fingerprint
    // change that one member instead.
    const std::vector<Case> cases = {
        {"valid as made", [](MaintenanceRecord&) {}, ""},
        {"format 2", [](MaintenanceRecord& r) { r.format = 2; }, invalid},
        {"token too short", [](MaintenanceRecord& r) { r.token.pop_back(); }, invalid},
        {"token with a bad digit", [](MaintenanceRecord& r) { r.token[0] = 'G'; }, invalid},
        {"token without hyphens", [](MaintenanceRecord& r) { r.token[8] = '0'; }, invalid},
        {"no entries", [](MaintenanceRecord& r) { r.entries.clear(); }, invalid},
        {"empty component", [](MaintenanceRecord& r) { r.entries[1].from = "Album//b.FLAC"; }, unsafe},
        {"absolute path", [](MaintenanceRecord& r) { r.entries[0].undo = "/Album/x"; }, unsafe},
        {"dot-dot", [](MaintenanceRecord& r) { r.entries[0].to = "Album/../x.mp3"; }, unsafe},
        {"temporary in another folder",
         [](MaintenanceRecord& r) { r.entries[0].temporary = "Other/" + maintenanceTemporaryName(kToken, 0); },
         invalid},
        {"deeper undo", [](MaintenanceRecord& r) { r.entries[0].undo = "Album/x/" + maintenanceUndoName(kToken, 0); },
         invalid},
        {"apple double name", [](MaintenanceRecord& r) { r.entries[0] = entryFor("Album", "._a.mp3", 0, 10); },
         invalid},
        {"marker folder in upper case",
         [](MaintenanceRecord& r) { r.entries[0] = entryFor(".USB-MELODRIFT", "a.mp3", 0, 10); }, invalid},
        {"maintenance folder name",
         [](MaintenanceRecord& r) { r.entries[0] = entryFor(".usb-melodrift-maintenance", "a.mp3", 0, 10); },
         invalid},
        {"marker text inside a file name is fine",
         [](MaintenanceRecord& r) { r.entries[0] = entryFor("Album", ".usb-melodrift-maintenance.mp3", 0, 10); },
         ""},
        {"not audio", [](MaintenanceRecord& r) { r.entries[0] = entryFor("Album", "a.txt", 0, 10); }, invalid},
        {"no extension", [](MaintenanceRecord& r) { r.entries[0] = entryFor("Album", "mp3", 0, 10); }, invalid},
        {"to with the wrong position",
         [](MaintenanceRecord& r) { r.entries[0].to = "Album/" + outputFileName("a.mp3", 2); }, invalid},
        {"temporary numbered by position, not index",
         [](MaintenanceRecord& r) { r.entries[2].temporary = "Album/" + maintenanceTemporaryName(kToken, 3); },
         invalid},
        {"undo of another token",
         [](MaintenanceRecord& r) {
             // Differs from the record's token in its last digit only, so the name is well formed
             // and is refused for belonging to another renaming.
             r.entries[1].undo = "Album/" + maintenanceUndoName("3F2504E0-4F89-41D3-9A0C-0305E82C3302", 1);
         },
         invalid},
        {"negative size", [](MaintenanceRecord& r) { r.entries[1].fingerprint.size = -1; }, invalid},
        {"empty file", [](MaintenanceRecord& r) { r.entries[1].fingerprint.size = 0; }, ""},
        {"upper-case digest", [](MaintenanceRecord& r) { r.entries[1].fingerprint.sha256[63] = 'F'; }, invalid},
        {"short digest", [](MaintenanceRecord& r) { r.entries[1].fingerprint.sha256.pop_back(); }, invalid},
        {"file on another device", [](MaintenanceRecord& r) { r.entries[2].fingerprint.identity.device = 6; },
         invalid},
        {"sources equal ignoring case",
         [](MaintenanceRecord& r) { r.entries[1] = entryFor("Album", "A.mp3", 1, 11); }, invalid},
        {"sources canonically equal",
         [](MaintenanceRecord& r) {
             // The letter é once as a single code point and once as e with a combining accent:
             // different bytes, yet canonically equal, so the two sources count as one name.
             r.entries[0] = entryFor("Album", "\xC3\xA9.mp3", 0, 10);
             r.entries[1] = entryFor("Album", "e\xCC\x81.mp3", 1, 11);
         },
         invalid},
        {"one file twice", [](MaintenanceRecord& r) { r.entries[2].fingerprint.identity.inode = 10; }, invalid},
        {"source equal to a temporary name",
         [](MaintenanceRecord& r) {
             r.entries[0] = entryFor("Album", maintenanceTemporaryName(kToken, 1) + ".mp3", 0, 10);
             r.entries[1].temporary = "Album/" + maintenanceTemporaryName(kToken, 1) + ".MP3";
         },
         invalid},
        {"a source may be another file's target",
         [](MaintenanceRecord& r) {
             // Entry 0 becomes "000001_QLX_y.mp3", the very name entry 1 still has as its source.
             // That is allowed: a name is not a collision if the plan moves its present holder
             // away.
             r.entries[0] = entryFor("Album", "y.mp3", 0, 10);
             r.entries[1] = entryFor("Album", "000001_QLX_y.mp3", 1, 11);
         },
         ""},
        {"files in the root itself",
         [](MaintenanceRecord& r) {
             r.entries = {entryFor("", "a.mp3", 0, 10), entryFor("", "b.mp3", 1, 11)};
         },
         ""},
    };
    for (const auto& c : cases) {
        // Made anew for every row, so the changes never add up.
        MaintenanceRecord record = threeFiles();
        c.change(record);
        EXPECT_EQ(validationFailure(record), c.expected) << c.name;
    }
}

// Pins the limit from both sides: 10,000 entries are valid and 10,001 are not.
TEST(MaintenanceRecordValidation, TenThousandEntriesPassOneMoreFails) {
    MaintenanceRecord record = threeFiles();
    record.entries.clear();
    for (std::int64_t i = 0; i < 10'000; ++i) {
        // Names and inodes (100 to 10,099) are all different, so no rule about duplicates can
        // interfere.
        record.entries.push_back(entryFor("A", "t" + std::to_string(i) + ".mp3", i, 100 + i));
    }
    EXPECT_EQ(validationFailure(record), "");
    // The extra entry is valid in itself, with a new name, the next index and the unused inode 1;
    // the count alone is the reason for the refusal.
    record.entries.push_back(entryFor("A", "u.mp3", 10'000, 1));
    EXPECT_EQ(validationFailure(record), "maintenance:invalidRecord");
}

} // namespace
} // namespace usbmelodrift
