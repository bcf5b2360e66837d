// The history file holds exactly one JSON value: only JSON whitespace may follow it.

#include <string>

#include <gtest/gtest.h>

#include "app/model/model_json.hpp"

namespace usbmelodrift {
namespace {

using namespace std::string_literals;

// Fault pinned: a NUL byte after the document was taken as the end of the file, so
// whatever followed it was never looked at.
TEST(HistoryFileEnd, NothingButWhitespaceFollowsTheDocument) {
    const std::string document = R"({"version":1,"devices":[]})";
    const struct {
        const char* what;
        std::string tail;
        bool accepted;
    } tails[] = {
        {"nothing", "", true},
        {"JSON whitespace", "\n \t\r\n", true},
        {"a NUL byte", "\0"s, false},
        {"a NUL byte and a second document", "\0"s + document, false},
        {"a line feed, then a NUL byte", "\n\0"s, false},
        {"a second document", document, false},
    };
    for (const auto& tail : tails) {
        SCOPED_TRACE(tail.what);
        const std::string text = document + tail.tail;
        const QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
        if (tail.accepted) {
            EXPECT_EQ(decodeHistoryDocument(bytes).version, 1);
        } else {
            EXPECT_THROW(decodeHistoryDocument(bytes), JSONCodingError);
        }
    }
}

} // namespace
} // namespace usbmelodrift
