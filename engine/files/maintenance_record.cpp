#include "engine/files/maintenance_record.hpp"

#include <set>
#include <utility>

#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/exact_json.hpp"
#include "engine/foundation/fingerprint_json.hpp"
#include "engine/foundation/file_names.hpp"
#include "engine/foundation/ordering.hpp"
#include "engine/foundation/records_json.hpp"
#include "engine/foundation/safe_directory.hpp"
#include "engine/foundation/unicode_text.hpp"

namespace usbmelodrift {

namespace {

[[noreturn]] void invalidRecord() { throw CoreFailure("maintenance:invalidRecord"); }

// ---- writing ----------------------------------------------------------------

ExactJSON identityJSON(const FileIdentity& identity) {
    ExactJSON::Object object(true);
    object.add("device", identity.device).add("inode", identity.inode);
    return object;
}

ExactJSON fingerprintJSON(const Fingerprint& fingerprint) {
    ExactJSON::Object object(true);
    object.add("identity", identityJSON(fingerprint.identity))
        .add("size", fingerprint.size)
        .add("sha256", fingerprint.sha256);
    return object;
}

ExactJSON eventJSON(const JournalEvent& event) {
    ExactJSON::Object object(true);
    object.add("event", event.event);
    if (event.index) object.add("index", *event.index);
    if (event.from) object.add("from", *event.from);
    if (event.to) object.add("to", *event.to);
    if (event.fingerprint) object.add("fingerprint", fingerprintJSON(*event.fingerprint));
    return object;
}

// ---- reading ----------------------------------------------------------------

using nlohmann::json;

std::string at(const std::string& location, std::string_view key) {
    return location.empty() ? std::string(key) : location + "." + std::string(key);
}

const json* member(const json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

const json& required(const json& object, const char* key, const std::string& location) {
    const json* value = member(object, key);
    if (!value) throw JSONCodingError(std::string("Missing key \"") + key + "\"", location);
    return *value;
}

void requireObject(const json& value, const std::string& location) {
    if (!value.is_object()) throw JSONCodingError("Expected an object", location);
}

[[noreturn]] void wrongType(const char* kind, const std::string& location) {
    throw JSONCodingError(std::string("Expected ") + kind, location);
}

std::string readString(const json& value, const std::string& location) {
    if (!value.is_string()) wrongType("a string", location);
    return value.get<std::string>();
}

bool readBool(const json& value, const std::string& location) {
    if (!value.is_boolean()) wrongType("a boolean", location);
    return value.get<bool>();
}

std::int64_t readInt64(const json& value, const std::string& location) {
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(INT64_MAX)) wrongType("a signed 64-bit integer", location);
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    wrongType("a signed 64-bit integer", location);
}

// Identities and fingerprints use the one codec of those records; a failure inside
// them is reported at its place in the document.
template <class T>
T readNested(const json& value, const std::string& location) {
    try {
        return decodeRecord<T>(value);
    } catch (const JSONCodingError& error) {
        const std::string& inner = error.location();
        throw JSONCodingError(error.reason(),
                              inner.empty() ? location
                                            : location + (inner.front() == '[' ? "" : ".") + inner);
    }
}

FileIdentity readIdentity(const json& value, const std::string& location) {
    return readNested<FileIdentity>(value, location);
}

Fingerprint readFingerprint(const json& value, const std::string& location) {
    return readNested<Fingerprint>(value, location);
}

MaintenanceRecord::Entry readEntry(const json& value, const std::string& location) {
    requireObject(value, location);
    MaintenanceRecord::Entry entry;
    entry.from = readString(required(value, "from", location), at(location, "from"));
    entry.to = readString(required(value, "to", location), at(location, "to"));
    entry.temporary =
        readString(required(value, "temporary", location), at(location, "temporary"));
    entry.undo = readString(required(value, "undo", location), at(location, "undo"));
    entry.fingerprint =
        readFingerprint(required(value, "fingerprint", location), at(location, "fingerprint"));
    return entry;
}

JournalEvent readEvent(const json& value, const std::string& location) {
    requireObject(value, location);
    JournalEvent event;
    event.event = readString(required(value, "event", location), at(location, "event"));
    if (const json* index = member(value, "index")) event.index = readInt64(*index, at(location, "index"));
    if (const json* from = member(value, "from")) event.from = readString(*from, at(location, "from"));
    if (const json* to = member(value, "to")) event.to = readString(*to, at(location, "to"));
    if (const json* fingerprint = member(value, "fingerprint")) {
        event.fingerprint = readFingerprint(*fingerprint, at(location, "fingerprint"));
    }
    return event;
}

// ---- validation -------------------------------------------------------------

bool isUUIDText(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

bool isLowerHexDigest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::vector<std::string> parentOf(const std::vector<std::string>& components) {
    return {components.begin(), components.end() - 1};
}

} // namespace

// ---- public -----------------------------------------------------------------

JournalEvent JournalEvent::intent(std::int64_t index, std::string from, std::string to,
                                  Fingerprint fingerprint) {
    return JournalEvent{"intent", index, std::move(from), std::move(to), std::move(fingerprint)};
}

JournalEvent JournalEvent::done(std::int64_t index, std::string to, Fingerprint fingerprint) {
    return JournalEvent{"done", index, std::nullopt, std::move(to), std::move(fingerprint)};
}

JournalEvent JournalEvent::resolved(std::int64_t index, std::string to, Fingerprint fingerprint) {
    return JournalEvent{"resolved", index, std::nullopt, std::move(to), std::move(fingerprint)};
}

JournalEvent JournalEvent::named(std::string event) {
    return JournalEvent{std::move(event), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

std::string maintenanceTemporaryName(std::string_view token, std::int64_t index) {
    return ".usb-melodrift-" + std::string(token) + "-" + std::to_string(index) + ".tmp";
}

std::string maintenanceUndoName(std::string_view token, std::int64_t index) {
    return ".usb-melodrift-" + std::string(token) + "-" + std::to_string(index) + ".undo";
}

std::string encodeMaintenanceRecord(const MaintenanceRecord& record) {
    ExactJSON::Array entries;
    for (const auto& entry : record.entries) {
        ExactJSON::Object object(true);
        object.add("from", entry.from)
            .add("to", entry.to)
            .add("temporary", entry.temporary)
            .add("undo", entry.undo)
            .add("fingerprint", fingerprintJSON(entry.fingerprint));
        entries.add(std::move(object));
    }
    ExactJSON::Object object(true);
    object.add("format", record.format)
        .add("token", record.token)
        .add("rootIdentity", identityJSON(record.rootIdentity))
        .add("volatileIDs", record.volatileIDs)
        .add("entries", std::move(entries));
    if (record.volumeID) object.add("volumeID", *record.volumeID);
    return object.serialize();
}

std::string encodeJournalLine(const JournalLine& line) {
    ExactJSON::Object object(true);
    object.add("previous", line.previous).add("value", eventJSON(line.value));
    return object.serialize();
}

MaintenanceRecord decodeMaintenanceRecord(std::string_view bytes) {
    const json value = parseJSONText(bytes);
    const std::string top;
    requireObject(value, top);
    MaintenanceRecord record;
    record.format = readInt64(required(value, "format", top), "format");
    record.token = readString(required(value, "token", top), "token");
    record.rootIdentity = readIdentity(required(value, "rootIdentity", top), "rootIdentity");
    if (const json* volumeID = member(value, "volumeID")) record.volumeID = readString(*volumeID, "volumeID");
    record.volatileIDs = readBool(required(value, "volatileIDs", top), "volatileIDs");
    const json& entries = required(value, "entries", top);
    if (!entries.is_array()) wrongType("an array", "entries");
    record.entries.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        record.entries.push_back(readEntry(entries[i], "entries[" + std::to_string(i) + "]"));
    }
    return record;
}

JournalLine decodeJournalLine(std::string_view bytes) {
    const json value = parseJSONText(bytes);
    const std::string top;
    requireObject(value, top);
    JournalLine line;
    line.previous = readString(required(value, "previous", top), "previous");
    line.value = readEvent(required(value, "value", top), "value");
    return line;
}

void MaintenanceRecord::validate() const {
    if (format != 1) invalidRecord();
    if (!isUUIDText(token)) invalidRecord();
    if (entries.empty() || entries.size() > 10'000) invalidRecord();

    std::set<std::string> fromKeys;
    std::set<std::string> toKeys;
    std::set<std::string> scratchKeys; // temporary and undo paths of all entries
    std::set<std::pair<std::int32_t, std::uint64_t>> identities;

    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        const auto from = pathComponents(entry.from, false);
        const auto to = pathComponents(entry.to, false);
        const auto temporary = pathComponents(entry.temporary, false);
        const auto undo = pathComponents(entry.undo, false);

        const auto parent = parentOf(from);
        if (parentOf(to) != parent || parentOf(temporary) != parent || parentOf(undo) != parent) {
            invalidRecord();
        }
        for (const auto& component : from) {
            if (scopeMarkerNames().count(lowerCased(component)) != 0) invalidRecord();
            if (component.starts_with("._")) invalidRecord();
        }
        if (supportedAudioExtensions().count(lowerCasedExtension(from.back())) == 0) invalidRecord();

        const auto position = static_cast<std::int64_t>(i);
        if (to.back() != outputFileName(from.back(), position + 1)) invalidRecord();
        if (temporary.back() != maintenanceTemporaryName(token, position)) invalidRecord();
        if (undo.back() != maintenanceUndoName(token, position)) invalidRecord();

        if (entry.fingerprint.size < 0) invalidRecord();
        if (!isLowerHexDigest(entry.fingerprint.sha256)) invalidRecord();
        if (entry.fingerprint.identity.device != rootIdentity.device) invalidRecord();

        const std::string fromKey = nameKey(entry.from);
        const std::string toKey = nameKey(entry.to);
        const std::string temporaryKey = nameKey(entry.temporary);
        const std::string undoKey = nameKey(entry.undo);
        if (!fromKeys.insert(fromKey).second) invalidRecord();
        if (!toKeys.insert(toKey).second) invalidRecord();
        if (temporaryKey == undoKey) invalidRecord();
        if (!scratchKeys.insert(temporaryKey).second) invalidRecord();
        if (!scratchKeys.insert(undoKey).second) invalidRecord();
        const auto& identity = entry.fingerprint.identity;
        if (!identities.insert({identity.device, identity.inode}).second) invalidRecord();
    }
    for (const auto& key : fromKeys) {
        if (scratchKeys.count(key) != 0) invalidRecord();
    }
    for (const auto& key : toKeys) {
        if (scratchKeys.count(key) != 0) invalidRecord();
    }
}

} // namespace usbmelodrift
