// Choosing and reading the music source, remembering drives, and the journal
// state of the source folder.

#include "app/model/app_model.hpp"

namespace usbmelodrift {

namespace {

QStringList textList(const std::vector<std::string>& lines) {
    QStringList list;
    list.reserve(static_cast<qsizetype>(lines.size()));
    for (const auto& line : lines) list.append(QString::fromStdString(line));
    return list;
}

} // namespace

std::optional<QString> AppModel::chooseFolder(const QString& promptKey) {
    if (busy_) return std::nullopt;
    return folderAccess_->chooseFolder(text(promptKey));
}

void AppModel::authorizeUSB(const Drive& drive) {
    folderAccess_->authorizeUSB(QString::fromStdString(drive.mountPoint),
                                text(QStringLiteral("native.authorizeUSB")),
                                text(QStringLiteral("native.authorizeUSBMessage")));
}

void AppModel::chooseSource() {
    const auto path = chooseFolder(QStringLiteral("选择音乐所在的文件夹"));
    if (!path) return;
    readSource(*path);
}

void AppModel::readSource(const QString& root) {
    // Tested again: an operation may have started while the folder panel was open.
    if (busy_) return;
    clearResults();
    clearActivePlayer();
    startOperation(QStringLiteral("正在读取音乐…"), [this, root] { return load(root); });
}

QCoro::Task<> AppModel::load(QString root) {
    const ScanOutcome outcome = co_await scan(root);
    // The library stands; the Cancel that cut the source check short is reported.
    if (outcome.cancelledAfterPublishing) throw CoreFailure("operation:cancelled");
}

QCoro::Task<AppModel::ScanOutcome> AppModel::scan(QString root) {
    // The scan starts once the list an earlier operation replaced has been freed.
    const auto makeArguments = [path = root.toStdString()] {
        awaitReleases();
        return PathArguments{path};
    };
    ScannedLibrary result = co_await requestMade<ScannedLibrary>("scan", makeArguments);

    // Another folder's list starts unfiltered; the same folder read again (a refresh,
    // the reading after a renaming) keeps its search. Cleared before the list is
    // swapped, so the new list is never searched for the old text.
    const QString scanned = QString::fromStdString(result.rootPath);
    if (scanned != sourceRoot_ && !query_.isEmpty()) setQuery(QString());
    setSourceRoot(scanned);
    setLibrary(std::move(result.library));
    setScanWarnings(textList(result.warnings));
    setSortRule(QStringLiteral("filename"));
    clearResults();
    setSourceDevice(std::nullopt);
    setSourceUSB(std::nullopt);
    setMaintenanceStatus(std::nullopt);
    setMaintenanceStatusError(nullptr);

    ScanOutcome outcome;
    const PathArguments publishedPath{sourceRoot_.toStdString()};
    const SourceArguments publishedSource{publishedPath.path};
    std::exception_ptr sourceCheck;
    try {
        const Drive drive = co_await request<Drive>("validateTarget", publishedPath);
        try {
            authorizeUSB(drive);
            setSourceUSB(drive);
            setSourceDevice(drive);
            rememberDrive(drive);
        } catch (...) {
            // Refused authorisation: the source is read-only for this scan.
            setSourceUSB(std::nullopt);
            setSourceDevice(std::nullopt);
        }
    } catch (...) {
        // Not on an acceptable USB volume: read-only, not an error.
        sourceCheck = std::current_exception();
        setSourceUSB(std::nullopt);
        setSourceDevice(std::nullopt);
    }
    if (sourceCheck && isCancellation(sourceCheck)) outcome.cancelledAfterPublishing = true;

    std::exception_ptr statusRead;
    try {
        auto status = co_await request<std::optional<MaintenanceStatus>>("maintenanceStatus", publishedSource);
        setMaintenanceStatus(std::move(status));
    } catch (...) {
        statusRead = std::current_exception();
    }
    if (statusRead) {
        setMaintenanceStatusError(failureSentence(statusRead));
        if (isCancellation(statusRead)) outcome.cancelledAfterPublishing = true;
    }
    co_return outcome;
}

void AppModel::chooseUSBSource(const QString& path) {
    if (busy_) return;
    QString chosen = path;
    if (!folderAccess_->covers(path)) {
        const auto picked = folderAccess_->chooseFolder(text(QStringLiteral("native.chooseUSB")), path);
        if (!picked) return;
        chosen = *picked;
    }
    if (busy_) return;
    startOperation(QStringLiteral("读取中…"), [this, chosen] { return openUSBSource(chosen); });
}

QCoro::Task<> AppModel::openUSBSource(QString path) {
    const PathArguments validation{path.toStdString()};
    const Drive drive = co_await request<Drive>("validateTarget", validation);
    authorizeUSB(drive);
    clearResults();
    // Set here: clearActivePlayer() does nothing while busy.
    setActivePlayer(std::nullopt);
    setActivePlayerDeviceID(std::nullopt);
    const ScanOutcome outcome = co_await scan(path);
    setPage(AppPage::library);
    if (outcome.cancelledAfterPublishing) throw CoreFailure("operation:cancelled");
}

void AppModel::rescan() {
    if (sourceRoot_.isEmpty() || busy_) return;
    const QString root = sourceRoot_;
    clearResults();
    clearActivePlayer();
    startOperation(QStringLiteral("正在读取音乐…"), [this, root] { return load(root); });
}

void AppModel::rememberDrive(const Drive& drive) {
    // A store that is read-only already has said so (at start, or at the refusal
    // that made it so): a drive it cannot remember is not news.
    const bool wasWritable = historyStore_->writable();
    try {
        historyStore_->remember(drive);
    } catch (...) {
        if (wasWritable) showMessage(keyText(QStringLiteral("native.historyReadOnly")));
    }
    setDevices(historyStore_->devices());
}

void AppModel::refreshMaintenanceStatus() {
    if (sourceRoot_.isEmpty()) return;
    startOperation(QStringLiteral("maintenance.statusLoading"), [this] { return loadMaintenanceStatus(); });
}

QCoro::Task<> AppModel::loadMaintenanceStatus() {
    std::exception_ptr error;
    try {
        const SourceArguments source{sourceRoot_.toStdString()};
        auto status = co_await request<std::optional<MaintenanceStatus>>("maintenanceStatus", source);
        setMaintenanceStatus(std::move(status));
        setMaintenanceStatusError(nullptr);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        setMaintenanceStatus(std::nullopt);
        setMaintenanceStatusError(failureSentence(error));
        std::rethrow_exception(error);
    }
}

} // namespace usbmelodrift
