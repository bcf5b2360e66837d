#pragma once

// The one strict JSON codec of the records (see records.hpp).
//
// Encoding: every field under its key ("extension" for Track::fileExtension);
// absent optionals are left out, never written as null. A non-finite double or
// text that is not well-formed UTF-8 fails the encoding.
//
// Decoding: the input must be an object (EmptyArguments accepts any value).
// Required keys must be present, not null and of the field's kind; a missing or
// null optional reads as absent. Integers must be JSON integers the field can
// hold (no fractions, no floats, no booleans, no negatives into unsigned).
// Unknown keys are ignored. Any failure ends the whole decoding.
//
// Every coding failure throws JSONCodingError, never CoreFailure.

#include <cstddef>
#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/foundation/records.hpp"

namespace usbmelodrift {

// what() is the reason, then " in " and the location when there is one, then
// a full stop: "Missing key \"path\" in tracks[2]." or "Missing key \"path\".".
class JSONCodingError : public std::runtime_error {
public:
    explicit JSONCodingError(std::string reason, std::string location = {});

    const std::string& reason() const noexcept { return reason_; }
    // Where in the value the failure lies ("tracks[2]", "[0]"), empty at the top.
    const std::string& location() const noexcept { return location_; }

private:
    std::string reason_;
    std::string location_;
};

// ---- Encoding -------------------------------------------------------------

nlohmann::json toJSON(const Track& value);
nlohmann::json toJSON(const ScanResult& value);
nlohmann::json toJSON(const Drive& value);
nlohmann::json toJSON(const FileProgress& value);
nlohmann::json toJSON(const PrepareResult& value);
nlohmann::json toJSON(const OutputName& value);
nlohmann::json toJSON(const MaintenanceStatus& value);
nlohmann::json toJSON(const MaintenanceEntry& value);
nlohmann::json toJSON(const MaintenancePlan& value);
nlohmann::json toJSON(const MaintenanceResult& value);
nlohmann::json toJSON(const CopyArguments& value);
nlohmann::json toJSON(const DiagnosticArguments& value);
nlohmann::json toJSON(const SortArguments& value);
nlohmann::json toJSON(const MoveArguments& value);
nlohmann::json toJSON(const OutputArguments& value);
nlohmann::json toJSON(const MaintenanceArguments& value);
nlohmann::json toJSON(const ApplyArguments& value);
nlohmann::json toJSON(const SourceArguments& value);
nlohmann::json toJSON(const PathArguments& value);
nlohmann::json toJSON(const EmptyArguments& value);
nlohmann::json toJSON(const std::string& value); // fails on ill-formed UTF-8

namespace json_detail {
// Adds the position of element `index` of a top-level array to a failure.
[[noreturn]] void rethrowInElement(const JSONCodingError& error, std::size_t index);
// Location of a failure at `inner` inside the member `key` (or element `key[index]`).
std::string memberLocation(std::string_view key, const std::string& inner);
std::string elementLocation(std::string_view key, std::size_t index, const std::string& inner);
} // namespace json_detail

template <class T>
nlohmann::json toJSON(const std::vector<T>& values) {
    nlohmann::json array = nlohmann::json::array();
    for (std::size_t index = 0; index < values.size(); ++index) {
        try {
            array.push_back(toJSON(values[index]));
        } catch (const JSONCodingError& error) {
            json_detail::rethrowInElement(error, index);
        }
    }
    return array;
}

// Compact JSON text. Fails with JSONCodingError on text that is not UTF-8.
std::string dumpJSON(const nlohmann::json& json);

template <class T>
std::string encodeRecordText(const T& value) {
    return dumpJSON(toJSON(value));
}

// ---- Decoding -------------------------------------------------------------

// Objects and arrays nest at most this deep in any JSON text the engine reads; the
// deepest record is five levels.
inline constexpr std::size_t maximumJSONDepth = 32;
// And hold at most this many values (scalars, arrays and objects): the largest record,
// a scan result of 100,000 tracks, has about 1.3 million. This bounds the memory and
// time a 64 MiB journal record can claim.
inline constexpr std::size_t maximumJSONValues = 2'000'000;

// Parses exactly one JSON value (whitespace around it allowed, nothing else). Strings
// must be UTF-8; a key that occurs twice in one object, or nesting deeper than
// maximumJSONDepth, or more than maximumJSONValues values, fails like a syntax error: JSONCodingError, whose text never
// quotes the input's bytes. Memory stays proportional to the text (json_text.cpp).
nlohmann::json parseJSONText(std::string_view text);

namespace json_detail {

template <class T>
struct Tag {};

Track decode(const nlohmann::json& json, Tag<Track>);
ScanResult decode(const nlohmann::json& json, Tag<ScanResult>);
Drive decode(const nlohmann::json& json, Tag<Drive>);
FileProgress decode(const nlohmann::json& json, Tag<FileProgress>);
PrepareResult decode(const nlohmann::json& json, Tag<PrepareResult>);
OutputName decode(const nlohmann::json& json, Tag<OutputName>);
MaintenanceStatus decode(const nlohmann::json& json, Tag<MaintenanceStatus>);
MaintenanceEntry decode(const nlohmann::json& json, Tag<MaintenanceEntry>);
MaintenancePlan decode(const nlohmann::json& json, Tag<MaintenancePlan>);
MaintenanceResult decode(const nlohmann::json& json, Tag<MaintenanceResult>);
CopyArguments decode(const nlohmann::json& json, Tag<CopyArguments>);
DiagnosticArguments decode(const nlohmann::json& json, Tag<DiagnosticArguments>);
SortArguments decode(const nlohmann::json& json, Tag<SortArguments>);
MoveArguments decode(const nlohmann::json& json, Tag<MoveArguments>);
OutputArguments decode(const nlohmann::json& json, Tag<OutputArguments>);
MaintenanceArguments decode(const nlohmann::json& json, Tag<MaintenanceArguments>);
ApplyArguments decode(const nlohmann::json& json, Tag<ApplyArguments>);
SourceArguments decode(const nlohmann::json& json, Tag<SourceArguments>);
PathArguments decode(const nlohmann::json& json, Tag<PathArguments>);
EmptyArguments decode(const nlohmann::json& json, Tag<EmptyArguments>);
std::string decode(const nlohmann::json& json, Tag<std::string>);

[[noreturn]] void failNotAnArray();

template <class T>
std::vector<T> decode(const nlohmann::json& json, Tag<std::vector<T>>) {
    if (!json.is_array()) failNotAnArray();
    std::vector<T> values;
    values.reserve(json.size());
    for (std::size_t index = 0; index < json.size(); ++index) {
        try {
            values.push_back(decode(json[index], Tag<T>{}));
        } catch (const JSONCodingError& error) {
            rethrowInElement(error, index);
        }
    }
    return values;
}

} // namespace json_detail

// Decodes one record (or a std::vector of records) from a parsed JSON value.
template <class T>
T decodeRecord(const nlohmann::json& json) {
    // Unqualified, so decoders declared by other parts of the engine (fingerprints, the
    // journal's records) are found through the tag at the point of use.
    using json_detail::decode;
    return decode(json, json_detail::Tag<T>{});
}

// Parses the text, then decodes it.
template <class T>
T decodeRecordText(std::string_view text) {
    return decodeRecord<T>(parseJSONText(text));
}

// The checked reader of one JSON object, shared by every decoder of the engine: a
// required key must be present and not null; an optional key that is missing or null
// is absent; text is a JSON string of valid UTF-8; integers are whole JSON numbers the
// field can hold (never floats or booleans); flags are true or false; unknown keys are
// ignored. Failures are JSONCodingError naming the key and, for nested values, where.
class JSONObjectReader {
public:
    explicit JSONObjectReader(const nlohmann::json& value);

    std::string text(const char* key) const;
    std::optional<std::string> optionalText(const char* key) const;
    std::int64_t signedInteger(const char* key) const;
    std::optional<std::int64_t> optionalSignedInteger(const char* key) const;
    std::int32_t signedInteger32(const char* key) const;
    std::uint64_t unsignedInteger(const char* key) const;
    std::optional<double> optionalNumber(const char* key) const;
    bool flag(const char* key) const;
    std::vector<std::string> texts(const char* key) const;

    // A nested record, decoded by its own codec.
    template <class T>
    T record(const char* key) const {
        return nested<T>(required(key), key);
    }
    template <class T>
    std::optional<T> optionalRecord(const char* key) const {
        const nlohmann::json* value = optional(key);
        if (!value) return std::nullopt;
        return nested<T>(*value, key);
    }
    template <class T>
    std::vector<T> records(const char* key) const {
        const nlohmann::json& value = array(key);
        std::vector<T> result;
        result.reserve(value.size());
        for (std::size_t index = 0; index < value.size(); ++index) {
            try {
                result.push_back(decodeRecord<T>(value[index]));
            } catch (const JSONCodingError& error) {
                throw JSONCodingError(error.reason(),
                                      json_detail::elementLocation(key, index, error.location()));
            }
        }
        return result;
    }

private:
    const nlohmann::json& required(const char* key) const;
    const nlohmann::json* optional(const char* key) const;
    const nlohmann::json& array(const char* key) const;
    template <class T>
    static T nested(const nlohmann::json& value, const char* key) {
        try {
            return decodeRecord<T>(value);
        } catch (const JSONCodingError& error) {
            throw JSONCodingError(error.reason(), json_detail::memberLocation(key, error.location()));
        }
    }

    const nlohmann::json& object;
};

} // namespace usbmelodrift
