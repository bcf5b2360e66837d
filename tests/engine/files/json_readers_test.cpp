// Every JSON reader of the engine takes exactly one value: the door's arguments, a
// plan's "record.json" and the journal's event lines all refuse any byte after the
// value other than JSON whitespace.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/files/maintenance_record.hpp"
#include "engine/foundation/records_json.hpp"
#include "engine/native/native_engine.hpp"
#include "tests/engine/files/journal_fixture.hpp"
#include "tests/support/json_tails.hpp"
#include "tests/support/test_volume_policy.hpp"

namespace usbmelodrift {
namespace {

using namespace std::string_literals;

// "" when `read` accepts, else its failure text (a coding failure or a CoreFailure).
std::string failureOf(const std::function<void()>& read) {
    try {
        read();
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return "";
}

MaintenanceRecord oneFileRecord() {
    MaintenanceRecord record;
    record.token = testing::kToken;
    record.rootIdentity = FileIdentity{5, 2};
    record.entries.push_back(MaintenanceRecord::Entry{
        "a.mp3", "000001_QLX_a.mp3", maintenanceTemporaryName(testing::kToken, 0),
        maintenanceUndoName(testing::kToken, 0),
        Fingerprint{FileIdentity{5, 9}, 3, std::string(64, 'a')}});
    return record;
}

// Fault pinned: a NUL byte after a complete value was taken as the end of the text, so
// "1" followed by NUL and anything at all read as 1.
TEST(JSONReaders, NothingButWhitespaceFollowsTheValue) {
    NativeEngine door(std::make_shared<testsupport::TestVolumePolicy>("/nonexistent"), std::nullopt);
    const struct {
        const char* reader;
        std::string value;
        std::function<void(const std::string&)> read;
    } readers[] = {
        {"the one parser", "1", [](const std::string& text) { parseJSONText(text); }},
        {"the door's arguments", R"({"tracks":[],"rule":"filename"})",
         [&door](const std::string& text) { door.executeJSON("sort", "request", text); }},
        {"a plan's record", encodeMaintenanceRecord(oneFileRecord()),
         [](const std::string& text) { decodeMaintenanceRecord(text); }},
        {"an event line", encodeJournalLine(JournalLine{std::string(64, '0'), JournalEvent::named("complete")}),
         [](const std::string& text) { decodeJournalLine(text); }},
    };
    for (const auto& reader : readers) {
        for (const auto& tail : testing::jsonTails()) {
            SCOPED_TRACE(std::string(reader.reader) + " followed by " + tail.what);
            const std::string failure = failureOf([&] { reader.read(reader.value + tail.bytes); });
            if (tail.accepted) {
                EXPECT_EQ(failure, "");
            } else {
                EXPECT_TRUE(failure.starts_with("Invalid JSON text at byte ")) << failure;
            }
        }
    }
}

TEST(JSONReaders, ANulByteIsRefusedWhereverItStands) {
    const struct {
        std::string text;
        std::string failure;
    } cases[] = {
        {"1\0"s, "Invalid JSON text at byte 2."},
        {"\0" "1"s, "Invalid JSON text at byte 1."},
        {"[\"a\0b\"]"s, "Invalid JSON text at byte 4."},
        {"{\"a\":1}\0"s, "Invalid JSON text at byte 8."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf([&] { parseJSONText(c.text); }), c.failure);
    }
}

} // namespace
} // namespace usbmelodrift
