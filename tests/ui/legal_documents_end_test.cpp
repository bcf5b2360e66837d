// The legal documents file holds exactly one JSON value: only JSON whitespace may
// follow it, or the documents are not shown from it.

#include <string>

#include <gtest/gtest.h>

#include "app/ui/info_views.hpp"

namespace {

using namespace std::string_literals;

// Fault pinned: a NUL byte after the documents was taken as the end of the file.
TEST(LegalDocumentsEnd, NothingButWhitespaceFollowsTheDocuments) {
    const std::string documents = R"({"terms":{"title":"Terms","sections":[]}})";
    const struct {
        const char* what;
        std::string tail;
        bool decodes;
    } tails[] = {
        {"nothing", "", true},
        {"JSON whitespace", "\n\n ", true},
        {"a NUL byte", "\0"s, false},
        {"a NUL byte and more", "\0garbage"s, false},
        {"a second object", "{}", false},
    };
    for (const auto& tail : tails) {
        SCOPED_TRACE(tail.what);
        const std::string text = documents + tail.tail;
        const auto decoded =
            usbmelodrift::ui::decodeLegalDocuments(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
        EXPECT_EQ(decoded.has_value(), tail.decodes);
    }
}

} // namespace
