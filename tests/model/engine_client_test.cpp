// The production door over a real engine: replies come back on the GUI thread and
// never before they are awaited, early cancellation reaches the engine, a reply of
// the wrong form fails with the decoder's text, and the progress snapshot is empty
// while the engine is idle.

#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QThread>

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include "app/model/engine_client.hpp"
#include "support/scratch_folder.hpp"
#include "support/test_volume_policy.hpp"
#include "support_qt/scripted_engine.hpp"

using namespace usbmelodrift;
using usbmelodrift::testsupport::spinUntil;
using usbmelodrift::testsupport::TestVolumePolicy;

namespace {

class EngineClientTest : public ::testing::Test {
protected:
    EngineClientTest()
        : policy(std::make_shared<TestVolumePolicy>(volume.path())),
          door(policy, std::nullopt),
          client(door) {}

    template <class Reply>
    EngineCall call(const std::string& operation, const std::string& requestID, nlohmann::json arguments) {
        return makeEngineCall<Reply>(operation, requestID, [arguments] { return EngineRecord::of(arguments); });
    }

    // Awaits the call in a coroutine and reports where it was resumed.
    struct Outcome {
        std::optional<EngineReply> reply;
        bool resumedOnGUIThread = false;
    };
    QCoro::Task<> await(EngineCall made, Outcome* outcome) {
        outcome->reply = co_await client.execute(std::move(made));
        outcome->resumedOnGUIThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    }
    Outcome run(EngineCall made) {
        Outcome outcome;
        await(std::move(made), &outcome);
        EXPECT_FALSE(outcome.reply.has_value()) << "the reply arrived before the event loop ran";
        EXPECT_TRUE(spinUntil([&] { return outcome.reply.has_value(); }));
        return outcome;
    }

    usbmelodrift::testing::ScratchFolder volume;
    std::shared_ptr<TestVolumePolicy> policy;
    NativeEngine door;
    NativeEngineClient client;
};

TEST_F(EngineClientTest, ARecordComesBackOnTheGUIThread) {
    const auto outcome = run(call<Drive>("validateTarget", "R-1", {{"path", volume.path()}}));
    ASSERT_EQ(outcome.reply->index(), 0u);
    EXPECT_EQ(std::any_cast<Drive>(std::get<0>(*outcome.reply)).name, "TESTSTICK");
    EXPECT_TRUE(outcome.resumedOnGUIThread);
}

TEST_F(EngineClientTest, FailuresComeBackAsTheirText) {
    struct Case {
        const char* name;
        std::string operation;
        std::string requestID;
        bool cancelFirst;
        std::string contains;
    };
    const std::vector<Case> cases = {
        {"cancelled before it started", "drives", "R-2", true, "operation:cancelled"},
        {"engine refusal", "validateTarget", "R-3", false, "usb_target:unavailable"},
        {"unknown operation", "bogus", "R-4", false, "Unknown native operation: bogus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.cancelFirst) client.cancel(c.requestID);
        const auto outcome = run(call<Drive>(c.operation, c.requestID, {{"path", "/elsewhere"}}));
        ASSERT_EQ(outcome.reply->index(), 1u);
        EXPECT_NE(std::get<1>(*outcome.reply).message.find(c.contains), std::string::npos)
            << std::get<1>(*outcome.reply).message;
    }
    // A reply of another form than the caller's record: the decoder's text.
    const auto mismatched = run(call<MaintenanceStatus>("validateTarget", "R-5", {{"path", volume.path()}}));
    ASSERT_EQ(mismatched.reply->index(), 1u);
    EXPECT_NE(std::get<1>(*mismatched.reply).message.find("state"), std::string::npos);
}

TEST_F(EngineClientTest, TheSnapshotIsEmptyWhileTheEngineIsIdle) {
    std::optional<OperationContext::Snapshot> read = OperationContext::Snapshot{};
    std::thread([&] { read = client.progressSnapshot(); }).join();
    EXPECT_FALSE(read.has_value());
}

} // namespace
