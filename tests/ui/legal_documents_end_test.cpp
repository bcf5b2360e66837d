// The legal documents file holds exactly one JSON value: only JSON whitespace may
// follow it, or the documents are not shown from it.

#include <string>

#include <gtest/gtest.h>

#include "app/ui/info_views.hpp"
#include "support/json_tails.hpp"

namespace {

// Fault pinned: a NUL byte after the documents was taken as the end of the file.
TEST(LegalDocumentsEnd, NothingButWhitespaceFollowsTheDocuments) {
    const std::string documents = R"({"terms":{"title":"Terms","sections":[]}})";
    for (const auto& tail : usbmelodrift::testing::jsonTails()) {
        SCOPED_TRACE(tail.what);
        const std::string text = documents + tail.bytes;
        const auto decoded =
            usbmelodrift::ui::decodeLegalDocuments(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
        EXPECT_EQ(decoded.has_value(), tail.accepted);
    }
}

} // namespace
