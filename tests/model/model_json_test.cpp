// JSON coding of the history records: the engine's strict reader rules, dates as
// seconds since 2001, and byte counts beyond 2^53 kept exactly.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/model/model_json.hpp"

namespace usbmelodrift {
namespace {

using nlohmann::json;

// Used both as the device's id and as its drive's volumeId.
const char* const volume = "macos:volume:1b4e28ba-2fa1-11d2-883f-0016d3cca427";

// Returns a fresh valid record on each call, so a test can damage its copy without affecting
// another row.
json deviceJSON() {
    // Brace lists of pairs that start with a string become JSON objects; the one-element player
    // list is spelled json::array so that it stays a list.
    return {{"id", volume},
            {"drive",
             {{"name", "STICK"}, {"mountPoint", "/media/u/STICK"}, {"fileSystem", "exfat"},
              {"totalBytes", 18446744073709551615ull}, {"availableBytes", 9007199254740993ull},
              {"removable", true}, {"volumeId", volume}}},
            {"lastSeen", 787449600.125},
            {"players",
             json::array({{{"id", "p1"}, {"name", "Car"}, {"sequence", "4321"}, {"rule", "track"},
                           {"savedAt", -12.5}}})}};
}

TEST(ModelJSONTest, DevicesRoundTripWithExactByteCountsAndDates) {
    const SavedDevice device = decodeRecord<SavedDevice>(deviceJSON());
    // 2^64 - 1, the largest unsigned 64-bit value, which a signed 64-bit integer cannot hold.
    EXPECT_EQ(device.drive.totalBytes, 18446744073709551615ull);
    // Read through a double, this would come back as 9007199254740992.
    EXPECT_EQ(device.drive.availableBytes, 9007199254740993ull); // 2^53 + 1
    // The fraction .125 is 1/8, exact in binary, so the dates can be compared for equality without
    // a tolerance.
    EXPECT_EQ(device.lastSeen, *dateFromReferenceSeconds(787449600.125));
    // An assertion, because players[0] is read next and must exist.
    ASSERT_EQ(device.players.size(), 1);
    // A negative count is a moment before the start of 2001, here 12.5 seconds before it.
    EXPECT_EQ(device.players[0].savedAt, *dateFromReferenceSeconds(-12.5));

    const QByteArray text = encodeHistoryDocument(HistoryDocument{1, {device}});
    const json written = json::parse(text.toStdString());
    // Compares parsed values, so key order and spacing in the written text are not pinned.
    EXPECT_EQ(written, (json{{"version", 1}, {"devices", json::array({deviceJSON()})}}));
    EXPECT_EQ(decodeHistoryDocument(text).devices, QList<SavedDevice>{device});
}

TEST(ModelJSONTest, StrictReaderRejectsMissingOrMistypedValues) {
    // Each row makes one change to a valid record, so a rejection can only come from that change.
    const std::pair<const char*, std::function<void(json&)>> rows[] = {
        {"no players", [](json& d) { d.erase("players"); }},
        {"players null", [](json& d) { d["players"] = nullptr; }},
        {"no lastSeen", [](json& d) { d.erase("lastSeen"); }},
        {"lastSeen as text", [](json& d) { d["lastSeen"] = "1.5"; }},
        {"lastSeen as flag", [](json& d) { d["lastSeen"] = true; }},
        {"id as number", [](json& d) { d["id"] = 7; }},
        {"drive missing removable", [](json& d) { d["drive"].erase("removable"); }},
        {"byte count with a fraction", [](json& d) { d["drive"]["totalBytes"] = 1.5; }},
        {"player without rule", [](json& d) { d["players"][0].erase("rule"); }},
        {"player as a list", [](json& d) { d["players"][0] = json::array(); }},
    };
    for (const auto& [name, change] : rows) {
        SCOPED_TRACE(name);
        json document = deviceJSON();
        change(document);
        // The type matters: an exception of the JSON library's own escaping the decoder would fail
        // the row.
        EXPECT_THROW(decodeRecord<SavedDevice>(document), JSONCodingError);
    }
    // Unknown keys are accepted, both in the device and inside a player.
    json extra = deviceJSON();
    extra["note"] = "kept out";
    extra["players"][0]["colour"] = "blue";
    EXPECT_NO_THROW(decodeRecord<SavedDevice>(extra));
}

TEST(ModelJSONTest, DocumentNeedsAnIntegerVersionAndADeviceList) {
    // The last two rows begin with a complete valid document, so a reader that stopped at its
    // closing brace would wrongly accept them.
    const std::pair<const char*, const char*> rows[] = {
        {"no version", R"({"devices":[]})"},
        {"version as text", R"({"version":"1","devices":[]})"},
        {"version with a fraction", R"({"version":1.5,"devices":[]})"},
        {"no devices", R"({"version":1})"},
        {"trailing text", R"({"version":1,"devices":[]} x)"},
        {"two documents", R"({"version":1,"devices":[]}{})"},
    };
    for (const auto& [name, text] : rows) {
        SCOPED_TRACE(name);
        EXPECT_THROW(decodeHistoryDocument(QByteArray(text)), JSONCodingError);
    }
    // Surrounding spaces and another key order are fine, and version 2 is returned as read, not
    // refused.
    EXPECT_EQ(decodeHistoryDocument(QByteArray(R"( {"devices":[],"version":2} )")).version, 2);
}

} // namespace
} // namespace usbmelodrift
