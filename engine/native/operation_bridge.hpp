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

template <class Reply>
struct TypedCall {
    std::function<void(std::variant<Reply, CoreFailure>)> completion;
};

} // namespace bridge_detail

// The typed road: `arguments` is coded and `Reply` decoded on the worker thread.
// A null `engine` means NativeEngine::shared(), taken on the worker.
template <class Reply, class Arguments>
void executeAsync(NativeEngine* engine, std::string operation, std::string requestID,
                  Arguments arguments,
                  std::function<void(std::variant<Reply, CoreFailure>)> completion) {
    auto call = std::make_shared<bridge_detail::TypedCall<Reply>>();
    call->completion = std::move(completion);
    auto work = [call, engine, operation = std::move(operation),
                 requestID = std::move(requestID), arguments = std::move(arguments)]() {
        std::variant<Reply, CoreFailure> outcome{std::in_place_index<1>, CoreFailure("")};
        try {
            NativeEngine& door = engine ? *engine : NativeEngine::shared();
            outcome.template emplace<0>(
                door.template execute<Reply>(operation, requestID, arguments));
        } catch (...) {
            outcome.template emplace<1>(bridge_detail::currentFailure());
        }
        auto done = std::move(call->completion);
        done(std::move(outcome));
    };
    bridge_detail::launch(std::move(work), [call](CoreFailure failure) {
        auto done = std::move(call->completion);
        done(std::variant<Reply, CoreFailure>(std::in_place_index<1>, std::move(failure)));
    });
}

} // namespace usbmelodrift
