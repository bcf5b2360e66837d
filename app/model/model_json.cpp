/*
 * Turns the history records into JSON values and back, each level calling the one below: document,
 * devices, players. Encoding builds the whole value tree before dumpJSON makes text of it;
 * decoding enters through decodeRecordText, whose tag leads to the overloads here. A date that is
 * missing or refused throws out of the entire conversion, so a caller gets a complete result or
 * none.
 */
#include "app/model/model_json.hpp"

namespace usbmelodrift {

namespace {

using nlohmann::json;

std::string utf8(const QString& text) {
    // The size goes along with the bytes, here and on the way back, so a U+0000 inside a text does
    // not cut it short.
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The seconds exactly as read or made: a rewrite keeps every stored date.
double encodeDate(const ReferenceDate& date, const char* key) {
    // Must come before seconds is dereferenced; the key serves only to name the field in the
    // message.
    if (!date.isValid()) throw JSONCodingError(std::string("Cannot encode an invalid date for key \"") + key + "\"");
    return *date.seconds;
}

// Finding no number and finding one that fromSeconds refuses both throw, so a record never ends up
// with a default date in place of a stored one.
ReferenceDate readDate(const JSONObjectReader& reader, const char* key) {
    const std::optional<double> seconds = reader.optionalNumber(key);
    if (!seconds) throw JSONCodingError(std::string("Missing key \"") + key + "\"");
    const std::optional<ReferenceDate> date = ReferenceDate::fromSeconds(*seconds);
    if (!date) throw JSONCodingError(std::string("Date out of range for key \"") + key + "\"");
    return *date;
}

} // namespace

json toJSON(const PlayerProfile& value) {
    json object = json::object();
    object["id"] = utf8(value.id);
    object["name"] = utf8(value.name);
    object["sequence"] = utf8(value.sequence);
    object["rule"] = utf8(value.rule);
    object["savedAt"] = encodeDate(value.savedAt, "savedAt");
    return object;
}

json toJSON(const SavedDevice& value) {
    json players = json::array();
    // The array keeps the order of the rules, which carries meaning: the newest saved rule stands
    // at the front.
    for (const PlayerProfile& player : value.players) players.push_back(toJSON(player));
    json object = json::object();
    object["id"] = utf8(value.id);
    object["drive"] = usbmelodrift::toJSON(value.drive);
    object["lastSeen"] = encodeDate(value.lastSeen, "lastSeen");
    object["players"] = std::move(players);
    return object;
}

json toJSON(const HistoryDocument& value) {
    json devices = json::array();
    for (const SavedDevice& device : value.devices) devices.push_back(toJSON(device));
    json object = json::object();
    object["version"] = value.version;
    object["devices"] = std::move(devices);
    return object;
}

PlayerProfile decode(const json& value, json_detail::Tag<PlayerProfile>) {
    const JSONObjectReader reader(value);
    PlayerProfile profile;
    profile.id = fromUtf8(reader.text("id"));
    profile.name = fromUtf8(reader.text("name"));
    profile.sequence = fromUtf8(reader.text("sequence"));
    profile.rule = fromUtf8(reader.text("rule"));
    profile.savedAt = readDate(reader, "savedAt");
    return profile;
}

SavedDevice decode(const json& value, json_detail::Tag<SavedDevice>) {
    const JSONObjectReader reader(value);
    SavedDevice device;
    device.id = fromUtf8(reader.text("id"));
    device.drive = reader.record<Drive>("drive");
    device.lastSeen = readDate(reader, "lastSeen");
    for (PlayerProfile& player : reader.records<PlayerProfile>("players")) {
        device.players.push_back(std::move(player));
    }
    return device;
}

HistoryDocument decode(const json& value, json_detail::Tag<HistoryDocument>) {
    const JSONObjectReader reader(value);
    HistoryDocument document;
    // Taken over without comparing it with 1, so a caller that accepts only one version has to
    // check the decoded document itself.
    document.version = reader.signedInteger("version");
    for (SavedDevice& device : reader.records<SavedDevice>("devices")) {
        document.devices.push_back(std::move(device));
    }
    return document;
}

QByteArray encodeHistoryDocument(const HistoryDocument& document) {
    const std::string text = dumpJSON(toJSON(document));
    // QByteArray copies the characters, so the result outlives the local text.
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

HistoryDocument decodeHistoryDocument(const QByteArray& bytes) {
    // The view borrows the caller's bytes for the length of the call; its explicit size means no
    // terminator is needed.
    return decodeRecordText<HistoryDocument>(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

} // namespace usbmelodrift
