#pragma once

// The engine side of the asynchronous door: each call runs the synchronous
// dispatcher on a worker thread of its own (so a second call reaches the engine at
// once and is refused there instead of waiting behind the first), and hands the
// reply or the failure exactly once to a completion that the caller supplies.
//
// The completion runs on the worker thread. A caller bound to a GUI thread posts
// the outcome back to it from there. The completion must not throw: nothing is
// left to catch it on the worker, and the process would terminate.
//
// Cancellation is not tied to the completion: a call ends early only through
// NativeEngine::cancel with its request ID.

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "engine/foundation/core_failure.hpp"
#include "engine/native/native_engine.hpp"

namespace usbmelodrift {

// The reply's JSON text, or the failure.
using EngineOutcome = std::variant<std::string, CoreFailure>;
using EngineCompletion = std::function<void(EngineOutcome)>;

// Runs NativeEngine::shared().executeJSON on a new worker thread (the shared engine
// is created there when nothing has used it yet) and returns at once.
void executeJSONAsync(std::string operation, std::string requestID, std::string argumentsJSON,
                      EngineCompletion completion);
// The same on a given engine, which must outlive the call.
void executeJSONAsync(NativeEngine& engine, std::string operation, std::string requestID,
                      std::string argumentsJSON, EngineCompletion completion);

namespace bridge_detail {

// Runs `work` once on a new detached thread. When no thread can be started,
// `work` never runs and `refused` is called on the calling thread instead.
void launch(std::function<void()> work, const std::function<void(CoreFailure)>& refused);

// Any escaping failure as a CoreFailure (an engine call only throws CoreFailure;
// this is the bridge's guarantee that nothing else can skip the completion).
CoreFailure currentFailure() noexcept;

} // namespace bridge_detail

// The typed road's reply record (type-erased), or the failure.
using RecordOutcome = std::variant<std::any, CoreFailure>;

// Runs NativeEngine::executeRecord on a new worker thread and returns at once:
// `makeArguments` and `takeReply` (the result record into the caller's reply) run
// there, inside the door, and the completion gets what `takeReply` returned or the
// failure. A null `engine` means NativeEngine::shared(), taken on the worker.
void executeRecordAsync(NativeEngine* engine, std::string operation, std::string requestID,
                        std::function<EngineRecord()> makeArguments,
                        std::function<std::any(EngineRecord&)> takeReply,
                        std::function<void(RecordOutcome)> completion);

// The typed road for a caller that knows its reply type (see takeReply).
template <class Reply, class Arguments>
void executeAsync(NativeEngine* engine, std::string operation, std::string requestID,
                  Arguments arguments,
                  std::function<void(std::variant<Reply, CoreFailure>)> completion) {
    auto held = std::make_shared<Arguments>(std::move(arguments));
    executeRecordAsync(
        engine, std::move(operation), std::move(requestID),
        [held] { return EngineRecord::of(std::move(*held)); },
        [](EngineRecord& result) { return std::any(takeReply<Reply>(result)); },
        [completion = std::move(completion)](RecordOutcome outcome) {
            if (outcome.index() == 1) {
                completion(std::variant<Reply, CoreFailure>(std::in_place_index<1>, std::get<1>(std::move(outcome))));
                return;
            }
            completion(std::variant<Reply, CoreFailure>(std::in_place_index<0>,
                                                        std::any_cast<Reply&&>(std::move(std::get<0>(outcome)))));
        });
}

} // namespace usbmelodrift
