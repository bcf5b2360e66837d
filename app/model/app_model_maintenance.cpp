// In-place renaming of the source folder and its restore: preview, review, apply
// exactly the reviewed plan, and read the folder again afterwards. A renaming or
// restore that wrote nothing (the journal says so) keeps the list as it was: the
// hand-made order, the sort choice and the selection.

#include "app/model/app_model.hpp"

namespace usbmelodrift {

namespace {

const QString notVerifiedKey = QStringLiteral("maintenance.notVerified");

// Whether the journal still says what it said before the renaming or restore: no new
// plan folder, no state change. An apply writes its plan folder before it moves a
// file, and a restore marks the journal before it moves one, so an unchanged journal
// means no name changed. Before a state of "incomplete" nothing can be told apart.
bool journalUnchanged(const OptionalMaintenanceStatus& before, const MaintenanceStatus& after) {
    return before && before->state != "incomplete" && before->state == after.state &&
           before->recordPath == after.recordPath;
}

} // namespace

void AppModel::startMaintenancePreview() {
    if (!canStartMaintenance()) return;
    startOperation(QStringLiteral("maintenance.checking"), [this] { return previewMaintenance(); });
}

QCoro::Task<> AppModel::previewMaintenance() {
    // Every track of the list in list order, not only the selected or shown ones.
    const auto makeArguments = [list = tracks_, root = sourceRoot_.toStdString()] {
        MaintenanceArguments arguments{root, {}};
        arguments.trackPaths.reserve(list->size());
        for (const Track& track : *list) arguments.trackPaths.push_back(track.path);
        return arguments;
    };
    MaintenancePlan plan = co_await requestMade<MaintenancePlan>("previewMaintenance", makeArguments);
    setMaintenancePlan(std::move(plan));
    setPage(AppPage::reviewMaintenance);
}

void AppModel::applyMaintenance() {
    if (busy_ || !sourceUSB_ || !maintenancePlan_ ||
        QString::fromStdString(maintenancePlan_->sourceRoot) != sourceRoot_) {
        return;
    }
    MaintenancePlan plan = *maintenancePlan_;
    startOperation(QStringLiteral("maintenance.renaming"),
                   [this, plan = std::move(plan)] { return applyMaintenancePlan(plan); });
}

QCoro::Task<> AppModel::applyMaintenancePlan(MaintenancePlan plan) {
    // Taken out only once the renaming really starts, so a refused start (an update
    // being installed) keeps the reviewed plan; from here it is applied once.
    setMaintenancePlan(std::nullopt);
    const OptionalMaintenanceStatus before = maintenanceStatus_;
    std::exception_ptr error;
    std::optional<MaintenanceResult> result;
    try {
        const ApplyArguments apply{plan.token};
        result = co_await request<MaintenanceResult>("applyMaintenance", apply);
    } catch (...) {
        error = std::current_exception();
    }
    // A Cancel was meant for the renaming, which has ended: the reading that follows
    // runs, and a new Cancel stops it.
    setCancelRequested(false);
    if (!error && result->verified) {
        const QString renamed = QString::fromStdString(result->sourceRoot);
        co_await finishMaintenance(renamed, result->filesRenamed, false);
        co_return;
    }
    if (!error) error = std::make_exception_ptr(CatalogueFailure(notVerifiedKey));
    const QString root = QString::fromStdString(plan.sourceRoot);
    co_await afterFailedMaintenance(root, error, before);
}

void AppModel::reviewRestore() {
    if (busy_ || !sourceUSB_ || sourceRoot_.isEmpty()) return;
    startOperation(QStringLiteral("maintenance.statusLoading"), [this] { return checkRestore(); });
}

QCoro::Task<> AppModel::checkRestore() {
    const SourceArguments source{sourceRoot_.toStdString()};
    MaintenanceStatus status = co_await request<MaintenanceStatus>("maintenanceStatus", source);
    const bool canRestore = status.canRestore;
    setMaintenanceStatus(std::move(status));
    if (!canRestore) throw CoreFailure("maintenance:nothingToRestore");
    setRestoreRoot(sourceRoot_);
    setPage(AppPage::reviewRestore);
}

void AppModel::restoreMaintenance() {
    if (busy_ || !sourceUSB_ || !restoreRoot_ || *restoreRoot_ != sourceRoot_) return;
    const QString root = *restoreRoot_;
    startOperation(QStringLiteral("maintenance.restoring"), [this, root] { return restore(root); });
}

QCoro::Task<> AppModel::restore(QString root) {
    // Spent only once the restore really starts, as the renaming plan is.
    setRestoreRoot(std::nullopt);
    const OptionalMaintenanceStatus before = maintenanceStatus_;
    std::exception_ptr error;
    std::optional<MaintenanceResult> result;
    try {
        const SourceArguments source{root.toStdString()};
        result = co_await request<MaintenanceResult>("restoreMaintenance", source);
    } catch (...) {
        error = std::current_exception();
    }
    setCancelRequested(false);
    if (!error && result->verified) {
        const QString restored = QString::fromStdString(result->sourceRoot);
        co_await finishMaintenance(restored, result->filesRenamed, true);
        co_return;
    }
    if (!error) error = std::make_exception_ptr(CatalogueFailure(notVerifiedKey));
    co_await afterFailedMaintenance(root, error, before);
}

AppModel::TextRender AppModel::rescanFailure(std::exception_ptr error) const {
    // Told now: a Cancel asked for later does not change what stopped this reading.
    const TextRender detail =
        cancelRequested_ ? keyText(QStringLiteral("native.refreshCancelled")) : failureSentence(std::move(error));
    return [this, detail] {
        return text(QStringLiteral("maintenance.rescanFailed"), {{QStringLiteral("detail"), detail()}});
    };
}

QCoro::Task<> AppModel::afterFailedMaintenance(QString root, std::exception_ptr error,
                                               OptionalMaintenanceStatus before) {
    setPage(AppPage::library);
    std::optional<MaintenanceStatus> after;
    try {
        const SourceArguments source{root.toStdString()};
        after = co_await request<MaintenanceStatus>("maintenanceStatus", source);
    } catch (...) {
        after.reset(); // unknown: read the folder again to be safe
    }
    if (after && journalUnchanged(before, *after)) {
        // Nothing was renamed (a stale plan, a refused start, a Cancel before the first
        // move): the list, its order, the sort choice and the selection stand.
        setMaintenanceStatus(std::move(after));
        setMaintenanceStatusError(nullptr);
        std::rethrow_exception(error);
    }
    setMaintenanceStatus(std::nullopt);
    setMaintenanceStatusError(keyText(notVerifiedKey));
    // A renaming or restore that failed part way may have left new names, old names
    // or a mix: the list is read again so that it never names files that are gone,
    // in the order the names now carry.
    std::exception_ptr rescanError;
    try {
        co_await scan(root);
    } catch (...) {
        rescanError = std::current_exception();
    }
    if (rescanError) {
        setTracks(PublishedTracks());
        setSelectedIDs({});
        setMaintenanceStatus(std::nullopt);
        const TextRender notVerified = keyText(notVerifiedKey);
        const TextRender rescanFailed = rescanFailure(rescanError);
        setMaintenanceStatusError([notVerified, rescanFailed] { return notVerified() + u'\n' + rescanFailed(); });
    } else {
        // The scan read the journal state afresh; the panel still says what failed.
        setMaintenanceStatusError(keyText(notVerifiedKey));
    }
    std::rethrow_exception(error);
}

QCoro::Task<> AppModel::finishMaintenance(QString root, std::int64_t count, bool restored) {
    setPage(AppPage::library);
    const TextRender done = keyText(restored ? QStringLiteral("maintenance.restored") : QStringLiteral("maintenance.saved"),
                                    {{QStringLiteral("count"), QString::number(count)}});
    std::exception_ptr error;
    ScanOutcome outcome;
    try {
        outcome = co_await scan(root);
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) {
        showMessage(done);
        // The new names stand, but the source check was cut short by a Cancel.
        if (outcome.cancelledAfterPublishing) {
            showFailure(failureSentence(std::make_exception_ptr(CoreFailure("operation:cancelled"))));
        }
        co_return;
    }
    // The old list would show names that no longer exist.
    setTracks(PublishedTracks());
    setSelectedIDs({});
    setMaintenanceStatus(std::nullopt);
    const TextRender rescanFailed = rescanFailure(error);
    setMaintenanceStatusError(rescanFailed);
    showFailure([done, rescanFailed] { return done() + u'\n' + rescanFailed(); });
    setMessage(QString());
}

} // namespace usbmelodrift
