#pragma once

// The one writer of the engine's exact-form JSON documents (copy manifest,
// maintenance record, journal lines). Their bytes are fixed, and digests are
// taken over them, so this writer produces one form only:
// - compact: no space, tab or line break anywhere, and no newline at the end;
// - object members in the order they were added, or, for an object built with
//   `sortedKeys`, in ascending byte order of their UTF-8 keys (a byte-order sort
//   of ASCII field names is their plain alphabetical order); duplicate keys are
//   a programming error and fail with std::logic_error;
// - strings: '"' and '\' escaped with a backslash, every '/' written as "\/",
//   U+0008, U+0009, U+000A, U+000C and U+000D as \b \t \n \f \r, every other
//   byte below 0x20 as \u00XX with lower-case hex digits; every other byte,
//   non-ASCII UTF-8 included, is copied unchanged (the text is not validated);
// - integers in plain decimal (a minus sign for negative values), exactly, for
//   the whole signed and unsigned 64-bit ranges; booleans true/false; null.
// Floating-point values are deliberately not supported: no exact document has one.

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace usbmelodrift {

class ExactJSON {
public:
    class Object;
    class Array;

    ExactJSON();                           // null
    ExactJSON(std::nullptr_t);             // null
    ExactJSON(bool value);
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    ExactJSON(T value) {
        if constexpr (std::is_signed_v<T>) {
            value_ = static_cast<std::int64_t>(value);
        } else {
            value_ = static_cast<std::uint64_t>(value);
        }
    }
    ExactJSON(std::string text);
    ExactJSON(std::string_view text);
    ExactJSON(const char* text);
    ExactJSON(Object object);
    ExactJSON(Array array);

    // The compact text of this value.
    std::string serialize() const;
    void appendTo(std::string& out) const;

private:
    struct Null {};
    std::variant<Null, bool, std::int64_t, std::uint64_t, std::string,
                 std::shared_ptr<const Object>, std::shared_ptr<const Array>>
        value_;
};

class ExactJSON::Object {
public:
    explicit Object(bool sortedKeys = false);

    // Adds a member; in an unsorted object members are written in this order.
    Object& add(std::string key, ExactJSON value);
    bool empty() const { return members_.empty(); }

    std::string serialize() const;
    void appendTo(std::string& out) const;

private:
    bool sortedKeys_;
    std::vector<std::pair<std::string, ExactJSON>> members_;
};

class ExactJSON::Array {
public:
    Array() = default;
    Array& add(ExactJSON value);
    bool empty() const { return elements_.empty(); }

    std::string serialize() const;
    void appendTo(std::string& out) const;

private:
    std::vector<ExactJSON> elements_;
};

// Appends `text` as a JSON string literal (with its quotation marks) in the
// escaping described above.
void appendJSONString(std::string& out, std::string_view text);

} // namespace usbmelodrift
