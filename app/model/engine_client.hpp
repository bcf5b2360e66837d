#pragma once

// The one small door the model uses to reach the engine: start an operation and
// await its reply on the GUI thread, cancel a request by its ID, and read the
// running operation's progress from any thread.
//
// A request carries its arguments as a function that makes their JSON value and a
// function that reads the reply's JSON value into the caller's record. Production
// runs both on the engine's worker thread, so a library of 100,000 tracks is coded
// and decoded off the GUI thread; only the finished record crosses back.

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
    // Makes the arguments' JSON value. May throw JSONCodingError.
    std::function<nlohmann::json()> arguments;
    // Reads the reply's JSON value into the caller's record. May throw JSONCodingError.
    std::function<std::any(const nlohmann::json&)> decodeReply;
};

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

// Runs the call's two coding functions around a reply: the arguments' failure or
// the decoder's failure becomes a CoreFailure with the coder's text.
EngineReply decodeEngineReply(const EngineCall& call, const nlohmann::json& reply);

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
