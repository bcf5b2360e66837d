/*
 * Turns each record into a JSON object and back, checking text, number ranges and types on the
 * way. Encoding fills an ObjectWriter and moves its object out; decoding wraps the value in a
 * JSONObjectReader and fetches one key after another, ignoring keys it does not ask for. Failures
 * are thrown as JSONCodingError, which keeps reason and location apart so that each enclosing list
 * can put its own key and index in front. The toJSON and decode functions of a record must name
 * the same keys, or the record no longer survives a round trip.
 */
#include "engine/foundation/records_json.hpp"

#include <cmath>
#include <limits>
#include <optional>

#include "engine/foundation/unicode_text.hpp"

namespace usbmelodrift {

using nlohmann::json;

namespace {

// The final period is added here, so reasons are passed without one: "Expected text" with location
// "warnings[2]" becomes "Expected text in warnings[2].", and "Expected text." without a location.
std::string composeMessage(const std::string& reason, const std::string& location) {
    return location.empty() ? reason + "." : reason + " in " + location + ".";
}

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

// ---- Encoding -------------------------------------------------------------

json encodeText(const std::string& text, std::string_view key) {
    // File names on Linux can hold any bytes, so text may reach this point malformed. Checking now
    // lets the error name the key, which a failure while writing the finished JSON could not.
    if (!isValidUTF8(text)) {
        throw JSONCodingError("Cannot encode text that is not valid UTF-8 for key " + quoted(key));
    }
    return text;
}

// Collects the members of one JSON object. Each toJSON makes its own writer, fills it and moves
// `object` out, after which the writer is spent. The overloads for optional values let callers
// pass a field without testing it first.
class ObjectWriter {
public:
    void text(const char* key, const std::string& value) { object[key] = encodeText(value, key); }
    // An absent value writes no key at all instead of null. The reader takes both for absent, so
    // the round trip holds either way.
    void text(const char* key, const std::optional<std::string>& value) {
        if (value) text(key, *value);
    }
    void signedInteger(const char* key, std::int64_t value) { object[key] = value; }
    void signedInteger(const char* key, const std::optional<std::int64_t>& value) {
        if (value) signedInteger(key, *value);
    }
    // Stored as an unsigned JSON integer, so byte counts above the signed 64-bit maximum keep
    // their value.
    void unsignedInteger(const char* key, std::uint64_t value) { object[key] = value; }
    void number(const char* key, const std::optional<double>& value) {
        if (!value) return;
        // JSON has no form for NaN or infinity. The library would write null for them, which would
        // read back as an absent value without any error.
        if (!std::isfinite(*value)) {
            throw JSONCodingError("Cannot encode a non-finite number for key " + quoted(key));
        }
        object[key] = *value;
    }
    void flag(const char* key, bool value) { object[key] = value; }
    void texts(const char* key, const std::vector<std::string>& values) {
        // Built aside and stored only when every element has passed; one malformed text fails the
        // whole list, with a location such as "warnings[2]".
        json array = json::array();
        for (std::size_t index = 0; index < values.size(); ++index) {
            if (!isValidUTF8(values[index])) {
                throw JSONCodingError("Cannot encode text that is not valid UTF-8",
                                      json_detail::elementLocation(key, index, {}));
            }
            array.push_back(values[index]);
        }
        object[key] = std::move(array);
    }
    // Encodes a list of records through the toJSON overload of the element type.
    template <class T>
    void records(const char* key, const std::vector<T>& values) {
        json array = json::array();
        for (std::size_t index = 0; index < values.size(); ++index) {
            try {
                array.push_back(toJSON(values[index]));
            } catch (const JSONCodingError& error) {
                // Rebuilt from reason() and not what(), because what() already contains the old
                // location and the period. A malformed title in the fourth track keeps its reason,
                // which names the key, and gains the location "tracks[3]".
                throw JSONCodingError(error.reason(), json_detail::elementLocation(key, index, error.location()));
            }
        }
        object[key] = std::move(array);
    }

    // Starts as an empty object; a default json value would be null.
    json object = json::object();
};

// ---- Decoding -------------------------------------------------------------

} // namespace

namespace json_detail {

// Puts a list position in front of an inner location. "tracks" and 3 give "tracks[3]"; with the
// inner location "entries[1]" that becomes "tracks[3].entries[1]", and with "[2]" it becomes
// "tracks[3][2]", since no dot goes before a bracket.
std::string elementLocation(std::string_view key, std::size_t index, const std::string& inner) {
    std::string location = std::string(key) + "[" + std::to_string(index) + "]";
    if (!inner.empty()) location += (inner.front() == '[' ? "" : ".") + inner;
    return location;
}

// The same joining for a plain member: "plan" and "entries[0]" give "plan.entries[0]". The empty
// case has to be settled first, because front() needs at least one character.
std::string memberLocation(std::string_view key, const std::string& inner) {
    if (inner.empty()) return std::string(key);
    return std::string(key) + (inner.front() == '[' ? "" : ".") + inner;
}

} // namespace json_detail

// ---- The checked object reader ---------------------------------------------

JSONObjectReader::JSONObjectReader(const json& value) : object(value) {
    // Checked once, so that a list or a number is reported as the wrong kind of value. Without
    // this, find() would come up empty and the first required key would be called missing.
    if (!value.is_object()) throw JSONCodingError("Expected a JSON object");
}

// A missing key and a null value are both refused, with different messages. The result refers to
// the element inside `object` and is not a copy, so it must not outlive that value.
const json& JSONObjectReader::required(const char* key) const {
    const auto found = object.find(key);
    if (found == object.end()) throw JSONCodingError("Missing key " + quoted(key));
    if (found->is_null()) throw JSONCodingError("Null value for key " + quoted(key));
    return *found;
}

// Missing and null mean the same here and give nullptr. A value of the wrong type is still
// returned; the typed readers that call this refuse it.
const json* JSONObjectReader::optional(const char* key) const {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

// Checks only that the value is a list, which may be empty; the elements are left to the caller.
const json& JSONObjectReader::array(const char* key) const {
    const json& value = required(key);
    if (!value.is_array()) throw JSONCodingError("Expected an array for key " + quoted(key));
    return value;
}

namespace {

std::string readText(const json& value, const char* key) {
    // The type test has to come before get_ref, which on another type would throw the library's
    // own exception and not a JSONCodingError.
    if (!value.is_string()) throw JSONCodingError("Expected text for key " + quoted(key));
    const std::string& text = value.get_ref<const std::string&>();
    if (!isValidUTF8(text)) throw JSONCodingError("Text is not valid UTF-8 for key " + quoted(key));
    return text;
}

// Accepts integers only: 3 passes, while 3.0 is held as a floating-point number and is refused, as
// is a number in quotes.
std::int64_t readSigned(const json& value, const char* key) {
    if (!value.is_number_integer()) throw JSONCodingError("Expected an integer for key " + quoted(key));
    // The library's parser stores non-negative integers as unsigned and negative ones as signed,
    // so both forms have to be handled.
    if (value.is_number_unsigned()) {
        const std::uint64_t number = value.get<std::uint64_t>();
        // Without this test 9223372036854775808, one above the signed maximum, would turn negative
        // in the cast.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw JSONCodingError("Integer out of range for key " + quoted(key));
        }
        return static_cast<std::int64_t>(number);
    }
    return value.get<std::int64_t>();
}

} // namespace

std::string JSONObjectReader::text(const char* key) const { return readText(required(key), key); }

std::optional<std::string> JSONObjectReader::optionalText(const char* key) const {
    const json* value = optional(key);
    // Only absence is forgiven: a present value that is not text still throws.
    if (!value) return std::nullopt;
    return readText(*value, key);
}

std::int64_t JSONObjectReader::signedInteger(const char* key) const {
    return readSigned(required(key), key);
}

std::optional<std::int64_t> JSONObjectReader::optionalSignedInteger(const char* key) const {
    const json* value = optional(key);
    if (!value) return std::nullopt;
    return readSigned(*value, key);
}

std::int32_t JSONObjectReader::signedInteger32(const char* key) const {
    const std::int64_t number = signedInteger(key);
    // The 64-bit reader has already refused everything that is not an integer; this narrows the
    // range, so 2147483647 passes and 2147483648 does not.
    if (number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max()) {
        throw JSONCodingError("Integer out of range for key " + quoted(key));
    }
    return static_cast<std::int32_t>(number);
}

std::uint64_t JSONObjectReader::unsignedInteger(const char* key) const {
    const json& value = required(key);
    if (!value.is_number_integer()) throw JSONCodingError("Expected an integer for key " + quoted(key));
    // Taken directly, since the full unsigned range is allowed here, unlike in readSigned.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // A value made in code from a signed integer is stored as signed even when it is 5, so only
    // negative numbers are refused.
    const std::int64_t number = value.get<std::int64_t>();
    if (number < 0) throw JSONCodingError("Integer out of range for key " + quoted(key));
    return static_cast<std::uint64_t>(number);
}

std::optional<double> JSONObjectReader::optionalNumber(const char* key) const {
    const json* value = optional(key);
    if (!value) return std::nullopt;
    // Integers count as numbers too, so a duration written as 200 is read as 200.0.
    if (!value->is_number()) throw JSONCodingError("Expected a number for key " + quoted(key));
    const double number = value->get<double>();
    // Mirrors the check in ObjectWriter::number. A json value built in code can hold NaN or
    // infinity even though JSON text cannot.
    if (!std::isfinite(number)) throw JSONCodingError("Expected a finite number for key " + quoted(key));
    return number;
}

bool JSONObjectReader::flag(const char* key) const {
    const json& value = required(key);
    // Nothing is converted: 0, 1 and "true" are all refused.
    if (!value.is_boolean()) throw JSONCodingError("Expected true or false for key " + quoted(key));
    return value.get<bool>();
}

std::vector<std::string> JSONObjectReader::texts(const char* key) const {
    const json& value = array(key);
    std::vector<std::string> result;
    result.reserve(value.size());
    for (std::size_t index = 0; index < value.size(); ++index) {
        const json& element = value[index];
        // is_string has to be tested first, as get_ref may only be used on a string. A null
        // element is refused as well, because lists have no notion of an absent item.
        if (!element.is_string() || !isValidUTF8(element.get_ref<const std::string&>())) {
            throw JSONCodingError("Expected text", json_detail::elementLocation(key, index, {}));
        }
        result.push_back(element.get<std::string>());
    }
    return result;
}

// The base class is initialised before the members, so composeMessage reads both strings before
// they are moved from. The parts are kept next to the finished message so that an outer level can
// extend the location.
JSONCodingError::JSONCodingError(std::string reason, std::string location)
    : std::runtime_error(composeMessage(reason, location)),
      reason_(std::move(reason)),
      location_(std::move(location)) {}

// ---- Encoding of each record ----------------------------------------------

json toJSON(const Track& value) {
    // nlohmann::json keeps object keys sorted, so the order of these calls does not show in the
    // written text. It only decides which bad field is reported first.
    ObjectWriter writer;
    writer.text("id", value.id);
    writer.text("path", value.path);
    writer.text("relativePath", value.relativePath);
    writer.text("fileName", value.fileName);
    writer.unsignedInteger("sizeBytes", value.sizeBytes);
    writer.text("title", value.title);
    writer.text("artist", value.artist);
    writer.text("album", value.album);
    writer.signedInteger("trackNumber", value.trackNumber);
    writer.signedInteger("discNumber", value.discNumber);
    writer.number("durationSeconds", value.durationSeconds);
    writer.text("extension", value.fileExtension);
    // The move is needed: `object` is a member and not a local variable, so a plain return would
    // copy the whole tree.
    return std::move(writer.object);
}

json toJSON(const ScanResult& value) {
    ObjectWriter writer;
    writer.text("rootPath", value.rootPath);
    // A track that cannot be encoded fails the whole result; no track is skipped.
    writer.records("tracks", value.tracks);
    writer.signedInteger("skippedMetadata", value.skippedMetadata);
    writer.texts("warnings", value.warnings);
    return std::move(writer.object);
}

json toJSON(const Drive& value) {
    ObjectWriter writer;
    writer.text("name", value.name);
    writer.text("mountPoint", value.mountPoint);
    writer.text("fileSystem", value.fileSystem);
    writer.unsignedInteger("totalBytes", value.totalBytes);
    writer.unsignedInteger("availableBytes", value.availableBytes);
    writer.flag("removable", value.removable);
    // The id goes out as stored, not in the form normalizedVolumeId gives, and its key is missing
    // when the drive has none.
    writer.text("volumeId", value.volumeId);
    writer.text("volumeSerial", value.volumeSerial);
    return std::move(writer.object);
}

json toJSON(const FileProgress& value) {
    ObjectWriter writer;
    writer.text("phase", value.phase);
    writer.signedInteger("completedFiles", value.completedFiles);
    // Written even when there is no total, as while scanning: the key is required on decoding, so
    // 0 has to be sent.
    writer.signedInteger("totalFiles", value.totalFiles);
    writer.unsignedInteger("copiedBytes", value.copiedBytes);
    writer.text("currentFile", value.currentFile);
    return std::move(writer.object);
}

json toJSON(const PrepareResult& value) {
    ObjectWriter writer;
    writer.text("outputPath", value.outputPath);
    writer.signedInteger("filesCopied", value.filesCopied);
    writer.unsignedInteger("bytesCopied", value.bytesCopied);
    writer.flag("verified", value.verified);
    // A plain text field, so an empty path is written as "" and the key is still there.
    writer.text("manifestPath", value.manifestPath);
    writer.texts("warnings", value.warnings);
    return std::move(writer.object);
}

json toJSON(const OutputName& value) {
    ObjectWriter writer;
    writer.text("id", value.id);
    writer.text("sourcePath", value.sourcePath);
    writer.text("fileName", value.fileName);
    return std::move(writer.object);
}

json toJSON(const MaintenanceStatus& value) {
    ObjectWriter writer;
    writer.text("state", value.state);
    writer.flag("canRestore", value.canRestore);
    // With no record path the key is left out, and decoding gives an absent value again.
    writer.text("recordPath", value.recordPath);
    return std::move(writer.object);
}

json toJSON(const MaintenanceEntry& value) {
    ObjectWriter writer;
    writer.text("fromPath", value.fromPath);
    writer.text("toPath", value.toPath);
    return std::move(writer.object);
}

json toJSON(const MaintenancePlan& value) {
    ObjectWriter writer;
    writer.text("token", value.token);
    writer.text("sourceRoot", value.sourceRoot);
    // Taken from the field and not counted from the entries, so whoever fills the plan has to keep
    // the two in step.
    writer.signedInteger("changedFiles", value.changedFiles);
    writer.records("entries", value.entries);
    return std::move(writer.object);
}

json toJSON(const MaintenanceResult& value) {
    ObjectWriter writer;
    writer.text("sourceRoot", value.sourceRoot);
    writer.signedInteger("filesRenamed", value.filesRenamed);
    writer.flag("verified", value.verified);
    writer.text("recordPath", value.recordPath);
    return std::move(writer.object);
}

json toJSON(const CopyArguments& value) {
    ObjectWriter writer;
    writer.text("sourceRoot", value.sourceRoot);
    writer.text("targetPath", value.targetPath);
    writer.text("folderName", value.folderName);
    // One path that is not valid UTF-8 stops the whole request, and the error gives its place, for
    // example "trackPaths[4]".
    writer.texts("trackPaths", value.trackPaths);
    writer.flag("numberedNames", value.numberedNames);
    return std::move(writer.object);
}

json toJSON(const DiagnosticArguments& value) {
    ObjectWriter writer;
    writer.text("targetPath", value.targetPath);
    writer.text("folderName", value.folderName);
    return std::move(writer.object);
}

json toJSON(const SortArguments& value) {
    ObjectWriter writer;
    // Each track is written with all its fields, not just its id, so the size of the request grows
    // with the whole list.
    writer.records("tracks", value.tracks);
    writer.text("rule", value.rule);
    return std::move(writer.object);
}

json toJSON(const MoveArguments& value) {
    ObjectWriter writer;
    writer.records("tracks", value.tracks);
    writer.text("id", value.id);
    // Passed on unchanged; the range is judged by moveTrack and not by the coding.
    writer.signedInteger("position", value.position);
    return std::move(writer.object);
}

json toJSON(const OutputArguments& value) {
    ObjectWriter writer;
    writer.records("tracks", value.tracks);
    writer.flag("numberedNames", value.numberedNames);
    return std::move(writer.object);
}

json toJSON(const MaintenanceArguments& value) {
    ObjectWriter writer;
    writer.text("sourceRoot", value.sourceRoot);
    writer.texts("trackPaths", value.trackPaths);
    return std::move(writer.object);
}

json toJSON(const ApplyArguments& value) {
    ObjectWriter writer;
    writer.text("token", value.token);
    return std::move(writer.object);
}

json toJSON(const SourceArguments& value) {
    ObjectWriter writer;
    writer.text("sourceRoot", value.sourceRoot);
    return std::move(writer.object);
}

json toJSON(const PathArguments& value) {
    ObjectWriter writer;
    writer.text("path", value.path);
    return std::move(writer.object);
}

// An empty object and not null, so that it has the same outer shape as the other records.
json toJSON(const EmptyArguments&) { return json::object(); }

json toJSON(const std::string& value) {
    // A bare text has no key to name, so the message goes without one.
    if (!isValidUTF8(value)) throw JSONCodingError("Cannot encode text that is not valid UTF-8");
    return value;
}

// Turns a failure of the library into a JSONCodingError, so that callers have one type to catch.
// Text encoded above was checked already; this matters for values put together elsewhere, since
// dump() throws on malformed UTF-8.
std::string dumpJSON(const json& value) {
    try {
        return value.dump();
    } catch (const json::exception& error) {
        throw JSONCodingError(std::string("Cannot write JSON text: ") + error.what());
    }
}


// ---- Decoding of each record ----------------------------------------------

namespace json_detail {

// The Tag parameter carries no data; it selects the overload, because C++ cannot choose one by
// return type alone. The first key that fails throws, so a half-filled track is never returned.
Track decode(const json& value, Tag<Track>) {
    const JSONObjectReader reader(value);
    Track track;
    track.id = reader.text("id");
    track.path = reader.text("path");
    track.relativePath = reader.text("relativePath");
    track.fileName = reader.text("fileName");
    track.sizeBytes = reader.unsignedInteger("sizeBytes");
    track.title = reader.optionalText("title");
    track.artist = reader.optionalText("artist");
    track.album = reader.optionalText("album");
    track.trackNumber = reader.optionalSignedInteger("trackNumber");
    track.discNumber = reader.optionalSignedInteger("discNumber");
    track.durationSeconds = reader.optionalNumber("durationSeconds");
    // The one key that differs from its member's name; toJSON writes it the same way.
    track.fileExtension = reader.text("extension");
    return track;
}

ScanResult decode(const json& value, Tag<ScanResult>) {
    const JSONObjectReader reader(value);
    ScanResult result;
    result.rootPath = reader.text("rootPath");
    result.tracks = reader.records<Track>("tracks");
    // The default of 0 in the struct is not used as a fallback: a missing key is an error here.
    result.skippedMetadata = reader.signedInteger("skippedMetadata");
    result.warnings = reader.texts("warnings");
    return result;
}

Drive decode(const json& value, Tag<Drive>) {
    const JSONObjectReader reader(value);
    Drive drive;
    drive.name = reader.text("name");
    drive.mountPoint = reader.text("mountPoint");
    drive.fileSystem = reader.text("fileSystem");
    drive.totalBytes = reader.unsignedInteger("totalBytes");
    drive.availableBytes = reader.unsignedInteger("availableBytes");
    drive.removable = reader.flag("removable");
    // Any valid text is taken. A malformed id is not refused at this point and only yields nothing
    // later, in normalizedVolumeId.
    drive.volumeId = reader.optionalText("volumeId");
    drive.volumeSerial = reader.optionalText("volumeSerial");
    return drive;
}

FileProgress decode(const json& value, Tag<FileProgress>) {
    const JSONObjectReader reader(value);
    FileProgress progress;
    // Checked as text only; it is not compared with the known phase names.
    progress.phase = reader.text("phase");
    progress.completedFiles = reader.signedInteger("completedFiles");
    progress.totalFiles = reader.signedInteger("totalFiles");
    progress.copiedBytes = reader.unsignedInteger("copiedBytes");
    progress.currentFile = reader.text("currentFile");
    return progress;
}

PrepareResult decode(const json& value, Tag<PrepareResult>) {
    const JSONObjectReader reader(value);
    PrepareResult result;
    result.outputPath = reader.text("outputPath");
    result.filesCopied = reader.signedInteger("filesCopied");
    // Read as unsigned to match the encoder, so a negative count is refused, while filesCopied
    // above may use the signed range.
    result.bytesCopied = reader.unsignedInteger("bytesCopied");
    result.verified = reader.flag("verified");
    result.manifestPath = reader.text("manifestPath");
    result.warnings = reader.texts("warnings");
    return result;
}

OutputName decode(const json& value, Tag<OutputName>) {
    const JSONObjectReader reader(value);
    OutputName name;
    name.id = reader.text("id");
    name.sourcePath = reader.text("sourcePath");
    name.fileName = reader.text("fileName");
    return name;
}

MaintenanceStatus decode(const json& value, Tag<MaintenanceStatus>) {
    const JSONObjectReader reader(value);
    MaintenanceStatus status;
    status.state = reader.text("state");
    status.canRestore = reader.flag("canRestore");
    // A missing key and null both give an absent path, while the two fields before it must be
    // present.
    status.recordPath = reader.optionalText("recordPath");
    return status;
}

MaintenanceEntry decode(const json& value, Tag<MaintenanceEntry>) {
    const JSONObjectReader reader(value);
    MaintenanceEntry entry;
    entry.fromPath = reader.text("fromPath");
    entry.toPath = reader.text("toPath");
    return entry;
}

MaintenancePlan decode(const json& value, Tag<MaintenancePlan>) {
    const JSONObjectReader reader(value);
    MaintenancePlan plan;
    plan.token = reader.text("token");
    plan.sourceRoot = reader.text("sourceRoot");
    // Not compared with the number of entries that follow.
    plan.changedFiles = reader.signedInteger("changedFiles");
    plan.entries = reader.records<MaintenanceEntry>("entries");
    return plan;
}

MaintenanceResult decode(const json& value, Tag<MaintenanceResult>) {
    const JSONObjectReader reader(value);
    MaintenanceResult result;
    result.sourceRoot = reader.text("sourceRoot");
    result.filesRenamed = reader.signedInteger("filesRenamed");
    result.verified = reader.flag("verified");
    // Required in this record, unlike in MaintenanceStatus: null or a missing key throws.
    result.recordPath = reader.text("recordPath");
    return result;
}

CopyArguments decode(const json& value, Tag<CopyArguments>) {
    const JSONObjectReader reader(value);
    CopyArguments arguments;
    arguments.sourceRoot = reader.text("sourceRoot");
    arguments.targetPath = reader.text("targetPath");
    arguments.folderName = reader.text("folderName");
    // The order and any duplicates are kept as received, and an empty list is accepted.
    arguments.trackPaths = reader.texts("trackPaths");
    arguments.numberedNames = reader.flag("numberedNames");
    return arguments;
}

DiagnosticArguments decode(const json& value, Tag<DiagnosticArguments>) {
    const JSONObjectReader reader(value);
    DiagnosticArguments arguments;
    arguments.targetPath = reader.text("targetPath");
    arguments.folderName = reader.text("folderName");
    return arguments;
}

SortArguments decode(const json& value, Tag<SortArguments>) {
    const JSONObjectReader reader(value);
    SortArguments arguments;
    arguments.tracks = reader.records<Track>("tracks");
    // The name of the rule is not checked here; sortTracks fails on one it does not know.
    arguments.rule = reader.text("rule");
    return arguments;
}

MoveArguments decode(const json& value, Tag<MoveArguments>) {
    const JSONObjectReader reader(value);
    MoveArguments arguments;
    arguments.tracks = reader.records<Track>("tracks");
    arguments.id = reader.text("id");
    // Any signed 64-bit integer passes, including 0 and negative ones; moveTrack decides whether
    // the position exists.
    arguments.position = reader.signedInteger("position");
    return arguments;
}

OutputArguments decode(const json& value, Tag<OutputArguments>) {
    const JSONObjectReader reader(value);
    OutputArguments arguments;
    arguments.tracks = reader.records<Track>("tracks");
    // Must be given explicitly as true or false; leaving it out does not mean false.
    arguments.numberedNames = reader.flag("numberedNames");
    return arguments;
}

MaintenanceArguments decode(const json& value, Tag<MaintenanceArguments>) {
    const JSONObjectReader reader(value);
    MaintenanceArguments arguments;
    arguments.sourceRoot = reader.text("sourceRoot");
    arguments.trackPaths = reader.texts("trackPaths");
    return arguments;
}

ApplyArguments decode(const json& value, Tag<ApplyArguments>) {
    const JSONObjectReader reader(value);
    ApplyArguments arguments;
    // Empty text passes as well; only the type and the UTF-8 form are checked.
    arguments.token = reader.text("token");
    return arguments;
}

SourceArguments decode(const json& value, Tag<SourceArguments>) {
    const JSONObjectReader reader(value);
    SourceArguments arguments;
    arguments.sourceRoot = reader.text("sourceRoot");
    return arguments;
}

PathArguments decode(const json& value, Tag<PathArguments>) {
    const JSONObjectReader reader(value);
    PathArguments arguments;
    arguments.path = reader.text("path");
    return arguments;
}

// The value is not looked at, so null, a list or an object with extra keys all decode without an
// error.
EmptyArguments decode(const json&, Tag<EmptyArguments>) { return {}; }

// The same checks as readText, but for a value that stands alone, so the messages name no key.
std::string decode(const json& value, Tag<std::string>) {
    if (!value.is_string()) throw JSONCodingError("Expected text");
    const std::string& text = value.get_ref<const std::string&>();
    if (!isValidUTF8(text)) throw JSONCodingError("Text is not valid UTF-8");
    return text;
}

// Adds the index of a list that has no key of its own: index 2 with the inner location
// "entries[1]" gives "[2].entries[1]". An outer key can then be put in front without a dot, as
// memberLocation does.
void rethrowInElement(const JSONCodingError& error, std::size_t index) {
    throw JSONCodingError(error.reason(), json_detail::elementLocation("", index, error.location()));
}

// Carries no location, since the value itself is of the wrong kind and no element has been
// reached.
void failNotAnArray() { throw JSONCodingError("Expected a JSON array"); }

} // namespace json_detail
} // namespace usbmelodrift
