// Ordering (by the engine) and selection (local, immediate) of the library.

#include "app/model/app_model.hpp"

namespace usbmelodrift {

void AppModel::sortBy(const QString& rule) {
    if (busy_) return;
    clearResults();
    startOperation(QStringLiteral("排序"), [this, rule] { return sortTracks(rule); });
}

QCoro::Task<> AppModel::sortTracks(QString rule) {
    // The list is copied where the arguments are made, on the engine's worker.
    const auto makeArguments = [list = tracks_, rule = rule.toStdString()] {
        return SortArguments{copyTrackList(*list), rule};
    };
    PublishedTracks sorted = co_await requestMade<PublishedTracks>("sort", makeArguments);
    setTracks(std::move(sorted), selectionSummary_);
    setSortRule(rule);
}

void AppModel::moveTrack(const QString& id, qsizetype position) {
    if (position < 1 || busy_ || static_cast<std::size_t>(position) > tracks_->size()) return;
    clearResults();
    startOperation(QStringLiteral("手动调整"), [this, id, position] { return reorderTrack(id, position); });
}

QCoro::Task<> AppModel::reorderTrack(QString id, qsizetype position) {
    const auto makeArguments = [list = tracks_, id = id.toStdString(), position] {
        return MoveArguments{copyTrackList(*list), id, static_cast<std::int64_t>(position)};
    };
    PublishedTracks moved = co_await requestMade<PublishedTracks>("move", makeArguments);
    setTracks(std::move(moved), selectionSummary_);
    setSortRule(QStringLiteral("manual"));
}

void AppModel::setSelected(const QString& id, bool selected) {
    if (busy_) return;
    const std::string key = id.toStdString();
    const bool changed = selected ? selectedIDs_.insert(key).second : selectedIDs_.erase(key) != 0;
    if (changed && selectionSummary_) adjustSelectionSummary(key, selected);
    emit selectedIDsChanged();
    setCopyPreview(std::nullopt);
    setCopyResult(std::nullopt);
}

void AppModel::selectVisible() {
    if (busy_) return;
    const TrackList& list = *tracks_;
    for (const std::size_t row : visibleRows()) selectedIDs_.insert(list[row].id);
    selectionSummary_.reset();
    emit selectedIDsChanged();
    setCopyPreview(std::nullopt);
    setCopyResult(std::nullopt);
}

void AppModel::clearSelection() {
    if (busy_) return;
    setSelectedIDs({});
    setCopyPreview(std::nullopt);
    setCopyResult(std::nullopt);
}

} // namespace usbmelodrift
