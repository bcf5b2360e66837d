// The asynchronous bridge: each call runs on a worker thread and completes exactly
// once with the door's reply or its unchanged failure; plus a bounded stress run of
// requests, cancels and polls from several threads.

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "support/scratch_folder.hpp"
#include "support/test_volume_policy.hpp"

namespace um = usbmelodrift;
using um::testing::ScratchFolder;
using um::testsupport::TestVolumePolicy;

namespace {

// Collects completions and checks that each call completes exactly once.
class Completions {
public:
    // The call counts as pending from here on, before the caller hands the returned callback to
    // the engine. The callback holds a pointer to this object, so the object has to outlive every
    // call it was given to.
    um::EngineCompletion expect(const std::string& name) {
        {
            std::lock_guard guard(lock);
            // Raised before the callback exists: a worker that finishes at once can then only
            // bring the count back to zero, and waitForAll never returns between the start of a
            // call and its completion.
            ++pending;
        }
        return [this, name](um::EngineOutcome outcome) {
            std::lock_guard guard(lock);
            ++calls[name];
            // A multimap keeps a second outcome under the same name instead of dropping it, so a
            // call that completes twice shows up both here and in its count.
            outcomes.emplace(name, std::move(outcome));
            threads.insert(std::this_thread::get_id());
            --pending;
            // Notified with the lock still held, so a waiter cannot leave waitForAll, and perhaps
            // destroy this object, while the condition variable is in use.
            changed.notify_all();
        };
    }
    // Returns at once when nothing is pending. The predicate covers completions that came before
    // the wait began as well as spurious wakeups.
    void waitForAll() {
        std::unique_lock guard(lock);
        changed.wait(guard, [this] { return pending == 0; });
    }
    // The failure message, or "" with the reply in `reply`.
    std::string failureOf(const std::string& name, std::string* reply = nullptr) {
        // The name must already have an outcome, because the result of the search is used
        // unchecked. Tests therefore call waitForAll first.
        std::lock_guard guard(lock);
        const auto& outcome = outcomes.find(name)->second;
        // Index 0 holds the reply text and index 1 the failure. A reply gives an empty message,
        // which is how callers tell success.
        if (outcome.index() == 0) {
            if (reply) *reply = std::get<0>(outcome);
            return {};
        }
        return std::get<1>(outcome).message;
    }

    // Guards the members below while calls are running. The tests read the maps directly only
    // after waitForAll, when no callback is left to change them.
    std::mutex lock;
    std::condition_variable changed;
    int pending = 0;
    std::map<std::string, int> calls;
    std::multimap<std::string, um::EngineOutcome> outcomes;
    std::set<std::thread::id> threads;
};

// Counts down so that the input is in the reverse of the order the rule asks for: 3 gives 3.mp3,
// 2.mp3, 1.mp3, and a sort that did nothing would be noticed. Zero gives an empty track list.
std::string sortArguments(int count) {
    um::SortArguments arguments;
    arguments.rule = "filename";
    for (int i = count; i > 0; --i) {
        um::Track track;
        track.id = std::to_string(i);
        track.path = "/music/" + std::to_string(i) + ".mp3";
        track.relativePath = std::to_string(i) + ".mp3";
        track.fileName = track.relativePath;
        track.fileExtension = "mp3";
        arguments.tracks.push_back(track);
    }
    return um::encodeRecordText(arguments);
}

class BridgeTest : public ::testing::Test {
protected:
    BridgeTest()
        : policy(std::make_shared<TestVolumePolicy>(volume.path())), engine(policy, std::nullopt) {}
    // Waits before any member is destroyed, because callbacks still running write into `done`, the
    // first member to go.
    ~BridgeTest() override { done.waitForAll(); }

    ScratchFolder volume;
    std::shared_ptr<TestVolumePolicy> policy;
    um::NativeEngine engine;
    Completions done;
};

TEST_F(BridgeTest, ReplyIsTheDoorsReplyDeliveredOnceOffTheCallersThread) {
    const std::string arguments = sortArguments(3);
    // The direct call has returned before the asynchronous one starts, so the two never compete
    // for the door.
    const std::string direct = engine.executeJSON("sort", "direct", arguments);
    um::executeJSONAsync(engine, "sort", "async", arguments, done.expect("async"));
    done.waitForAll();
    std::string reply;
    EXPECT_EQ(done.failureOf("async", &reply), "");
    EXPECT_EQ(reply, direct);
    EXPECT_EQ(done.calls["async"], 1);
    EXPECT_EQ(done.threads.count(std::this_thread::get_id()), 0u);
}

TEST_F(BridgeTest, FailuresArriveUnchangedAndOnce) {
    // Cancelled before the request exists: the engine has to remember the id and fail the request
    // when it arrives.
    engine.cancel("queued");
    um::executeJSONAsync(engine, "sort", "queued", sortArguments(1), done.expect("queued"));
    // The first call must be over before the next starts, or the second could be refused as busy
    // instead of for its unknown name.
    done.waitForAll();
    um::executeJSONAsync(engine, "Nope", "unknown", "{}", done.expect("unknown"));
    done.waitForAll();
    EXPECT_EQ(done.failureOf("queued"), "operation:cancelled");
    EXPECT_EQ(done.failureOf("unknown"), "Unknown native operation: Nope");
    EXPECT_EQ(done.calls["queued"], 1);
    EXPECT_EQ(done.calls["unknown"], 1);
}

TEST_F(BridgeTest, TwoCallsTogetherTheSecondIsRefusedAtOnce) {
    std::promise<void> entered, release;
    auto releaseFuture = release.get_future().share();
    // Holds the first call inside the door until the test releases it. A promise can be set only
    // once, so this also relies on the second call being refused before it reaches the hook.
    engine.setTestHooks({[&](const std::string&, um::OperationContext&) {
                             entered.set_value();
                             releaseFuture.wait();
                         },
                         {}});
    um::executeJSONAsync(engine, "sort", "first", sortArguments(2), done.expect("first"));
    entered.get_future().wait();
    // The second call reports through its own promise, since waitForAll would also wait for the
    // first, which is still held.
    std::promise<void> secondDone;
    um::executeJSONAsync(engine, "sort", "second", sortArguments(2),
                         [&](um::EngineOutcome outcome) {
                             EXPECT_EQ(std::get<1>(outcome).message,
                                       "An operation is already running.");
                             secondDone.set_value();
                         });
    // The second completes while the first is still held inside the door.
    secondDone.get_future().wait();
    // Only now may the test wait for the first call; waiting any earlier would never end.
    release.set_value();
    done.waitForAll();
    EXPECT_EQ(done.failureOf("first"), "");
    // The hook refers to locals of this test, so it is removed before they go out of scope.
    engine.setTestHooks({});
}

TEST_F(BridgeTest, TypedCallsDecodeTheirReplyOnTheWorker) {
    std::promise<std::variant<std::vector<um::Track>, um::CoreFailure>> sorted;
    um::SortArguments arguments = um::decodeRecordText<um::SortArguments>(sortArguments(3));
    um::executeAsync<std::vector<um::Track>>(&engine, "sort", "typed", arguments,
                                             [&](auto outcome) { sorted.set_value(outcome); });
    const auto outcome = sorted.get_future().get();
    ASSERT_EQ(outcome.index(), 0u) << std::get<1>(outcome).message;
    ASSERT_EQ(std::get<0>(outcome).size(), 3u);
    EXPECT_EQ(std::get<0>(outcome)[0].fileName, "1.mp3");

    // A sort replies with a list of tracks, which cannot be decoded as one drive. The decoding
    // error has to arrive through the callback as a failure, not escape on the worker.
    std::promise<std::variant<um::Drive, um::CoreFailure>> mismatched;
    um::executeAsync<um::Drive>(&engine, "sort", "typed-mismatch", arguments,
                                [&](auto result) { mismatched.set_value(result); });
    const auto failure = mismatched.get_future().get();
    ASSERT_EQ(failure.index(), 1u);
    EXPECT_FALSE(std::get<1>(failure).message.empty());
}

TEST_F(BridgeTest, SharedEngineIsUsedWhenNoEngineIsGiven) {
    um::executeJSONAsync("sort", "shared", sortArguments(0), done.expect("shared"));
    done.waitForAll();
    std::string reply;
    EXPECT_EQ(done.failureOf("shared", &reply), "");
    EXPECT_EQ(reply, "[]");
}

// Requests, cancels and polls from several threads for a fixed number of rounds:
// every call completes exactly once with a reply or one of the door's refusals,
// and the door ends idle with a bounded early list.
TEST_F(BridgeTest, StressOfRequestsCancelsAndPolls) {
    constexpr int requesters = 4;
    constexpr int rounds = 150;
    std::filesystem::create_directories(volume / "music");
    um::testing::writeFile(volume / "music/a.mp3", "not really audio");
    const std::string sortText = sortArguments(20);
    const std::string scanText = um::encodeRecordText(um::PathArguments{volume / "music"});

    std::atomic<bool> stop{false};
    std::atomic<int> refusedBusy{0}, cancelled{0}, succeeded{0};
    std::mutex unexpectedLock;
    std::vector<std::string> unexpected;
    // Called from the requesters, the poller and the test's own thread, hence the atomic counters
    // and the lock around the list.
    auto record = [&](const std::string& failure) {
        if (failure.empty()) ++succeeded;
        else if (failure == "An operation is already running.") ++refusedBusy;
        else if (failure == "operation:cancelled") ++cancelled;
        else {
            std::lock_guard guard(unexpectedLock);
            unexpected.push_back(failure);
        }
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < requesters; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                const std::string id = "r" + std::to_string(t) + "-" + std::to_string(i);
                // The kinds repeat every six rounds: asynchronous scan, drives, asynchronous sort,
                // direct scan, asynchronous sort, drives.
                const bool scan = i % 3 == 0;
                if (i % 2 == 0) {
                    um::executeJSONAsync(engine, scan ? "scan" : "sort", id, scan ? scanText : sortText,
                                         done.expect(id));
                } else {
                    try {
                        engine.executeJSON(scan ? "scan" : "drives", id, scan ? scanText : "{}");
                        record("");
                    } catch (const um::CoreFailure& failure) {
                        record(failure.message);
                    }
                }
            }
        });
    }
    std::thread canceller([&] {
        for (int i = 0; i < rounds * 2; ++i) {
            // Covers half the ids: i = 0 to 4 gives r0-0, r1-0, r2-1, r3-1, r0-2. A cancel may
            // come before, during or after its request.
            engine.cancel("r" + std::to_string(i % requesters) + "-" + std::to_string(i / 2));
        }
    });
    std::thread poller([&] {
        while (!stop.load()) {
            if (auto snapshot = engine.progressSnapshot()) {
                if (snapshot->requestID.empty() || snapshot->requestID[0] != 'r') record("bad snapshot");
            }
            std::this_thread::yield();
        }
    });
    // Once the requesters are joined no new call can be added, so waitForAll is final. The poller
    // stops last and keeps polling while the remaining calls finish.
    for (auto& thread : threads) thread.join();
    canceller.join();
    done.waitForAll();
    stop = true;
    poller.join();

    for (const auto& [id, count] : done.calls) EXPECT_EQ(count, 1) << id;
    // Every second round is asynchronous: 4 * 150 / 2 = 300 names.
    EXPECT_EQ(done.calls.size(), static_cast<std::size_t>(requesters * rounds / 2));
    // Direct calls were recorded as they returned; the asynchronous ones are added here, 300 and
    // 300, to reach the 600 checked below.
    for (const auto& [id, outcome] : done.outcomes) {
        record(outcome.index() == 0 ? std::string() : std::get<1>(outcome).message);
    }
    EXPECT_TRUE(unexpected.empty()) << unexpected.front();
    EXPECT_EQ(succeeded + refusedBusy + cancelled, requesters * rounds);
    EXPECT_FALSE(engine.progressSnapshot().has_value());
    EXPECT_LE(engine.earlyCancellations().size(), um::NativeEngine::earlyCancellationLimit);
    // The door is free again.
    EXPECT_NO_THROW(engine.executeJSON("sort", "after-stress", sortText));
}

} // namespace
