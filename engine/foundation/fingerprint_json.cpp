#include "engine/foundation/fingerprint_json.hpp"

#include <cstdint>
#include <limits>
#include <string>

namespace usbmelodrift {

namespace {

const nlohmann::json& required(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) throw JSONCodingError("Expected an object.");
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        throw JSONCodingError(std::string("Missing key \"") + key + "\".");
    }
    return *found;
}

[[noreturn]] void outOfRange(const char* key) {
    throw JSONCodingError(std::string("The value of \"") + key + "\" is not an integer in range.");
}

// A JSON integer (never a float or boolean) between the bounds.
std::int64_t signedInteger(const nlohmann::json& object, const char* key, std::int64_t low,
                           std::int64_t high) {
    const nlohmann::json& value = required(object, key);
    std::int64_t number = 0;
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            outOfRange(key);
        }
        number = static_cast<std::int64_t>(unsignedValue);
    } else if (value.is_number_integer()) {
        number = value.get<std::int64_t>();
    } else {
        outOfRange(key);
    }
    if (number < low || number > high) outOfRange(key);
    return number;
}

std::uint64_t unsignedInteger(const nlohmann::json& object, const char* key) {
    const nlohmann::json& value = required(object, key);
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= 0) return static_cast<std::uint64_t>(number);
    }
    outOfRange(key);
}

} // namespace

nlohmann::json toJSON(const FileIdentity& value) {
    nlohmann::json json = nlohmann::json::object();
    json["device"] = value.device;
    json["inode"] = value.inode;
    return json;
}

nlohmann::json toJSON(const Fingerprint& value) {
    nlohmann::json json = nlohmann::json::object();
    json["identity"] = toJSON(value.identity);
    json["size"] = value.size;
    json["sha256"] = value.sha256;
    return json;
}

namespace json_detail {

FileIdentity decode(const nlohmann::json& json, Tag<FileIdentity>) {
    FileIdentity identity;
    identity.device = static_cast<std::int32_t>(signedInteger(
        json, "device", std::numeric_limits<std::int32_t>::min(),
        std::numeric_limits<std::int32_t>::max()));
    identity.inode = unsignedInteger(json, "inode");
    return identity;
}

Fingerprint decode(const nlohmann::json& json, Tag<Fingerprint>) {
    Fingerprint fingerprint;
    fingerprint.identity = decode(required(json, "identity"), Tag<FileIdentity>{});
    fingerprint.size = signedInteger(json, "size", std::numeric_limits<std::int64_t>::min(),
                                     std::numeric_limits<std::int64_t>::max());
    const nlohmann::json& digest = required(json, "sha256");
    if (!digest.is_string()) throw JSONCodingError("The value of \"sha256\" is not a string.");
    fingerprint.sha256 = digest.get<std::string>();
    return fingerprint;
}

} // namespace json_detail

} // namespace usbmelodrift
