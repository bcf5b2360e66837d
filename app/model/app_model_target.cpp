// The list of USB drives and the write target: choosing it, and checking it again
// by path and drive identity before anything is prepared or written.

#include "app/model/app_model.hpp"

namespace usbmelodrift {

namespace {

const QString changedTargetKey = QStringLiteral("设备已断开、身份改变或目标已变更。");

// Absent equals absent; an absent drive counts as an absent identity.
bool sameIdentity(const std::optional<Drive>& a, const std::optional<Drive>& b) {
    return AppModel::identityOf(a) == AppModel::identityOf(b);
}

} // namespace

bool AppModel::isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CoreFailure& failure) {
        return failure.message == "operation:cancelled";
    } catch (...) {
        return false;
    }
}

void AppModel::refreshDriveList() {
    startOperation(QStringLiteral("读取中…"), [this] { return refreshDrives(); });
}

QCoro::Task<> AppModel::refreshDrives() {
    const EmptyArguments nothing{};
    DriveList list = co_await request<DriveList>("drives", nothing);
    setDrives(std::move(list));
    if (targetPath_.isEmpty()) co_return;

    std::exception_ptr error;
    std::optional<Drive> fresh;
    try {
        const PathArguments target{targetPath_.toStdString()};
        fresh = co_await request<Drive>("validateTarget", target);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        // A Cancel says nothing about the drive: the target stays, and the
        // cancellation is reported like any other.
        if (isCancellation(error)) std::rethrow_exception(error);
        clearTarget();
        co_return;
    }
    if (sameIdentity(fresh, targetDevice_)) {
        setTargetDevice(std::move(fresh));
    } else {
        clearTarget();
    }
}

void AppModel::clearTarget() {
    setTargetPath(QString());
    setTargetDevice(std::nullopt);
    setActivePlayer(std::nullopt);
    setActivePlayerDeviceID(std::nullopt);
    clearResults();
    resetDiagnostic();
}

void AppModel::chooseTargetFolder(const QString& path) {
    if (busy_) return;
    if (path.isEmpty()) {
        clearTarget();
        return;
    }
    QString chosen = path;
    if (!folderAccess_->covers(path)) {
        const auto picked = folderAccess_->chooseFolder(text(QStringLiteral("native.chooseUSBFolder")), path);
        if (!picked) return;
        chosen = *picked;
    }
    if (busy_) return;
    startOperation(QStringLiteral("读取中…"), [this, chosen] { return selectTarget(chosen); });
}

QCoro::Task<> AppModel::selectTarget(QString path) {
    const PathArguments validation{path.toStdString()};
    const Drive drive = co_await request<Drive>("validateTarget", validation);
    authorizeUSB(drive);
    clearTarget();
    setTargetPath(path);
    setTargetDevice(drive);
    rememberDrive(drive);
    if (!drive.normalizedVolumeId()) showMessage(keyText(QStringLiteral("native.unsupportedIdentity")));
}

QCoro::Task<Drive> AppModel::revalidateTarget(QString path) {
    std::exception_ptr error;
    std::optional<Drive> fresh;
    try {
        const PathArguments validation{path.toStdString()};
        fresh = co_await request<Drive>("validateTarget", validation);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        // Only a real validation failure loses the target, not a Cancel.
        if (!isCancellation(error)) clearTarget();
        std::rethrow_exception(error);
    }
    if (path != targetPath_ || !sameIdentity(fresh, targetDevice_)) {
        clearTarget();
        throw CatalogueFailure(changedTargetKey);
    }
    setTargetDevice(fresh);
    co_return *fresh;
}

} // namespace usbmelodrift
