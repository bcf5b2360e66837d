// The door's own rules: one operation at a time, cancellation before and during a
// request, the early-cancellation list, the order of its checks, the progress
// snapshot, and its clean-up after every failure.

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_folder.hpp"
#include "engine/engine.hpp"
#include "support/test_volume_policy.hpp"

namespace um = usbmelodrift;
using um::testing::ScratchFolder;
using um::testsupport::TestVolumePolicy;

namespace {

// The application model's own record for one element of the "outputNames" reply:
// three required texts, decoded only.
struct ModelOutputName {
    std::string id;
    std::string sourcePath;
    std::string fileName;
};

} // namespace

// Stands outside the unnamed namespace because a specialization must be declared in a namespace
// that encloses the template's own, and it must be seen before the first execute call that uses
// this reply type. Unlike a coding with a Record type, it offers only decode, so the reply is read
// from JSON.
template <>
struct usbmelodrift::ReplyCoding<std::vector<ModelOutputName>> {
    static std::vector<ModelOutputName> decode(const nlohmann::json& json) {
        if (!json.is_array()) throw JSONCodingError("Expected an array.");
        std::vector<ModelOutputName> names;
        for (const auto& element : json) {
            // Tests for an object and for the key before reading, since operator[] on a const JSON
            // value has no defined result for a missing key.
            auto text = [&element](const char* key) {
                if (!element.is_object() || !element.contains(key) || !element[key].is_string()) {
                    throw JSONCodingError(std::string("Missing or mistyped key \"") + key + "\"");
                }
                return element[key].get<std::string>();
            };
            // Braced initializers run left to right, so the first bad key is the one reported. A
            // Track has an id but no sourcePath, so its failure names sourcePath and fileName is
            // never looked at.
            names.push_back({text("id"), text("sourcePath"), text("fileName")});
        }
        return names;
    }
};

namespace {

// Catches only CoreFailure, so an exception of another type escapes and fails the test. A call
// that succeeds is recorded as a failure, and the empty text returned then differs from any
// expected message.
std::string failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const um::CoreFailure& failure) {
        return failure.message;
    }
    ADD_FAILURE() << "the call did not fail";
    return {};
}

std::string pathArguments(const std::string& path) {
    return um::encodeRecordText(um::PathArguments{path});
}

// Holds one request inside the door, right before its engine operation, until
// released; the test thread meanwhile sees the door busy.
class HeldRequest {
public:
    // Returns only once the worker is inside the hook. The wait has no time limit, so the
    // operation name and arguments must pass the door's checks; a request refused earlier would
    // never reach the hook.
    HeldRequest(um::NativeEngine& engine, std::string operation, std::string requestID,
                std::string argumentsJSON)
        : engine(engine) {
        // Runs on the worker thread, just before the operation. Both promises work once, so only
        // one request can be held by each object; calls made meanwhile are refused before they get
        // this far.
        engine.setTestHooks({[this](const std::string&, um::OperationContext& context) {
                                 entered.set_value(&context);
                                 release.get_future().wait();
                             },
                             {}});
        // The three texts are copied because the worker outlives the constructor's parameters. The
        // member is written as this->engine because the parameter of the same name hides it.
        worker = std::thread([this, operation, requestID, argumentsJSON] {
            try {
                reply.set_value(this->engine.executeJSON(operation, requestID, argumentsJSON));
            } catch (...) {
                // Carries the failure over to the thread that calls finish(). An exception leaving
                // a thread's function would end the whole program.
                reply.set_exception(std::current_exception());
            }
        });
        context = entered.get_future().get();
    }
    ~HeldRequest() {
        // The request must end before the hooks are replaced, because the installed hook uses this
        // object. Joining here also matters when a test stops early: destroying a joinable thread
        // ends the program.
        letGo();
        engine.setTestHooks({});
    }
    // Lets the request run on and returns its reply (or rethrows its failure).
    std::string finish() {
        // After the join the reply or failure is already stored, so get() does not wait. Call this
        // at most once, as a promise gives out its future a single time.
        letGo();
        return reply.get_future().get();
    }

    // Points at the context of the held request; use it only before finish().
    um::OperationContext* context = nullptr;

private:
    void letGo() {
        // The joinable state doubles as the "not yet released" mark. The destructor calls this
        // again after finish(), and a second set_value would throw.
        if (!worker.joinable()) return;
        release.set_value();
        worker.join();
    }

    um::NativeEngine& engine;
    std::promise<um::OperationContext*> entered;
    std::promise<void> release;
    std::promise<std::string> reply;
    std::thread worker;
};

class NativeEngineTest : public ::testing::Test {
protected:
    NativeEngineTest()
        : policy(std::make_shared<TestVolumePolicy>(volume.path())), engine(policy, std::nullopt) {
        std::filesystem::create_directories(volume / "music");
        // The one track on the volume; the tests rely on a scan finding exactly this file.
        um::testing::writeFile(volume / "music/a.mp3",
                                   um::testing::readFile(std::string(USBMELODRIFT_TEST_DATA) +
                                                             "/audio/tone.mp3"));
    }

    std::string scan(const std::string& requestID) {
        return engine.executeJSON("scan", requestID, pathArguments(volume / "music"));
    }

    // The order of these members matters: policy is built from the path of volume, and engine from
    // policy.
    ScratchFolder volume;
    std::shared_ptr<TestVolumePolicy> policy;
    um::NativeEngine engine;
};

TEST_F(NativeEngineTest, ScanRunsAndLeavesTheDoorIdle) {
    const auto result = um::decodeRecordText<um::ScanResult>(scan("r1"));
    ASSERT_EQ(result.tracks.size(), 1u);
    EXPECT_EQ(result.tracks[0].fileName, "a.mp3");
    EXPECT_FALSE(engine.progressSnapshot().has_value());
}

TEST_F(NativeEngineTest, CancelledBeforeStartFailsWithoutRunningAndForgetsTheID) {
    bool ran = false;
    // The hook runs right before the engine operation, so ran staying false shows that the request
    // was stopped ahead of it.
    engine.setTestHooks({[&](const std::string&, um::OperationContext&) { ran = true; }, {}});
    engine.cancel("early");
    engine.cancel("early"); // twice: both entries go at registration
    engine.cancel("other");
    EXPECT_EQ(failureOf([&] { scan("early"); }), "operation:cancelled");
    EXPECT_FALSE(ran);
    EXPECT_EQ(engine.earlyCancellations(), std::vector<std::string>{"other"});
    EXPECT_FALSE(engine.progressSnapshot().has_value());
    // The next request is accepted at once.
    EXPECT_NO_THROW(scan("next"));
}

TEST_F(NativeEngineTest, TheSixtyFifthEarlyCancellationPushesOutTheFirst) {
    // With a limit of 64, ids 1 to 65 leave id-2 to id-65. The scan of id-1 therefore runs, while
    // id-2 is cancelled and uses up its entry, leaving 63.
    for (int i = 1; i <= 65; ++i) engine.cancel("id-" + std::to_string(i));
    const auto early = engine.earlyCancellations();
    ASSERT_EQ(early.size(), um::NativeEngine::earlyCancellationLimit);
    EXPECT_EQ(early.front(), "id-2");
    EXPECT_EQ(early.back(), "id-65");
    EXPECT_NO_THROW(scan("id-1"));
    EXPECT_EQ(failureOf([&] { scan("id-2"); }), "operation:cancelled");
    EXPECT_EQ(engine.earlyCancellations().size(), 63u);
}

TEST_F(NativeEngineTest, ASecondCallWhileOneRunsIsRefusedAtOnceAndChangesNothing) {
    // Entered before the door is busy. The refusal below must give the busy text rather than
    // "operation:cancelled", which shows that the busy check comes before the early list.
    engine.cancel("second");
    HeldRequest first(engine, "scan", "first", pathArguments(volume / "music"));
    EXPECT_EQ(failureOf([&] { scan("second"); }), "An operation is already running.");
    // Even an unknown name is refused for being busy first.
    EXPECT_EQ(failureOf([&] { engine.executeJSON("nothing", "third", "{}"); }),
              "An operation is already running.");
    // The refused request's early entry stays; the running one is undisturbed.
    EXPECT_EQ(engine.earlyCancellations(), std::vector<std::string>{"second"});
    const auto snapshot = engine.progressSnapshot();
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->requestID, "first");
    EXPECT_FALSE(first.context->isCancelled());
    EXPECT_EQ(um::decodeRecordText<um::ScanResult>(first.finish()).tracks.size(), 1u);
    EXPECT_FALSE(engine.progressSnapshot().has_value());
}

TEST_F(NativeEngineTest, CancelWhileRunningMarksOnlyTheRunningRequest) {
    HeldRequest running(engine, "scan", "running", pathArguments(volume / "music"));
    engine.cancel("someone-else");
    EXPECT_FALSE(running.context->isCancelled());
    EXPECT_EQ(engine.earlyCancellations(), std::vector<std::string>{"someone-else"});
    // A matching id marks the running context and adds nothing to the early list, which keeps its
    // one entry for "someone-else". The scan notices the mark once released.
    engine.cancel("running");
    EXPECT_TRUE(running.context->isCancelled());
    EXPECT_EQ(engine.earlyCancellations().size(), 1u);
    EXPECT_EQ(failureOf([&] { running.finish(); }), "operation:cancelled");
}

TEST_F(NativeEngineTest, ProgressSnapshotCopiesTheRunningRequestsLatestReport) {
    HeldRequest running(engine, "scan", "polled", pathArguments(volume / "music"));
    auto snapshot = engine.progressSnapshot();
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->requestID, "polled");
    // The door is busy from the start, but there is no report until the first publish.
    EXPECT_FALSE(snapshot->latest.has_value());
    running.context->publish(um::FileProgress{"copying", 1, 3, 42, "a.mp3"});
    snapshot = engine.progressSnapshot();
    // Both levels are optional: the outer one is empty when the door is idle, the inner one before
    // any report.
    ASSERT_TRUE(snapshot && snapshot->latest);
    EXPECT_EQ(snapshot->latest->completedFiles, 1);
    EXPECT_EQ(snapshot->latest->copiedBytes, 42u);
    EXPECT_EQ(snapshot->latest->currentFile, "a.mp3");
}

// The order of the door's checks: cancelled, argument text, name, argument record.
TEST_F(NativeEngineTest, FailuresComeInTheDoorsOrderAndNeverRunTheOperation) {
    struct Case {
        const char* what;
        std::string operation;
        std::string argumentsJSON;
        bool cancelledEarly;
        // Compared as the whole message. Empty means that any text will do, as long as it is not
        // empty and does not start with the unknown-name text.
        std::string expectedPrefix;
    };
    // The first three rows have two faults each, so the message tells which check came first.
    // "Scan" with "{" must not give the unknown-name text, because the arguments are parsed before
    // the name is looked up.
    const std::vector<Case> cases = {
        {"early cancel beats an unknown name", "Scan", "{}", true, "operation:cancelled"},
        {"early cancel beats bad JSON", "scan", "{", true, "operation:cancelled"},
        {"bad argument text", "Scan", "{", false, ""},
        {"unknown name, letter case counts", "Scan", "{}", false, "Unknown native operation: Scan"},
        {"unknown name kept unchanged", " scan", "{}", false, "Unknown native operation:  scan"},
        {"argument record lacking a key", "scan", um::encodeRecordText(um::SourceArguments{"/x"}),
         false, ""},
        {"arguments that are not an object", "sort", "[]", false, ""},
    };
    bool ran = false;
    engine.setTestHooks({[&](const std::string&, um::OperationContext&) { ran = true; }, {}});
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh id for each row keeps an early cancellation from touching another row.
        const std::string id = "case-" + std::to_string(index++);
        if (c.cancelledEarly) engine.cancel(id);
        const std::string message =
            failureOf([&] { engine.executeJSON(c.operation, id, c.argumentsJSON); });
        EXPECT_FALSE(message.empty());
        if (!c.expectedPrefix.empty()) EXPECT_EQ(message, c.expectedPrefix);
        else EXPECT_NE(message.rfind("Unknown native operation", 0), 0u) << message;
        EXPECT_FALSE(ran);
        EXPECT_FALSE(engine.progressSnapshot().has_value());
    }
    // The cancelled rows used up their entries although their requests failed.
    EXPECT_TRUE(engine.earlyCancellations().empty());
}

TEST_F(NativeEngineTest, DrivesIgnoresItsArgumentsAndIdentifyEqualsValidateTarget) {
    EXPECT_EQ(um::decodeRecordText<std::vector<um::Drive>>(
                  engine.executeJSON("drives", "d1", "[1, \"anything\"]"))[0]
                  .mountPoint,
              volume.path());
    const auto args = pathArguments(volume / "music");
    EXPECT_EQ(engine.executeJSON("identify", "i1", args),
              engine.executeJSON("validateTarget", "v1", args));
    // The extra parentheses keep the preprocessor from splitting the macro's argument at the comma
    // inside the braces.
    EXPECT_EQ(policy->nestedMountFlags, (std::vector<bool>{false, false}));
    policy->refusal = "usb_target:notUSB";
    EXPECT_EQ(failureOf([&] { engine.executeJSON("identify", "i2", args); }), "usb_target:notUSB");
    EXPECT_EQ(failureOf([&] { engine.executeJSON("validateTarget", "v2", args); }),
              "usb_target:notUSB");
}

TEST_F(NativeEngineTest, AnyFailureInsideTheOperationIsACoreFailureAndFreesTheDoor) {
    // Throws a plain runtime_error on purpose: failureOf catches only CoreFailure, so the check
    // passes only if the door converts it and keeps its text.
    engine.setTestHooks({[](const std::string&, um::OperationContext&) {
                             throw std::runtime_error("hook broke");
                         },
                         {}});
    EXPECT_EQ(failureOf([&] { scan("broken"); }), "hook broke");
    EXPECT_FALSE(engine.progressSnapshot().has_value());
    // Without this the next scan would run into the throwing hook again.
    engine.setTestHooks({});
    EXPECT_NO_THROW(scan("after"));
}

TEST_F(NativeEngineTest, TypedReplyThatDoesNotMatchFailsWithTheDecodersText) {
    bool ran = false;
    engine.setTestHooks({[&](const std::string&, um::OperationContext&) { ran = true; }, {}});
    const std::string message = failureOf(
        [&] { engine.execute<um::Drive>("scan", "typed", um::PathArguments{volume / "music"}); });
    // The operation itself ran; only turning its ScanResult into a Drive failed. The message must
    // therefore not be one of the door's own, such as "operation:cancelled".
    EXPECT_TRUE(ran);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message.find("operation"), std::string::npos) << message;
    // The same request asked for its own reply type succeeds.
    const auto result =
        engine.execute<um::ScanResult>("scan", "typed2", um::PathArguments{volume / "music"});
    EXPECT_EQ(result.tracks.size(), 1u);
}

TEST_F(NativeEngineTest, OutputNamesAreRecodedIntoTheCallersOwnRecord) {
    const auto tracks = um::decodeRecordText<um::ScanResult>(scan("s")).tracks;
    // The same arguments go through both ways of calling, so the engine's records serve as the
    // expected values for the caller's own.
    const auto engineNames = um::decodeRecordText<std::vector<um::OutputName>>(
        engine.executeJSON("outputNames", "o1", um::encodeRecordText(um::OutputArguments{tracks, true})));
    const auto modelNames = engine.execute<std::vector<ModelOutputName>>(
        "outputNames", "o2", um::OutputArguments{tracks, true});
    ASSERT_EQ(modelNames.size(), engineNames.size());
    EXPECT_EQ(modelNames[0].id, engineNames[0].id);
    EXPECT_EQ(modelNames[0].sourcePath, engineNames[0].sourcePath);
    EXPECT_EQ(modelNames[0].fileName, "000001_QLX_a.mp3");
    // A Track has no "sourcePath": the caller's decoder refuses, and its text is the failure.
    EXPECT_EQ(failureOf([&] {
                  engine.execute<std::vector<ModelOutputName>>("sort", "o3",
                                                               um::SortArguments{tracks, "manual"});
              }),
              "Missing or mistyped key \"sourcePath\".");
}

TEST_F(NativeEngineTest, SharedEngineIsOneInstance) {
    EXPECT_EQ(&um::NativeEngine::shared(), &um::NativeEngine::shared());
    // Idle because the tests above use the fixture's own engine and send nothing through the
    // shared one.
    EXPECT_FALSE(um::NativeEngine::shared().progressSnapshot().has_value());
}

} // namespace
