// Ordering (sorting by the engine, moving and the manual rule local) and selection
// (local, immediate) of the library.

#include <algorithm>

#include "app/model/app_model.hpp"

namespace usbmelodrift {

void AppModel::sortBy(const QString& rule) {
    if (busy_) return;
    clearResults();
    // The manual rule keeps the list as it is: nothing to ask the engine.
    if (rule == QStringLiteral("manual")) {
        if (startInstantAction()) setSortRule(rule);
        return;
    }
    startOperation(QStringLiteral("排序"), [this, rule] { return sortTracks(rule); });
}

RequestReply<PublishedTracks> AppModel::requestSort(const std::string& rule) {
    // The list is copied where the arguments are made, on the engine's worker.
    const auto makeArguments = [list = tracks_, rule] { return SortArguments{copyTrackList(*list), rule}; };
    // The sorted list's search keys are the list's own, in the new order.
    PublishedTracks earlier;
    earlier.tracks = tracks_;
    earlier.rowIndex = rowIndex_;
    earlier.searchKeys = searchKeys_;
    const auto publish = [earlier = std::move(earlier)](TrackList sorted) {
        return PublishedTracks(std::move(sorted), earlier);
    };
    return requestMade<PublishedTracks>("sort", makeArguments, publish);
}

QCoro::Task<> AppModel::sortTracks(QString rule) {
    // Made outside this frame: what the request holds of the list it replaces is let
    // go on the engine's worker, never here when the frame ends on the GUI thread.
    PublishedTracks sorted = co_await requestSort(rule.toStdString());
    setTracks(std::move(sorted), selectionSummary_);
    setSortRule(rule);
}

void AppModel::moveTrack(const QString& id, qsizetype position) {
    if (position < 1 || busy_ || static_cast<std::size_t>(position) > tracks_->size()) return;
    if (!startInstantAction()) return;
    clearResults();
    // The first track with the id moves, as the engine's move does.
    const std::optional<std::size_t> found = rowOf(id.toStdString());
    if (!found) {
        showFailure(failureSentence(std::make_exception_ptr(CoreFailure("ordering:missingTrack"))));
        return;
    }
    const std::size_t from = *found;
    const auto to = static_cast<std::size_t>(position - 1);
    // A request still holding the list, its index or its keys keeps its own copy.
    if (tracks_.use_count() > 1) tracks_ = std::make_shared<TrackList>(*tracks_);
    if (rowIndex_.use_count() > 1) rowIndex_ = std::make_shared<RowIndex>(*rowIndex_);
    if (searchKeys_.use_count() > 1) searchKeys_ = std::make_shared<SearchKeys>(*searchKeys_);
    TrackList& list = *tracks_;
    const auto at = [&list](std::size_t row) { return list.begin() + static_cast<std::ptrdiff_t>(row); };
    // Only the tracks between the two places shift, each by one.
    if (from < to) std::rotate(at(from), at(from + 1), at(to + 1));
    else std::rotate(at(to), at(from), at(from + 1));
    rowIndex_->moved(list, from, to);
    searchKeys_->move(from, to);
    emit trackMoved(from, to);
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
