#include "app/model/engine_client.hpp"

#include <exception>
#include <utility>

#include <QMetaObject>
#include <QObject>

namespace usbmelodrift {

namespace {

// Arguments whose JSON value is made when the door asks for it, on its worker.
struct LazyArguments {
    std::function<nlohmann::json()> make;
};
nlohmann::json toJSON(const LazyArguments& arguments) { return arguments.make(); }

// The engine result's JSON value, handed on as it is.
struct RawReply {
    nlohmann::json value;
};

} // namespace

template <>
struct ReplyCoding<RawReply> {
    static RawReply decode(const nlohmann::json& json) { return RawReply{json}; }
};

void PendingReply::State::complete(EngineReply reply) {
    if (outcome) return;
    outcome.emplace(std::move(reply));
    if (waiter) {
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
    auto shared = std::make_shared<EngineCall>(std::move(call));
    // Runs on the engine's worker: decode there, then post the record to the GUI
    // thread. No QObject is touched on the worker; posting an event is thread-safe.
    auto completion = [state, shared, mailbox = mailbox](std::variant<RawReply, CoreFailure> outcome) {
        EngineReply reply = outcome.index() == 0
                                ? decodeEngineReply(*shared, std::get<0>(outcome).value)
                                : EngineReply(std::in_place_index<1>, std::get<1>(std::move(outcome)));
        std::lock_guard guard(mailbox->lock);
        if (!mailbox->receiver) return;
        QMetaObject::invokeMethod(
            mailbox->receiver,
            [state, reply = std::move(reply)]() mutable { state->complete(std::move(reply)); },
            Qt::QueuedConnection);
    };
    LazyArguments arguments{shared->arguments};
    executeAsync<RawReply>(engine, shared->operation, shared->requestID, std::move(arguments),
                           std::function<void(std::variant<RawReply, CoreFailure>)>(std::move(completion)));
    return PendingReply(state);
}

void NativeEngineClient::cancel(const std::string& requestID) { door().cancel(requestID); }

std::optional<OperationContext::Snapshot> NativeEngineClient::progressSnapshot() {
    return door().progressSnapshot();
}

} // namespace usbmelodrift
