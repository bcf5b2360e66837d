/*
 * Keeps update checks and relaunches apart from the model's file operations. The model's busy
 * state is read afresh at each decision, and its change signal only prompts another look at a
 * waiting relaunch. A postponed relaunch is held as one callback, which is taken out and run in a
 * later event loop turn once the model is idle.
 */
#include "app/model/brisko_updater.hpp"

#include <utility>

#include <QMetaMethod>

#include "app/model/app_language.hpp"

namespace usbmelodrift {

NoFeedUpdateController::NoFeedUpdateController(UpdateDelegate&) {}

void NoFeedUpdateController::start() {}

void NoFeedUpdateController::observeCanCheck(std::function<void(bool)> observer) {
    if (observer) observer(false);
}

BriskoUpdater::BriskoUpdater(const AppLanguage* language, UpdateControllerFactory factory,
                             QObject* parent)
    : QObject(parent), language_(language), factory_(std::move(factory)) {}

BriskoUpdater::~BriskoUpdater() = default;

UpdateController& BriskoUpdater::controller() {
    if (!controller_) {
        // Created on first use, with this object as its delegate; an empty factory gives the
        // controller without a feed.
        controller_ = factory_ ? factory_(*this) : std::make_unique<NoFeedUpdateController>(*this);
    }
    return *controller_;
}

void BriskoUpdater::attach(QObject* model) {
    // The weak pointer clears itself when the model is destroyed, so another model can then be
    // attached; the existing controller is reused.
    if (!model_.isNull() || model == nullptr) return;
    model_ = model;

    // The observer may be called after this object is gone, so it holds a weak pointer instead of
    // a bare this.
    QPointer<BriskoUpdater> self(this);
    controller().observeCanCheck([self](bool value) {
        if (self) self->setCanCheck(value);
    });

    const QMetaObject* type = model->metaObject();
    int signal = type->indexOfSignal("busyChanged(bool)");
    if (signal < 0) signal = type->indexOfSignal("busyChanged()");
    if (signal >= 0) {
        // The model's class is not known here, so signal and slot are joined through their
        // meta-methods. The signal's argument is dropped, since the slot reads the property
        // itself.
        const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("onBusyChanged()"));
        busyConnection_ = connect(model, type->method(signal), this, slot);
    }

    // Started last, so questions the controller asks while starting already find the model
    // attached.
    controller().start();
}

bool BriskoUpdater::modelBusy() const {
    return !model_.isNull() && model_->property("busy").toBool();
}

void BriskoUpdater::onBusyChanged() {
    if (modelBusy()) return;
    // The resume runs in a later turn of the event loop, never inside the change
    // notification; by then another operation may have started.
    QMetaObject::invokeMethod(this, &BriskoUpdater::runPendingInstall, Qt::QueuedConnection);
}

void BriskoUpdater::checkForUpdates() {
    if (model_.isNull() || modelBusy() || installing_ || !canCheck_) return;
    controller().checkForUpdates();
}

void BriskoUpdater::runPendingInstall() {
    if (model_.isNull() || modelBusy() || !pendingInstall_) return;
    // The stored callback is emptied before it runs, so a nested or repeated call cannot resume
    // the same relaunch twice.
    std::function<void()> resume = std::exchange(pendingInstall_, {});
    setInstalling(true);
    resume();
}

std::optional<UpdateError> BriskoUpdater::mayPerformUpdateCheck() {
    if (!model_.isNull() && !modelBusy() && !installing_) return std::nullopt;
    return refusalError();
}

bool BriskoUpdater::shouldPostponeRelaunch(std::function<void()> resume) {
    // An idle model lets the relaunch go ahead at once, with installing set first so that further
    // checks are refused.
    if (!model_.isNull() && !modelBusy()) {
        setInstalling(true);
        return false;
    }
    pendingInstall_ = std::move(resume); // an earlier waiting block is dropped
    return true;
}

void BriskoUpdater::updateAborted(const QString&) { setInstalling(false); }

UpdateError BriskoUpdater::refusalError() const {
    UpdateError error;
    error.domain = QString::fromLatin1(UpdateError::refusalDomain);
    error.code = 1;
    error.description = (!model_.isNull() && language_)
                            ? language_->text(QStringLiteral("brisko.updateBusy"))
                            : QStringLiteral("Wait for the file operation to finish.");
    return error;
}

void BriskoUpdater::setCanCheck(bool value) {
    // Unchanged values return early, so the signal marks real changes only.
    if (canCheck_ == value) return;
    canCheck_ = value;
    emit canCheckChanged(value);
}

void BriskoUpdater::setInstalling(bool value) {
    if (installing_ == value) return;
    installing_ = value;
    emit installingChanged(value);
}

} // namespace usbmelodrift
