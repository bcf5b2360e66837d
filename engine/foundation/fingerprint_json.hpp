#pragma once

// JSON coding of FileIdentity and Fingerprint, in the records codec's style and with
// its strict rules: keys equal the field names, every key is required and not null,
// integers must be JSON integers that fit the field (a device outside the signed 32-bit
// range, a negative inode, a size outside the signed 64-bit range fail), "sha256" must
// be a string, unknown keys are ignored. Failures throw JSONCodingError.
//
//     nlohmann::json json = toJSON(fingerprint);
//     Fingerprint back = decodeRecord<Fingerprint>(json);

#include <nlohmann/json.hpp>

#include "engine/foundation/fingerprint.hpp"
#include "engine/foundation/records_json.hpp"

namespace usbmelodrift {

nlohmann::json toJSON(const FileIdentity& value);
nlohmann::json toJSON(const Fingerprint& value);

namespace json_detail {
FileIdentity decode(const nlohmann::json& json, Tag<FileIdentity>);
Fingerprint decode(const nlohmann::json& json, Tag<Fingerprint>);
} // namespace json_detail

template <>
inline FileIdentity decodeRecord<FileIdentity>(const nlohmann::json& json) {
    return json_detail::decode(json, json_detail::Tag<FileIdentity>{});
}

template <>
inline Fingerprint decodeRecord<Fingerprint>(const nlohmann::json& json) {
    return json_detail::decode(json, json_detail::Tag<Fingerprint>{});
}

} // namespace usbmelodrift
