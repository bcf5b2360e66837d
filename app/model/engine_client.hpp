#pragma once

// The one small door the model uses to reach the engine: start an operation and
// await its reply on the GUI thread, cancel a request by its ID, and read the
// running operation's progress from any thread.
//
// A request carries its argument record and the way to turn the engine's result
// record into the caller's reply record. The production door hands both records
// through as they are (no JSON text, no JSON tree) and makes the arguments on the
// engine's worker thread, so a library of 100,000 tracks is copied off the GUI
// thread; only the finished record crosses back. A door that speaks JSON (the
// tests' scripted engine) codes the arguments and decodes its reply at its own edge.

#include <any>
#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "engine/engine.hpp"

class QObject;

namespace usbmelodrift {

// The decoded reply record (type-erased), or the failure.
using EngineReply = std::variant<std::any, CoreFailure>;

// One engine request as the model hands it over.
struct EngineCall {
    std::string operation;
    std::string requestID;
    // Makes the argument record; called once.
    std::function<EngineRecord()> arguments;
    // The engine's result record as the caller's reply record (see takeReply). May
    // throw JSONCodingError.
    std::function<std::any(EngineRecord&)> takeReply;
    // The same reply read from its JSON value, for a door that speaks JSON. May
    // throw JSONCodingError.
    std::function<std::any(const nlohmann::json&)> decodeReply;
};

// Makes the call that sends `arguments` and wants a `Reply`.
template <class Reply>
EngineCall makeEngineCall(std::string operation, std::string requestID, std::function<EngineRecord()> arguments) {
    EngineCall call;
    call.operation = std::move(operation);
    call.requestID = std::move(requestID);
    call.arguments = std::move(arguments);
    call.takeReply = [](EngineRecord& result) { return std::any(takeReply<Reply>(result)); };
    call.decodeReply = [](const nlohmann::json& json) { return std::any(ReplyCoding<Reply>::decode(json)); };
    return call;
}

// The awaitable side of one request. Completed exactly once, on the GUI thread;
// the awaiting coroutine is resumed there.
class PendingReply {
public:
    struct State {
        std::optional<EngineReply> outcome;
        std::coroutine_handle<> waiter;

        // GUI thread only. A second completion is ignored.
        void complete(EngineReply reply);
    };

    explicit PendingReply(std::shared_ptr<State> state) : state(std::move(state)) {}

    bool await_ready() const noexcept { return state->outcome.has_value(); }
    void await_suspend(std::coroutine_handle<> awaiting) noexcept { state->waiter = awaiting; }
    EngineReply await_resume() { return std::move(*state->outcome); }

private:
    std::shared_ptr<State> state;
};

// For a door that speaks JSON: the call's decoder run on a reply's JSON value; its
// failure becomes a CoreFailure with the decoder's text.
EngineReply decodeEngineReply(const EngineCall& call, const nlohmann::json& reply);
// For a door that hands records over: the call's reply taken from a result record.
EngineReply takeEngineReply(const EngineCall& call, EngineRecord& result);

class EngineClient {
public:
    virtual ~EngineClient() = default;

    // Starts the request and returns at once (GUI thread). The reply, or the
    // failure, arrives later through the returned awaitable, never before the
    // caller has had a chance to await it.
    virtual PendingReply execute(EngineCall call) = 0;
    // Asks the engine to cancel the request with this ID (GUI thread).
    virtual void cancel(const std::string& requestID) = 0;
    // The running operation's request ID and latest progress, or absent when the
    // engine is idle. Safe from any thread; the model calls it off the GUI thread.
    virtual std::optional<OperationContext::Snapshot> progressSnapshot() = 0;
};

// The production door over a NativeEngine: the process's shared engine, or a
// given one (which must outlive the client). Create it on the GUI thread: replies
// are posted to the thread it was created on.
class NativeEngineClient final : public EngineClient {
public:
    NativeEngineClient();
    explicit NativeEngineClient(NativeEngine& engine);
    ~NativeEngineClient() override;

    NativeEngineClient(const NativeEngineClient&) = delete;
    NativeEngineClient& operator=(const NativeEngineClient&) = delete;

    PendingReply execute(EngineCall call) override;
    void cancel(const std::string& requestID) override;
    std::optional<OperationContext::Snapshot> progressSnapshot() override;

    // Where workers post replies: the receiving object while the client lives.
    struct Mailbox {
        std::mutex lock;
        QObject* receiver = nullptr; // under lock; cleared when the client goes away
    };

private:
    explicit NativeEngineClient(NativeEngine* given);
    NativeEngine& door();

    NativeEngine* engine; // null: NativeEngine::shared(), taken where it is first needed
    std::unique_ptr<QObject> receiver;
    std::shared_ptr<Mailbox> mailbox;
};

} // namespace usbmelodrift
