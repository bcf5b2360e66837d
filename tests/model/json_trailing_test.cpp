// The history file holds exactly one JSON value: only JSON whitespace may follow it.

#include <string>

#include <gtest/gtest.h>

#include "app/model/model_json.hpp"
#include "support/json_tails.hpp"

namespace usbmelodrift {
namespace {

// Fault pinned: a NUL byte after the document was taken as the end of the file, so
// whatever followed it was never looked at.
TEST(HistoryFileEnd, NothingButWhitespaceFollowsTheDocument) {
    const std::string document = R"({"version":1,"devices":[]})";
    for (const auto& tail : testing::jsonTails()) {
        SCOPED_TRACE(tail.what);
        const std::string text = document + tail.bytes;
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
