/*
 * Carries one engine request from the GUI thread to a worker and its reply back. execute() hands
 * the call to the engine with a completion that posts the reply to the receiver's thread, where
 * complete() stores it and resumes the waiting coroutine. The completion shares the reply state
 * and the mailbox, so both outlive the client if a request is still running.
 */
#include "app/model/engine_client.hpp"

#include <exception>
#include <utility>

#include <QMetaObject>
#include <QObject>

namespace usbmelodrift {

void PendingReply::State::complete(EngineReply reply) {
    if (outcome) return;
    // Stored before the resume because await_resume() moves the reply out of outcome. With no
    // waiter yet, await_ready() finds it here and the coroutine never suspends.
    outcome.emplace(std::move(reply));
    if (waiter) {
        // The handle is cleared first: the resumed coroutine may run to its end and free its
        // frame, which would leave a stored handle dangling.
        auto resumed = std::exchange(waiter, {});
        resumed.resume();
    }
}

EngineReply decodeEngineReply(const EngineCall& call, const nlohmann::json& reply) {
    try {
        return EngineReply(std::in_place_index<0>, call.decodeReply(reply));
    } catch (...) {
        return EngineReply(std::in_place_index<1>, bridge_detail::currentFailure());
    }
}

EngineReply takeEngineReply(const EngineCall& call, EngineRecord& result) {
    try {
        return EngineReply(std::in_place_index<0>, call.takeReply(result));
    } catch (...) {
        return EngineReply(std::in_place_index<1>, bridge_detail::currentFailure());
    }
}

NativeEngineClient::NativeEngineClient() : NativeEngineClient(nullptr) {}

NativeEngineClient::NativeEngineClient(NativeEngine& given) : NativeEngineClient(&given) {}

NativeEngineClient::NativeEngineClient(NativeEngine* given)
    : engine(given), receiver(std::make_unique<QObject>()), mailbox(std::make_shared<Mailbox>()) {
    mailbox->receiver = receiver.get();
}

NativeEngineClient::~NativeEngineClient() {
    // After this no worker posts any more; replies already posted to the receiver
    // are dropped with it.
    std::lock_guard guard(mailbox->lock);
    mailbox->receiver = nullptr;
}

NativeEngine& NativeEngineClient::door() { return engine ? *engine : NativeEngine::shared(); }

PendingReply NativeEngineClient::execute(EngineCall call) {
    auto state = std::make_shared<PendingReply::State>();
    // Runs on the engine's worker: post the reply record to the GUI thread. No
    // QObject is touched on the worker; posting an event is thread-safe.
    auto completion = [state, mailbox = mailbox](RecordOutcome outcome) {
        EngineReply reply = outcome.index() == 0
                                ? EngineReply(std::in_place_index<0>, std::get<0>(std::move(outcome)))
                                : EngineReply(std::in_place_index<1>, std::get<1>(std::move(outcome)));
        // Held through both the check and the post, so the destructor cannot clear the receiver
        // and go on to destroy it in between.
        std::lock_guard guard(mailbox->lock);
        if (!mailbox->receiver) return;
        // Queued, so complete() runs from the receiver's event loop, after execute() has returned,
        // even when the reply is ready at once.
        QMetaObject::invokeMethod(
            mailbox->receiver,
            [state, reply = std::move(reply)]() mutable { state->complete(std::move(reply)); },
            Qt::QueuedConnection);
    };
    executeRecordAsync(engine, std::move(call.operation), std::move(call.requestID), std::move(call.arguments),
                       std::move(call.takeReply), std::move(completion));
    return PendingReply(state);
}

void NativeEngineClient::cancel(const std::string& requestID) { door().cancel(requestID); }

std::optional<OperationContext::Snapshot> NativeEngineClient::progressSnapshot() {
    return door().progressSnapshot();
}

} // namespace usbmelodrift
