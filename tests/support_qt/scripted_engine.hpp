#pragma once

// An engine door for tests of the model and the window. It speaks JSON at its own
// edge (the arguments are coded, replies decoded from JSON text), so tests script
// and read requests as the JSON door would see them. Replies are scripted per
// operation, every request is recorded (operation, request ID, arguments JSON) in
// order, a request can be held in flight and released later, cancellations are
// recorded, and the progress snapshot the poller reads is set by the test.
//
// Replies are always delivered from the event loop (a queued call), as the real
// door delivers them, so a test spins the loop until the model is idle.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <nlohmann/json.hpp>

#include "app/model/engine_client.hpp"
#include "engine/engine.hpp"

namespace usbmelodrift::testsupport {

// Spins the event loop until `done` holds; false when it still does not after
// `timeoutMs` (a safety net against a hung test, not a measurement).
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

class ScriptedEngine final : public EngineClient {
public:
    struct Request {
        std::string operation;
        std::string requestID;
        nlohmann::json arguments;
    };
    // The reply's JSON text, or the failure.
    using Outcome = std::variant<std::string, CoreFailure>;
    using Responder = std::function<Outcome(const Request&)>;

    ScriptedEngine() : receiver(std::make_unique<QObject>()) {}

    // ---- scripting ----
    // The next unanswered request of `operation` gets this reply (queued, in order).
    void reply(const std::string& operation, std::string json) {
        queued[operation].push_back(Outcome(std::in_place_index<0>, std::move(json)));
    }
    template <class Record>
    void replyWith(const std::string& operation, const Record& record) {
        reply(operation, encodeRecordText(record));
    }
    void fail(const std::string& operation, const std::string& message) {
        queued[operation].push_back(Outcome(std::in_place_index<1>, CoreFailure(message)));
    }
    // Answers every request of `operation` once its queued replies are used up.
    void respond(const std::string& operation, Responder responder) {
        standing[operation] = std::move(responder);
    }
    // The next request of `operation` stays in flight until release().
    void hold(const std::string& operation) { holds.insert(operation); }

    // ---- held request ----
    bool holding() const { return held.has_value(); }
    const Request& heldRequest() const { return held->request; }
    // Completes the held request with its scripted outcome, or "operation:cancelled"
    // when it was cancelled while held.
    void release() {
        auto pending = takeHeld();
        const Outcome outcome = pending.cancelled ? Outcome(std::in_place_index<1>, CoreFailure("operation:cancelled"))
                                                  : outcomeFor(pending.request);
        deliver(pending.state, pending.call, outcome);
    }
    // Completes the held request with this outcome, cancelled or not.
    void release(Outcome outcome) {
        auto pending = takeHeld();
        deliver(pending.state, pending.call, outcome);
    }

    // ---- records ----
    const std::vector<Request>& requests() const { return log; }
    std::vector<std::string> operations() const {
        std::vector<std::string> names;
        for (const auto& request : log) names.push_back(request.operation);
        return names;
    }
    // The arguments of the last request of `operation` (null when there was none).
    nlohmann::json lastArguments(const std::string& operation) const {
        for (auto it = log.rbegin(); it != log.rend(); ++it) {
            if (it->operation == operation) return it->arguments;
        }
        return nullptr;
    }
    const std::vector<std::string>& cancellations() const { return cancelled; }
    void clearLog() { log.clear(); }

    // ---- progress ----
    void setSnapshot(std::optional<OperationContext::Snapshot> value) {
        std::lock_guard guard(snapshotLock);
        snapshot = std::move(value);
    }
    int snapshotReads() {
        std::lock_guard guard(snapshotLock);
        return reads;
    }
    // Reads made on the GUI thread (the model reads off it).
    int snapshotReadsOnGUIThread() {
        std::lock_guard guard(snapshotLock);
        return readsOnGUIThread;
    }

    // ---- EngineClient ----
    PendingReply execute(EngineCall call) override {
        auto state = std::make_shared<PendingReply::State>();
        Request request{call.operation, call.requestID, nullptr};
        try {
            request.arguments = call.arguments().json();
        } catch (...) {
            request.arguments = "<arguments could not be coded>";
        }
        log.push_back(request);
        auto shared = std::make_shared<EngineCall>(std::move(call));
        if (const auto hold = holds.find(request.operation); hold != holds.end()) {
            holds.erase(hold);
            held = Held{std::move(request), state, shared, false};
        } else {
            deliver(state, shared, outcomeFor(request));
        }
        return PendingReply(state);
    }

    void cancel(const std::string& requestID) override {
        cancelled.push_back(requestID);
        if (held && held->request.requestID == requestID) held->cancelled = true;
    }

    std::optional<OperationContext::Snapshot> progressSnapshot() override {
        std::lock_guard guard(snapshotLock);
        ++reads;
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) ++readsOnGUIThread;
        return snapshot;
    }

private:
    struct Held {
        Request request;
        std::shared_ptr<PendingReply::State> state;
        std::shared_ptr<EngineCall> call;
        bool cancelled = false;
    };

    Held takeHeld() {
        if (!held) throw std::logic_error("no request is held");
        Held pending = std::move(*held);
        held.reset();
        return pending;
    }

    Outcome outcomeFor(const Request& request) {
        auto& replies = queued[request.operation];
        if (!replies.empty()) {
            Outcome outcome = std::move(replies.front());
            replies.pop_front();
            return outcome;
        }
        const auto found = standing.find(request.operation);
        if (found != standing.end()) return found->second(request);
        return Outcome(std::in_place_index<1>, CoreFailure("scripted engine: no reply for " + request.operation));
    }

    void deliver(const std::shared_ptr<PendingReply::State>& state, const std::shared_ptr<EngineCall>& call,
                 const Outcome& outcome) {
        EngineReply reply = outcome.index() == 0
                                ? decodeEngineReply(*call, parseJSONText(std::get<0>(outcome)))
                                : EngineReply(std::in_place_index<1>, std::get<1>(outcome));
        QMetaObject::invokeMethod(
            receiver.get(), [state, reply = std::move(reply)]() mutable { state->complete(std::move(reply)); },
            Qt::QueuedConnection);
    }

    std::unique_ptr<QObject> receiver;
    std::map<std::string, std::deque<Outcome>> queued;
    std::map<std::string, Responder> standing;
    std::multiset<std::string> holds;
    std::optional<Held> held;
    std::vector<Request> log;
    std::vector<std::string> cancelled;

    std::mutex snapshotLock;
    std::optional<OperationContext::Snapshot> snapshot; // under snapshotLock
    int reads = 0;                                      // under snapshotLock
    int readsOnGUIThread = 0;                           // under snapshotLock
};

} // namespace usbmelodrift::testsupport
