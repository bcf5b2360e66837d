/*
 * Converts file identities and fingerprints to JSON objects and back, with the identity nested as
 * an object of its own inside a fingerprint. The encoding and decoding halves share no constants
 * for their keys, so a key renamed in one must be renamed in the other, or fingerprints already
 * written no longer decode.
 */
#include "engine/foundation/fingerprint_json.hpp"

namespace usbmelodrift {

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
    const JSONObjectReader reader(json);
    FileIdentity identity;
    identity.device = reader.signedInteger32("device");
    identity.inode = reader.unsignedInteger("inode");
    return identity;
}

Fingerprint decode(const nlohmann::json& json, Tag<Fingerprint>) {
    const JSONObjectReader reader(json);
    Fingerprint fingerprint;
    fingerprint.identity = reader.record<FileIdentity>("identity");
    fingerprint.size = reader.signedInteger("size");
    fingerprint.sha256 = reader.text("sha256");
    return fingerprint;
}

} // namespace json_detail

} // namespace usbmelodrift
