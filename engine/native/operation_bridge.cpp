#include "engine/native/operation_bridge.hpp"

#include <exception>
#include <system_error>
#include <thread>

namespace usbmelodrift {

namespace bridge_detail {

void launch(std::function<void()> work, const std::function<void(CoreFailure)>& refused) {
    // A thread of its own per call: the engine call may block in file I/O for
    // minutes, and a second call must reach the engine's busy check at once rather
    // than wait for a free worker.
    std::thread worker;
    try {
        worker = std::thread(std::move(work));
    } catch (const std::system_error& error) {
        refused(CoreFailure(std::string("The engine could not start a worker thread: ") +
                            error.what()));
        return;
    }
    worker.detach();
}

CoreFailure currentFailure() noexcept {
    try {
        throw;
    } catch (const CoreFailure& failure) {
        return failure;
    } catch (const std::exception& error) {
        return CoreFailure(error.what());
    } catch (...) {
        return CoreFailure("The engine failed without a message.");
    }
}

} // namespace bridge_detail

namespace {

struct JSONCall {
    EngineCompletion completion;
};

void startJSONCall(NativeEngine* engine, std::string operation, std::string requestID,
                   std::string argumentsJSON, EngineCompletion completion) {
    auto call = std::make_shared<JSONCall>();
    call->completion = std::move(completion);
    auto work = [call, engine, operation = std::move(operation), requestID = std::move(requestID),
                 argumentsJSON = std::move(argumentsJSON)]() {
        EngineOutcome outcome{std::in_place_index<1>, CoreFailure("")};
        try {
            NativeEngine& door = engine ? *engine : NativeEngine::shared();
            outcome.emplace<0>(door.executeJSON(operation, requestID, argumentsJSON));
        } catch (...) {
            outcome.emplace<1>(bridge_detail::currentFailure());
        }
        // Moved out first, so what the completion captured is released on this
        // thread as soon as it has run, whatever else still holds the call.
        auto done = std::move(call->completion);
        done(std::move(outcome));
    };
    bridge_detail::launch(std::move(work), [call](CoreFailure failure) {
        auto done = std::move(call->completion);
        done(EngineOutcome(std::in_place_index<1>, std::move(failure)));
    });
}

struct RecordCall {
    std::function<void(RecordOutcome)> completion;
};

} // namespace

void executeRecordAsync(NativeEngine* engine, std::string operation, std::string requestID,
                        std::function<EngineRecord()> makeArguments,
                        std::function<std::any(EngineRecord&)> takeReply,
                        std::function<void(RecordOutcome)> completion) {
    auto call = std::make_shared<RecordCall>();
    call->completion = std::move(completion);
    auto work = [call, engine, operation = std::move(operation), requestID = std::move(requestID),
                 makeArguments = std::move(makeArguments), takeReply = std::move(takeReply)]() mutable {
        RecordOutcome outcome{std::in_place_index<1>, CoreFailure("")};
        try {
            NativeEngine& door = engine ? *engine : NativeEngine::shared();
            door.executeRecord(operation, requestID, makeArguments,
                               [&](EngineRecord& result) { outcome.emplace<0>(takeReply(result)); });
        } catch (...) {
            outcome.emplace<1>(bridge_detail::currentFailure());
        }
        // What the call's functions captured (the arguments' list) goes here, on
        // the worker, before the completion runs.
        makeArguments = nullptr;
        takeReply = nullptr;
        auto done = std::move(call->completion);
        done(std::move(outcome));
    };
    bridge_detail::launch(std::move(work), [call](CoreFailure failure) {
        auto done = std::move(call->completion);
        done(RecordOutcome(std::in_place_index<1>, std::move(failure)));
    });
}

void executeJSONAsync(std::string operation, std::string requestID, std::string argumentsJSON,
                      EngineCompletion completion) {
    startJSONCall(nullptr, std::move(operation), std::move(requestID), std::move(argumentsJSON),
                  std::move(completion));
}

void executeJSONAsync(NativeEngine& engine, std::string operation, std::string requestID,
                      std::string argumentsJSON, EngineCompletion completion) {
    startJSONCall(&engine, std::move(operation), std::move(requestID), std::move(argumentsJSON),
                  std::move(completion));
}

} // namespace usbmelodrift
