/*
 * Holds a JSON value as a variant and writes it as text in one recursive walk. Values are built
 * from the inside out: an Object or Array is filled with add and then wrapped in an ExactJSON,
 * which can itself be added to another container. Each serialize starts an empty string and hands
 * it to appendTo, which passes that same string down through nested values, so no intermediate
 * texts are joined.
 */
#include "engine/foundation/exact_json.hpp"

#include <algorithm>
#include <stdexcept>

namespace usbmelodrift {

ExactJSON::ExactJSON() : value_(Null{}) {}
ExactJSON::ExactJSON(std::nullptr_t) : value_(Null{}) {}
ExactJSON::ExactJSON(bool value) : value_(value) {}
ExactJSON::ExactJSON(std::string text) : value_(std::move(text)) {}
ExactJSON::ExactJSON(std::string_view text) : value_(std::string(text)) {}
// Without this overload a string literal would pick the bool constructor, because pointer to bool
// is a built-in conversion and beats one to a string class. The pointer must not be null.
ExactJSON::ExactJSON(const char* text) : value_(std::string(text)) {}
// The container is moved behind a shared pointer to const, so copies of the value share one tree
// and cannot alter it.
ExactJSON::ExactJSON(Object object)
    : value_(std::make_shared<const Object>(std::move(object))) {}
ExactJSON::ExactJSON(Array array) : value_(std::make_shared<const Array>(std::move(array))) {}

std::string ExactJSON::serialize() const {
    std::string out;
    appendTo(out);
    return out;
}

void ExactJSON::appendTo(std::string& out) const {
    struct Visitor {
        std::string& out;
        void operator()(const Null&) const { out += "null"; }
        void operator()(bool value) const { out += value ? "true" : "false"; }
        void operator()(std::int64_t value) const { out += std::to_string(value); }
        void operator()(std::uint64_t value) const { out += std::to_string(value); }
        void operator()(const std::string& text) const { appendJSONString(out, text); }
        void operator()(const std::shared_ptr<const Object>& object) const { object->appendTo(out); }
        void operator()(const std::shared_ptr<const Array>& array) const { array->appendTo(out); }
    };
    std::visit(Visitor{out}, value_);
}

ExactJSON::Object::Object(bool sortedKeys) : sortedKeys_(sortedKeys) {}

ExactJSON::Object& ExactJSON::Object::add(std::string key, ExactJSON value) {
    // The scan runs before the insert, so a duplicate throws with the object unchanged. It is
    // linear, which makes building an object quadratic in its member count.
    for (const auto& member : members_) {
        if (member.first == key) {
            throw std::logic_error("duplicate JSON key: " + key);
        }
    }
    members_.emplace_back(std::move(key), std::move(value));
    return *this;
}

std::string ExactJSON::Object::serialize() const {
    std::string out;
    appendTo(out);
    return out;
}

void ExactJSON::Object::appendTo(std::string& out) const {
    // Pointers are sorted rather than the members, so this const method leaves the insertion order
    // in members_ intact.
    std::vector<const std::pair<std::string, ExactJSON>*> order;
    order.reserve(members_.size());
    for (const auto& member : members_) {
        order.push_back(&member);
    }
    if (sortedKeys_) {
        // std::string compares as unsigned bytes (char_traits<char>::lt is unsigned).
        std::sort(order.begin(), order.end(),
                  [](const auto* a, const auto* b) { return a->first < b->first; });
    }
    out += '{';
    bool first = true;
    for (const auto* member : order) {
        if (!first) {
            out += ',';
        }
        first = false;
        appendJSONString(out, member->first);
        out += ':';
        member->second.appendTo(out);
    }
    out += '}';
}

ExactJSON::Array& ExactJSON::Array::add(ExactJSON value) {
    elements_.push_back(std::move(value));
    return *this;
}

std::string ExactJSON::Array::serialize() const {
    std::string out;
    appendTo(out);
    return out;
}

void ExactJSON::Array::appendTo(std::string& out) const {
    out += '[';
    bool first = true;
    for (const auto& element : elements_) {
        if (!first) {
            out += ',';
        }
        first = false;
        element.appendTo(out);
    }
    out += ']';
}

void appendJSONString(std::string& out, std::string_view text) {
    static const char hexDigits[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the test
        // below 0x20; the unsigned copy keeps them out of the escape branch.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += hexDigits[byte >> 4];
                out += hexDigits[byte & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

} // namespace usbmelodrift
