/*
 * Turns the plan record and the journal's event lines into JSON text and back, and judges whether
 * a record may be acted on. The encoders and decoders share their key names, so a key changed on
 * one side must change on the other. Decoding checks only what the JSON readers demand; the plan's
 * own rules are in validate(), which a caller has to run as a separate step. Journal events are
 * built by the factories, which decide the optional fields each kind of event carries.
 */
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

// An absent field is left out rather than written as null, so an event from named() yields the key
// "event" alone. The decoder reads the same four fields as optional.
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

} // namespace

// The journal's own records decode through the engine's codec like every other record.
namespace json_detail {

MaintenanceRecord::Entry decode(const json& value, Tag<MaintenanceRecord::Entry>) {
    const JSONObjectReader reader(value);
    MaintenanceRecord::Entry entry;
    entry.from = reader.text("from");
    entry.to = reader.text("to");
    entry.temporary = reader.text("temporary");
    entry.undo = reader.text("undo");
    entry.fingerprint = reader.record<Fingerprint>("fingerprint");
    return entry;
}

// Accepts any event name with any mix of optional fields; whether the event fits the journal's
// state is judged by MaintenanceJournal::apply().
JournalEvent decode(const json& value, Tag<JournalEvent>) {
    const JSONObjectReader reader(value);
    JournalEvent event;
    event.event = reader.text("event");
    event.index = reader.optionalSignedInteger("index");
    event.from = reader.optionalText("from");
    event.to = reader.optionalText("to");
    event.fingerprint = reader.optionalRecord<Fingerprint>("fingerprint");
    return event;
}

} // namespace json_detail

namespace {

// ---- validation -------------------------------------------------------------

bool isLowerHexDigest(std::string_view text) {
    // A SHA-256 is 32 bytes, hence 64 digits. Upper case is refused because digests are compared
    // as plain text, where "AB" and "ab" would differ.
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Needs at least one component, since end() - 1 is undefined on an empty list. {"Live", "a.mp3"}
// gives {"Live"}, and a name right in the root gives an empty list.
std::vector<std::string> parentOf(const std::vector<std::string>& components) {
    return {components.begin(), components.end() - 1};
}

} // namespace

// ---- public -----------------------------------------------------------------

JournalEvent JournalEvent::intent(std::int64_t index, std::string from, std::string to,
                                  Fingerprint fingerprint) {
    // The one factory that sets `from`: after an interruption the file may be under either name,
    // so both must be on the volume before the rename.
    return JournalEvent{"intent", index, std::move(from), std::move(to), std::move(fingerprint)};
}

JournalEvent JournalEvent::done(std::int64_t index, std::string to, Fingerprint fingerprint) {
    return JournalEvent{"done", index, std::nullopt, std::move(to), std::move(fingerprint)};
}

// Has the same fields as "done", but `to` is the name the file was found under, which may be the
// intent's `from` when the rename never happened.
JournalEvent JournalEvent::resolved(std::int64_t index, std::string to, Fingerprint fingerprint) {
    return JournalEvent{"resolved", index, std::nullopt, std::move(to), std::move(fingerprint)};
}

JournalEvent JournalEvent::named(std::string event) {
    return JournalEvent{std::move(event), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

// `index` counts from 0, while the number given to outputFileName counts from 1: the first entry's
// temporary name ends in "-0.tmp". The index keeps the names of one plan apart within a folder.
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
    // Written only when the volume has an identity; without the key the decoder leaves volumeID
    // empty, and later comparisons treat that as a value of its own.
    if (record.volumeID) object.add("volumeID", *record.volumeID);
    return object.serialize();
}

std::string encodeJournalLine(const JournalLine& line) {
    ExactJSON::Object object(true);
    object.add("previous", line.previous).add("value", eventJSON(line.value));
    return object.serialize();
}

// A record with another format number or an empty entry list still decodes here and is refused by
// validate().
MaintenanceRecord decodeMaintenanceRecord(std::string_view bytes) {
    const json value = parseJSONText(bytes);
    const JSONObjectReader reader(value);
    MaintenanceRecord record;
    record.format = reader.signedInteger("format");
    record.token = reader.text("token");
    record.rootIdentity = reader.record<FileIdentity>("rootIdentity");
    record.volumeID = reader.optionalText("volumeID");
    record.volatileIDs = reader.flag("volatileIDs");
    record.entries = reader.records<MaintenanceRecord::Entry>("entries");
    return record;
}

JournalLine decodeJournalLine(std::string_view bytes) {
    const json value = parseJSONText(bytes);
    const JSONObjectReader reader(value);
    JournalLine line;
    line.previous = reader.text("previous");
    line.value = reader.record<JournalEvent>("value");
    return line;
}

// Stops at the first broken rule and changes nothing. The loop checks each entry by itself and
// against the earlier ones; clashes between real and scratch names wait until all keys are
// collected.
void MaintenanceRecord::validate() const {
    if (format != 1) invalidRecord();
    if (!isUUIDText(token)) invalidRecord();
    if (entries.empty() || entries.size() > maximumMaintenanceFiles) invalidRecord();

    std::set<std::string> fromKeys;
    std::set<std::string> toKeys;
    std::set<std::string> scratchKeys; // temporary and undo paths of all entries
    // Device and inode pairs: two entries sharing one would be two paths to the same file, which
    // cannot take two target names.
    std::set<std::pair<std::int32_t, std::uint64_t>> identities;

    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        const auto from = pathComponents(entry.from, false);
        const auto to = pathComponents(entry.to, false);
        const auto temporary = pathComponents(entry.temporary, false);
        const auto undo = pathComponents(entry.undo, false);

        const auto parent = parentOf(from);
        // All four paths must lie in one folder, so a rename never moves a file between folders.
        // Components are compared exactly: "Live" and "live" count as different here.
        if (parentOf(to) != parent || parentOf(temporary) != parent || parentOf(undo) != parent) {
            invalidRecord();
        }
        // Folder names are checked as well as the file name. Checking `from` is enough, as the
        // other paths share its folder and their last names are recomputed below.
        for (const auto& component : from) {
            if (scopeMarkerNames().count(lowerCased(component)) != 0) invalidRecord();
            if (component.starts_with("._")) invalidRecord();
        }
        if (supportedAudioExtensions().count(lowerCasedExtension(from.back())) == 0) invalidRecord();

        const auto position = static_cast<std::int64_t>(i);
        // The names are derived again from the old name, the token and the position, so an entry
        // that was moved or edited does not pass. The entry at position 0 must have the target
        // name for number 1.
        if (to.back() != outputFileName(from.back(), position + 1)) invalidRecord();
        if (temporary.back() != maintenanceTemporaryName(token, position)) invalidRecord();
        if (undo.back() != maintenanceUndoName(token, position)) invalidRecord();

        if (entry.fingerprint.size < 0) invalidRecord();
        if (!isLowerHexDigest(entry.fingerprint.sha256)) invalidRecord();
        // A rename cannot cross volumes, so each file must be on the root's device.
        if (entry.fingerprint.identity.device != rootIdentity.device) invalidRecord();

        const std::string fromKey = nameKey(entry.from);
        const std::string toKey = nameKey(entry.to);
        const std::string temporaryKey = nameKey(entry.temporary);
        const std::string undoKey = nameKey(entry.undo);
        // Sources and targets have separate sets because a target may equal another entry's
        // source: "a.mp3" and "b.mp3" may swap names, as both move to temporary names first.
        // Within one set, names differing only in letter case share a key and are refused.
        if (!fromKeys.insert(fromKey).second) invalidRecord();
        if (!toKeys.insert(toKey).second) invalidRecord();
        if (temporaryKey == undoKey) invalidRecord();
        if (!scratchKeys.insert(temporaryKey).second) invalidRecord();
        if (!scratchKeys.insert(undoKey).second) invalidRecord();
        const auto& identity = entry.fingerprint.identity;
        if (!identities.insert({identity.device, identity.inode}).second) invalidRecord();
    }
    // Runs after the loop because a source may clash with the scratch name of a later entry. Such
    // a clash would send a file's temporary or undo step onto a name the plan already uses.
    for (const auto& key : fromKeys) {
        if (scratchKeys.count(key) != 0) invalidRecord();
    }
    for (const auto& key : toKeys) {
        if (scratchKeys.count(key) != 0) invalidRecord();
    }
}

} // namespace usbmelodrift
