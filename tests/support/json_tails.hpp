#pragma once

// What may follow a JSON text's one value, for the tests of every reader: JSON
// whitespace only. A NUL byte is refused like any other byte.

#include <string>
#include <vector>

namespace usbmelodrift::testing {

struct JSONTail {
    const char* what;
    std::string bytes;
    bool accepted;
};

inline const std::vector<JSONTail>& jsonTails() {
    using namespace std::string_literals;
    static const std::vector<JSONTail> tails = {
        {"nothing", "", true},
        {"JSON whitespace", " \t\r\n", true},
        {"a NUL byte", "\0"s, false},
        {"a NUL byte and more", "\0{}garbage"s, false},
        {"whitespace, then a NUL byte", " \n\0"s, false},
        {"a second value", " {}", false},
        {"a letter", "x", false},
        {"a form feed, which is not JSON whitespace", "\f", false},
    };
    return tails;
}

} // namespace usbmelodrift::testing
