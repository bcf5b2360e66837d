// The busy runner: one operation at a time, the full reset at its end, failure
// texts, request IDs, Cancel before, between and during requests, and the progress
// poller that publishes only the progress of the request in flight.

#include <QRegularExpression>

#include "model/model_fixture.hpp"

using namespace usbmelodrift;
using namespace usbmelodrift::testsupport;

namespace {

// Supplies operation bodies that make real requests through the model, so that a test decides with
// its scripted engine where a request is answered, held or cancelled.
class RunnerTest : public ModelTest {
protected:
    // A body that makes the given requests one after the other.
    AppModel::OperationBody requestsBody(std::vector<std::string> operations) {
        // The body runs after the test's call has returned, so the names are captured by value and
        // then copied again into the coroutine's own frame, where they last until its end.
        return [this, operations]() -> QCoro::Task<> { return runRequests(operations); };
    }
    QCoro::Task<> runRequests(std::vector<std::string> operations) {
        // Each request is awaited before the next is made, and an exception leaves the loop, so
        // nothing is asked after a failure or a cancellation. Replies are decoded as a DriveList
        // whatever the operation is called.
        for (const auto& operation : operations) co_await model->request<DriveList>(operation.c_str(), nothing);
    }
    // Answers `first`, then Cancel is pressed, then one more request is made.
    QCoro::Task<> cancelBetween(std::vector<std::string> first) {
        for (const auto& operation : first) {
            engine->replyWith(operation, DriveList{});
            co_await model->request<DriveList>(operation.c_str(), nothing);
        }
        // No request is in flight at this point, so the cancellation can take effect only when the
        // next request is attempted.
        model->cancel();
        const auto before = model->activeRequestID();
        // The error is kept aside so that the request IDs can be compared first. It must then be
        // thrown again, since the runner makes the failure text from what leaves the body.
        std::exception_ptr error;
        try {
            co_await model->request<DriveList>("drives", nothing);
        } catch (...) {
            error = std::current_exception();
        }
        keptRequestID = model->activeRequestID() == before;
        if (error) std::rethrow_exception(error);
    }
    // Written inside the body and read by the test after waitIdle.
    bool keptRequestID = false;
    const EmptyArguments nothing{};
};

TEST_F(RunnerTest, StartReturnsBeforeTheBodyAndASecondStartIsRefused) {
    model->setMessage("old information");
    model->setFailure("old warning");
    bool bodyRan = false;
    bool secondRan = false;
    int busySignals = 0;
    QObject::connect(model.get(), &AppModel::busyChanged, [&](bool) { ++busySignals; });

    // A coroutine lambda reaches its captures through the lambda object, so the model has to keep
    // the body it was given until the operation ends. The captured locals must last as long, which
    // the waitIdle below ensures.
    ASSERT_TRUE(model->startOperation("排序", [&]() -> QCoro::Task<> {
        bodyRan = true;
        co_return;
    }));
    // Starting marks the model busy and clears the old texts at once, but leaves the body for
    // later.
    EXPECT_FALSE(bodyRan);
    EXPECT_TRUE(model->busy());
    EXPECT_EQ(model->busyLabel(), text("排序"));
    EXPECT_TRUE(model->message().isEmpty());
    EXPECT_TRUE(model->failure().isEmpty());

    // Set after the start so that a refused second start can be seen to touch neither the message
    // nor the label.
    model->setMessage("set while busy");
    EXPECT_FALSE(model->startOperation("保存", [&]() -> QCoro::Task<> {
        secondRan = true;
        co_return;
    }));
    EXPECT_EQ(model->busyLabel(), text("排序"));
    EXPECT_EQ(model->message(), "set while busy");

    waitIdle();
    EXPECT_TRUE(bodyRan);
    EXPECT_FALSE(secondRan);
    EXPECT_FALSE(model->busy());
    EXPECT_FALSE(model->progress().has_value());
    EXPECT_FALSE(model->activeRequestID().has_value());
    EXPECT_FALSE(model->cancelRequested());
    // One signal for becoming busy and one for becoming idle; the refused start adds none.
    EXPECT_EQ(busySignals, 2);
    EXPECT_TRUE(model->failure().isEmpty());
}

TEST_F(RunnerTest, AStartWhileAnUpdateInstallsIsRefusedWithItsText) {
    model->updater().attach(model.get());
    // With the model idle the relaunch is not postponed, and this call also puts the updater into
    // its installing state, which the rest of the test needs.
    ASSERT_FALSE(model->updater().shouldPostponeRelaunch([] {}));
    ASSERT_TRUE(model->updater().installing());
    model->setMessage("kept");

    EXPECT_FALSE(model->startOperation("排序", []() -> QCoro::Task<> { co_return; }));
    EXPECT_FALSE(model->busy());
    // Unlike a start refused because the model is busy, this one gives a reason in the failure,
    // while the message stays.
    EXPECT_EQ(model->failure(), text("brisko.installing"));
    EXPECT_EQ(model->message(), "kept");
}

// Whatever the body throws has to end as a text and an idle model. An exception that escaped the
// runner would leave the model busy and refuse later starts.
TEST_F(RunnerTest, EveryThrownErrorBecomesTheFailureTextAndTheModelIdle) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::function<QString(RunnerTest&)> expected;
    };
    const std::vector<Case> cases = {
        {"history read-only key", [] { throw CoreFailure("native.historyReadOnly"); },
         [](RunnerTest& t) { return t.text("native.historyReadOnly"); }},
        {"cancellation", [] { throw CoreFailure("operation:cancelled"); },
         [](RunnerTest& t) { return t.text("native.operationCancelled"); }},
        {"usb key", [] { throw CoreFailure("usb_target:read_only"); },
         [](RunnerTest& t) { return t.text("native.usbTargetRequired"); }},
        {"other exception", [] { throw std::runtime_error("Disk went away."); },
         [](RunnerTest& t) { return t.errorText("Disk went away."); }},
        {"not an exception", [] { throw 42; }, [](RunnerTest&) { return QString(); }},
    };
    // A start clears the last failure, so the text found after each case belongs to that case.
    // Capturing c by reference holds because the wait ends within the same turn of the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(model->startOperation("排序", [&c]() -> QCoro::Task<> {
            c.raise();
            co_return;
        }));
        waitIdle();
        EXPECT_FALSE(model->busy());
        EXPECT_FALSE(model->failure().isEmpty());
        const QString expected = c.expected(*this);
        // An empty expectation means that the wording is left open: for the thrown 42, which
        // carries no text, it is enough that some failure is shown.
        if (!expected.isEmpty()) {
            EXPECT_EQ(model->failure(), expected);
        }
    }
}

TEST_F(RunnerTest, EachRequestTakesAFreshUpperCaseUUIDKeptUntilTheEnd) {
    engine->replyWith("drives", DriveList{});
    engine->replyWith("drives", DriveList{});
    // The third request is held so that the active ID can be read while it is in flight; after the
    // end it is gone.
    engine->hold("validateTarget");
    model->startOperation("读取中…", requestsBody({"drives", "drives", "validateTarget"}));
    waitHeld();

    const auto& requests = engine->requests();
    ASSERT_EQ(requests.size(), 3u);
    const QRegularExpression form("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    for (const auto& request : requests) {
        EXPECT_TRUE(form.match(QString::fromStdString(request.requestID)).hasMatch()) << request.requestID;
    }
    EXPECT_NE(requests[0].requestID, requests[1].requestID);
    EXPECT_EQ(model->activeRequestID(), requests[2].requestID);

    // Alternative 0 of the outcome carries the reply text. An empty array suits even
    // validateTarget here, as the body decodes it as a DriveList.
    engine->release(ScriptedEngine::Outcome(std::in_place_index<0>, std::string("[]")));
    waitIdle();
    EXPECT_FALSE(model->activeRequestID().has_value());
}

TEST_F(RunnerTest, CancelBeforeOrBetweenRequestsStopsTheNextOneBeforeTheEngine) {
    struct Case {
        const char* name;
        std::vector<std::string> answeredBeforeCancel;
    };
    // The engine must see just the requests answered before Cancel: 0 in the first case and 1 in
    // the second.
    for (const Case& c : {Case{"before the first request", {}}, Case{"between two requests", {"drives"}}}) {
        SCOPED_TRACE(c.name);
        engine->clearLog();
        model->startOperation("读取中…", [this, first = c.answeredBeforeCancel] { return cancelBetween(first); });
        waitIdle();
        EXPECT_EQ(engine->requests().size(), c.answeredBeforeCancel.size());
        EXPECT_TRUE(keptRequestID) << "the refused request took a new request ID";
        EXPECT_EQ(model->failure(), text("native.operationCancelled"));
        // A flag left set would stop the following operation before its first request.
        EXPECT_FALSE(model->cancelRequested());
    }
}

TEST_F(RunnerTest, CancelDuringARequestCancelsItsIDInTheEngine) {
    engine->hold("drives");
    // Two requests are planned so that a count of 1 at the end shows that the second was not made.
    model->startOperation("读取中…", requestsBody({"drives", "drives"}));
    waitHeld();
    const std::string inFlight = engine->heldRequest().requestID;

    model->cancel();
    EXPECT_TRUE(model->cancelRequested());
    EXPECT_EQ(engine->cancellations(), std::vector<std::string>{inFlight});
    engine->release(); // the engine honours the cancellation
    waitIdle();

    EXPECT_EQ(engine->requests().size(), 1u);
    EXPECT_EQ(model->failure(), text("native.operationCancelled"));
}

TEST_F(RunnerTest, CancelWhileIdleDoesNothing) {
    model->cancel();
    EXPECT_FALSE(model->cancelRequested());
    EXPECT_TRUE(engine->cancellations().empty());
}

// Progress is published only when the snapshot's ID equals that of the request in flight. The two
// sets of counts differ, 2 files against 9, so a mix-up would show.
TEST_F(RunnerTest, ThePollerPublishesOnlyTheProgressOfTheRequestInFlight) {
    engine->hold("drives");
    model->startOperation("读取中…", requestsBody({"drives"}));
    waitHeld();
    const std::string inFlight = engine->heldRequest().requestID;
    const FileProgress mine{"copying", 2, 5, 2048, "b.mp3"};
    const FileProgress foreign{"copying", 9, 9, 1, "other.mp3"};

    // Waits until the poller has read the engine twice more, so that at least one
    // read made after the change has been published.
    auto pollTwice = [&] {
        const int reads = engine->snapshotReads();
        // With 7 reads counted at the call it waits for 9. A failed ASSERT leaves just the lambda,
        // so the test is marked as failed but runs on.
        ASSERT_TRUE(spinUntil([&] { return engine->snapshotReads() >= reads + 2; }));
    };

    engine->setSnapshot(OperationContext::Snapshot{inFlight, mine});
    pollTwice();
    ASSERT_TRUE(model->progress().has_value());
    EXPECT_EQ(model->progress()->completedFiles, 2);
    EXPECT_EQ(model->progress()->currentFile, "b.mp3");

    struct Case {
        const char* name;
        std::optional<OperationContext::Snapshot> snapshot;
    };
    // Neither a foreign ID nor a missing snapshot may change what is shown: the count stays at 2
    // instead of becoming 9 or vanishing.
    for (const Case& c : {Case{"another request's progress", OperationContext::Snapshot{"OTHER-ID", foreign}},
                          Case{"no engine operation", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        engine->setSnapshot(c.snapshot);
        pollTwice();
        ASSERT_TRUE(model->progress().has_value());
        EXPECT_EQ(model->progress()->completedFiles, 2);
    }

    // Not reported yet: the request's snapshot without progress makes it absent.
    engine->setSnapshot(OperationContext::Snapshot{inFlight, std::nullopt});
    pollTwice();
    EXPECT_FALSE(model->progress().has_value());

    // Progress is put back before the release, so that its absence afterwards is the work of the
    // reset and not left over from the step above.
    engine->setSnapshot(OperationContext::Snapshot{inFlight, mine});
    pollTwice();
    engine->release(ScriptedEngine::Outcome(std::in_place_index<0>, std::string("[]")));
    waitIdle();
    EXPECT_FALSE(model->progress().has_value());
    // No poll publishes after the end.
    const int reads = engine->snapshotReads();
    // Lets anything still queued for this thread arrive before the progress is checked again.
    QCoreApplication::processEvents();
    EXPECT_FALSE(model->progress().has_value());
    // One further read is allowed, since a poll may have been under way when the operation ended.
    EXPECT_LE(engine->snapshotReads(), reads + 1);
    // The polling reads happen off the interface thread.
    EXPECT_EQ(engine->snapshotReadsOnGUIThread(), 0);
}

TEST_F(RunnerTest, ACodingFailureOfTheReplyIsTheOperationsFailure) {
    // The reply is raw text because a typed value could not lack a field. The drive has a name but
    // no mountPoint, and the failure has to name the missing key.
    engine->reply("drives", R"([{"name": "STICK"}])");
    model->startOperation("读取中…", requestsBody({"drives"}));
    waitIdle();
    EXPECT_NE(model->failure().indexOf("mountPoint"), -1) << model->failure().toStdString();
}

} // namespace
