// The one JSON text parser of the engine. Everything it reads may come from a USB
// volume (journal records and event lines) or from the door's callers, so it is
// bounded: objects and arrays nest at most maximumJSONDepth levels, a text holds at
// most maximumJSONValues values, and its failure texts never quote the input, so
// they are always valid UTF-8. The text is exactly one value: only JSON whitespace
// may follow it.

#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/exact_json.hpp"
#include "engine/foundation/records_json.hpp"

namespace usbmelodrift {

namespace {

using nlohmann::json;

// Shortens a key for a failure text to at most 64 bytes without splitting a
// UTF-8 sequence. Keys reach here only after the lexer proved them UTF-8.
std::string keyForMessage(const std::string& key) {
    constexpr std::size_t limit = 64;
    if (key.size() <= limit) return key;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(key[end]) & 0xC0) == 0x80) --end;
    return key.substr(0, end) + "...";
}

// Builds the value from the parser's events, refusing duplicate keys and nesting
// beyond the limit. A refusal stops the parser at once (handlers return false).
class BoundedBuilder {
public:
    json root;
    std::string failure; // empty while the text is acceptable

    bool null() { return add(json(nullptr)); }
    bool boolean(bool value) { return add(json(value)); }
    bool number_integer(json::number_integer_t value) { return add(json(value)); }
    bool number_unsigned(json::number_unsigned_t value) { return add(json(value)); }
    bool number_float(json::number_float_t value, const json::string_t&) { return add(json(value)); }
    bool string(json::string_t& value) { return add(json(std::move(value))); }
    bool binary(json::binary_t&) { return refuse("Invalid JSON text: binary value"); }

    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(json::string_t& name) {
        Level& level = levels.back();
        if (level.value->contains(name)) {
            std::string text;
            appendJSONString(text, keyForMessage(name));
            return refuse("Duplicate key " + text);
        }
        level.key = std::move(name);
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
        // The parser's own text quotes the bytes it stopped at; only the place (counted
        // from 1) is kept.
        return refuse("Invalid JSON text at byte " + std::to_string(position));
    }

private:
    struct Level {
        json* value;
        std::string key; // the member being read, for an object
    };

    bool refuse(std::string text) {
        if (failure.empty()) failure = std::move(text);
        return false;
    }

    // Puts a finished value where it belongs and returns where it now lives.
    json* place(json&& value) {
        ++values;
        if (levels.empty()) {
            root = std::move(value);
            return &root;
        }
        Level& level = levels.back();
        if (level.value->is_array()) {
            level.value->push_back(std::move(value));
            return &level.value->back();
        }
        json& slot = (*level.value)[level.key];
        slot = std::move(value);
        return &slot;
    }

    bool add(json&& value) {
        if (values >= maximumJSONValues) return tooMany();
        place(std::move(value));
        return true;
    }

    bool tooMany() {
        return refuse("Invalid JSON text: more than " + std::to_string(maximumJSONValues) + " values");
    }

    bool open(json&& container) {
        if (values >= maximumJSONValues) return tooMany();
        if (levels.size() >= maximumJSONDepth) {
            return refuse("Invalid JSON text: nested deeper than " + std::to_string(maximumJSONDepth) +
                          " levels");
        }
        json* where = place(std::move(container));
        levels.push_back(Level{where, {}});
        return true;
    }

    bool close() {
        levels.pop_back();
        return true;
    }

    std::vector<Level> levels;
    std::size_t values = 0;
};

} // namespace

json parseJSONText(std::string_view text) {
    // The parser takes a NUL byte for the end of the text, so "1" followed by NUL and
    // anything at all would read as 1. No JSON text holds a NUL byte anywhere (inside
    // a string it must be escaped), so the text is refused at the first one.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        throw JSONCodingError("Invalid JSON text at byte " + std::to_string(nul + 1));
    }
    BoundedBuilder builder;
    const bool accepted = json::sax_parse(text.begin(), text.end(), &builder);
    if (!accepted || !builder.failure.empty()) {
        throw JSONCodingError(builder.failure.empty() ? "Invalid JSON text" : builder.failure);
    }
    return std::move(builder.root);
}

} // namespace usbmelodrift
