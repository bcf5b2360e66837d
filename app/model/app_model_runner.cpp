// The busy runner: one operation at a time, its engine requests, the progress
// poller and Cancel.

#include <exception>
#include <mutex>

#include <QMetaObject>
#include <QThreadPool>
#include <QUuid>

#include "app/model/app_model.hpp"

namespace usbmelodrift {

// What a progress read on a pool thread may reach: the engine door and the model,
// both cleared (under the lock) when the model goes away.
struct AppModel::PollLink {
    std::mutex lock;
    EngineClient* client = nullptr;
    AppModel* receiver = nullptr;
};

void AppModel::startPollLink() {
    pollLink_ = std::make_shared<PollLink>();
    pollLink_->client = engine_.get();
    pollLink_->receiver = this;
}

void AppModel::stopPollLink() {
    std::lock_guard guard(pollLink_->lock);
    pollLink_->client = nullptr;
    pollLink_->receiver = nullptr;
}

bool AppModel::refusedWhileInstalling() {
    if (!updater_->installing()) return false;
    showFailure(keyText(QStringLiteral("brisko.installing")));
    return true;
}

bool AppModel::startInstantAction() {
    if (refusedWhileInstalling()) return false;
    setFailure(QString());
    setMessage(QString());
    return true;
}

bool AppModel::startOperation(const QString& labelKey, OperationBody body) {
    if (refusedWhileInstalling()) return false;
    if (busy_) return false;
    setBusy(true);
    setBusyLabel(labelKey);
    setProgress(std::nullopt);
    setCancelRequested(false);
    setFailure(QString());
    setMessage(QString());
    startPoller();
    // The body starts from the event loop, so the caller sees the model busy and
    // returns before any of the body runs.
    QMetaObject::invokeMethod(
        this, [this, body = std::move(body)]() mutable { runOperation(std::move(body)); },
        Qt::QueuedConnection);
    return true;
}

QCoro::Task<> AppModel::runOperation(OperationBody body) {
    std::exception_ptr error;
    try {
        co_await body();
    } catch (...) {
        error = std::current_exception();
    }
    if (error) showFailure(failureSentence(error));
    // A cancelled scan leaves its partial library freed but held by the allocator.
    if (error && isCancellation(error)) returnFreedMemoryLater();
    stopPoller();
    setBusy(false);
    activeRequestID_.reset();
    setProgress(std::nullopt);
    setCancelRequested(false);
}

QString AppModel::failureText(const std::exception_ptr& error) const {
    try {
        std::rethrow_exception(error);
    } catch (const CoreFailure& failure) {
        if (failure.message == "native.historyReadOnly") return text(QStringLiteral("native.historyReadOnly"));
        return language_->errorMessage(failure);
    } catch (const std::exception& other) {
        return language_->errorMessage(other);
    } catch (...) {
        return language_->errorMessageFor(QStringLiteral("The operation failed without a message."));
    }
}

std::string AppModel::newRequestID() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

PendingReply AppModel::sendRequest(EngineCall call) {
    call.requestID = newRequestID();
    activeRequestID_ = call.requestID;
    return engine_->execute(std::move(call));
}

void AppModel::cancel() {
    if (!busy_) return;
    setCancelRequested(true);
    if (activeRequestID_) engine_->cancel(*activeRequestID_);
}

// ---- progress poller ----------------------------------------------------------------

void AppModel::startPoller() {
    ++pollGeneration_;
    polling_ = true;
    pollOnce(); // the first read at once; the pause lies between reads
}

void AppModel::stopPoller() {
    ++pollGeneration_;
    polling_ = false;
    pollTimer_.stop();
}

void AppModel::pollOnce() {
    if (!polling_) return;
    const std::uint64_t generation = pollGeneration_;
    // The engine's state lock and the operation's lock are taken on a pool thread;
    // the snapshot is published back here.
    QThreadPool::globalInstance()->start([link = pollLink_, generation] {
        std::lock_guard guard(link->lock);
        if (!link->client) return;
        auto snapshot = link->client->progressSnapshot();
        AppModel* model = link->receiver;
        QMetaObject::invokeMethod(
            model,
            [model, generation, snapshot = std::move(snapshot)]() mutable {
                model->publishPoll(generation, std::move(snapshot));
            },
            Qt::QueuedConnection);
    });
}

void AppModel::publishPoll(std::uint64_t generation, std::optional<OperationContext::Snapshot> snapshot) {
    if (!polling_ || generation != pollGeneration_) return;
    // Only the request this model has in flight: between requests, or while the
    // engine runs someone else's request, the last progress stays as it is.
    if (snapshot && activeRequestID_ && *activeRequestID_ == snapshot->requestID) {
        setProgress(std::move(snapshot->latest));
    }
    pollTimer_.start(pollInterval_);
}

} // namespace usbmelodrift
