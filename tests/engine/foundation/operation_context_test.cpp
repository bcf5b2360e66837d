/*
 * Checks that a cancelled operation fails at its next check, that its progress snapshot holds the
 * latest report, and that a SHA-256 digest is rendered as lower-case hex.
 */
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/operation_context.hpp"

using namespace usbmelodrift;

TEST(OperationContext, CancelFailsAtNextCheckOnly) {
    OperationContext context("r1");
    EXPECT_NO_THROW(context.checkCancelled());
    // Marking twice must be harmless, and neither call throws: the failure surfaces only at
    // checkCancelled.
    context.markCancelled();
    context.markCancelled();
    try {
        context.checkCancelled();
        FAIL() << "expected a failure";
    } catch (const CoreFailure& failure) {
        EXPECT_EQ(failure.message, "operation:cancelled");
    }
}

TEST(OperationContext, ProgressAbsentUntilFirstReportAndOnlyNewestKept) {
    int observed = 0;
    OperationContext context("r2", [&](const FileProgress&) { ++observed; });
    EXPECT_FALSE(context.readProgress().latest.has_value());
    context.publish({"copying", 1, 3, 10, "a.mp3"});
    context.publish({"verifying", 2, 3, 20, "b.mp3"});
    auto snapshot = context.readProgress();
    EXPECT_EQ(snapshot.requestID, "r2");
    ASSERT_TRUE(snapshot.latest.has_value());
    EXPECT_EQ(snapshot.latest->phase, "verifying");
    EXPECT_EQ(snapshot.latest->currentFile, "b.mp3");
    // The observer ran once per publish, so it saw both reports although the snapshot keeps only
    // the second.
    EXPECT_EQ(observed, 2);
}

TEST(HexString, EmptyMessageDigestIsLowerCaseStandardValue) {
    std::array<std::uint8_t, 32> digest{};
    // With length zero, no byte is read through the null pointer.
    SHA256(nullptr, 0, digest.data());
    EXPECT_EQ(hexString(digest), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}
