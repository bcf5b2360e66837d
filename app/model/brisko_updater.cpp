#include "app/model/brisko_updater.hpp"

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
void BriskoUpdater::attach(QObject*) {}
void BriskoUpdater::checkForUpdates() {}
void BriskoUpdater::runPendingInstall() {}
std::optional<UpdateError> BriskoUpdater::mayPerformUpdateCheck() { return refusalError(); }
bool BriskoUpdater::shouldPostponeRelaunch(std::function<void()>) { return true; }
void BriskoUpdater::updateAborted(const QString&) {}
UpdateError BriskoUpdater::refusalError() const {
    return {QString::fromLatin1(UpdateError::refusalDomain), 1,
            QStringLiteral("Wait for the file operation to finish.")};
}
bool BriskoUpdater::modelBusy() const { return false; }
void BriskoUpdater::setCanCheck(bool) {}
void BriskoUpdater::setInstalling(bool) {}
void BriskoUpdater::onBusyChanged() {}
UpdateController& BriskoUpdater::controller() { return *controller_; }

} // namespace usbmelodrift
