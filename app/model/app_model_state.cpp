// The model's fields: construction, the field writers, the heard-order observer,
// the derived values and the three resets.

#include <algorithm>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <utility>

#include <QThreadPool>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "app/model/app_model.hpp"

namespace usbmelodrift {

namespace {

// Hands the allocator's free memory back to the system, so a replaced library of
// 100,000 tracks does not stay resident in the arenas of the threads that made it.
void returnFreedMemory() {
#if defined(__GLIBC__)
    // The argument 0 asks glibc to keep no spare room at the top of the heap. With another C
    // library the function does nothing.
    malloc_trim(0);
#endif
}

constexpr std::uint64_t largestSize = std::numeric_limits<std::uint64_t>::max();

// Adds without wrapping round. The test subtracts first, so it cannot overflow itself: with sum at
// largestSize - 5, a size of 5 gives exactly largestSize, and a size of 10 is capped to it. A
// total of largestSize may therefore be exact or capped.
std::uint64_t cappedSum(std::uint64_t sum, std::uint64_t size) {
    return size > largestSize - sum ? largestSize : sum + size;
}

// The tracks of the list whose ids are in the selection: how many, and their bytes.
SelectionSummary countSelection(const TrackList& tracks, const TrackIDSet& selection) {
    // Walks the list, not the selection: a selected id that is not in the list adds nothing, and
    // an id that stands in two rows counts twice.
    SelectionSummary summary;
    if (selection.empty()) return summary;
    for (const Track& track : tracks) {
        if (selection.find(track.id) == selection.end()) continue;
        ++summary.count;
        summary.bytes = cappedSum(summary.bytes, track.sizeBytes);
    }
    return summary;
}

// What a replacement let go of: plain values only; a replacement names what it lets go.
struct Released {
    // The three shared values may have other holders, so dropping them here frees them only if
    // this was the last reference. The selection is owned outright.
    std::shared_ptr<TrackList> tracks{};
    std::shared_ptr<RowIndex> rowIndex{};
    std::shared_ptr<SearchKeys> searchKeys{};
    TrackIDSet selection{};
};

// How many releases have not yet ended: work that makes a library-sized value
// waits for them, so a replaced list and its successor's copy are not held at once.
struct PendingReleases {
    // Guards count, which is raised on the thread that lets go and lowered on a pool thread.
    std::mutex lock;
    std::condition_variable ended;
    std::size_t count = 0;
};

PendingReleases& pendingReleases() {
    static PendingReleases pending;
    return pending;
}

// A large library-sized value is freed on a pool thread, not on the GUI thread.
void releaseLater(Released released) {
    // The count goes up before the task is queued, so an awaitReleases() that comes after this
    // call cannot miss the release.
    PendingReleases& pending = pendingReleases();
    {
        std::lock_guard guard(pending.lock);
        ++pending.count;
    }
    QThreadPool::globalInstance()->start([released = std::move(released), &pending]() mutable {
        // The values are dropped and the memory handed back before the count goes down; a waiter
        // that wakes may rely on both having happened.
        released = {};
        returnFreedMemory();
        std::lock_guard guard(pending.lock);
        --pending.count;
        pending.ended.notify_all();
    });
}

} // namespace

AppModelServices AppModelServices::production(std::shared_ptr<FolderPicker> picker) {
    AppModelServices services;
    // Made first because the updater is given a plain pointer to it. The pointer stays good when
    // the services are moved into the model, since only the owning unique_ptr moves and not the
    // object.
    services.language = std::make_unique<AppLanguage>();
    services.updater = std::make_unique<BriskoUpdater>(services.language.get());
    services.historyStore = std::make_unique<HistoryStore>();
    services.folderAccess = std::make_unique<FolderAccess>(std::move(picker));
    services.engine = std::make_shared<NativeEngineClient>();
    return services;
}

AppModel::AppModel(AppModelServices services, QObject* parent)
    : QObject(parent),
      language_(std::move(services.language)),
      updater_(std::move(services.updater)),
      historyStore_(std::move(services.historyStore)),
      folderAccess_(std::move(services.folderAccess)),
      engine_(std::move(services.engine)),
      pollInterval_(services.pollInterval) {
    Q_ASSERT(language_ && updater_ && historyStore_ && folderAccess_ && engine_);
    // Single shot, because publishPoll() starts it again after a snapshot has arrived; a slow read
    // delays the next one instead of piling up behind it.
    pollTimer_.setSingleShot(true);
    connect(&pollTimer_, &QTimer::timeout, this, &AppModel::pollOnce);
    // Needs engine_, which the initialiser list has already filled.
    startPollLink();

    setDevices(historyStore_->devices());
    // Texts are made when drawn; only the shown message and failure are stored made,
    // so they are made again before the change is announced.
    connect(language_.get(), &AppLanguage::codeChanged, this, [this] {
        retranslateShownTexts();
        emit languageChanged();
    });
}

// Waits for the link's lock, so a progress read under way ends while the model still exists. Later
// reads find no client and return, and Qt drops the queued calls whose receiver is gone.
AppModel::~AppModel() { stopPollLink(); }

QString AppModel::text(const QString& key, const TextArguments& arguments) const {
    return language_->text(key, arguments);
}

// No drive and a drive without a volume identity both give nullopt, so callers treat them alike.
std::optional<QString> AppModel::identityOf(const std::optional<Drive>& drive) {
    if (!drive) return std::nullopt;
    const auto identity = drive->normalizedVolumeId();
    if (!identity) return std::nullopt;
    return QString::fromStdString(*identity);
}

// ---- writers ------------------------------------------------------------------

void AppModel::setPage(AppPage value) {
    // The field is written before the signal, so a slot that reads it back sees the new value. The
    // signal goes out even if the value is unchanged.
    page_ = value;
    emit pageChanged();
}

PublishedTracks::PublishedTracks(TrackList list)
    : tracks(std::make_shared<TrackList>(std::move(list))) {
    // The index is made beside the keys, which are made on threads of their own.
    auto index = std::async(std::launch::async | std::launch::deferred,
                            [this] { return std::make_shared<RowIndex>(*tracks); });
    // Built on this thread while the index task may run on another; both only read the list. If
    // this throws, the future's destructor waits for a task already running, so that task never
    // reads a list that has gone.
    searchKeys = std::make_shared<SearchKeys>(*tracks);
    // Waits for the index, or makes it here if the launch was deferred, and passes on an exception
    // thrown while making it.
    rowIndex = index.get();
}

// For a list that holds the earlier tracks in a new order. All three pointers of the earlier value
// must be set, as they are read here. The keys are taken over from it, but the index is made anew
// because the row numbers have changed.
PublishedTracks::PublishedTracks(TrackList list, const PublishedTracks& earlier)
    : tracks(std::make_shared<TrackList>(std::move(list))) {
    auto index = std::async(std::launch::async | std::launch::deferred,
                            [this] { return std::make_shared<RowIndex>(*tracks); });
    searchKeys = std::make_shared<SearchKeys>(*tracks, *earlier.tracks, *earlier.rowIndex, *earlier.searchKeys);
    rowIndex = index.get();
}

// Prepares the state in which the whole list is selected. The set holds an id once, while the
// summary counts rows: for ids a, a, b the set has two entries and the count is 3, which is what
// countSelection() would give.
PublishedLibrary::PublishedLibrary(TrackList list) : PublishedTracks(std::move(list)) {
    everything.reserve(tracks->size());
    for (const Track& track : *tracks) everything.insert(track.id);
    // Every track is selected: each counts, without looking it up.
    summary.count = tracks->size();
    for (const Track& track : *tracks) summary.bytes = cappedSum(summary.bytes, track.sizeBytes);
}

namespace {

// The scanned list in file-name order. What the scan and the sort freed goes back
// to the system before the list's keys and selection are made, so a rescan's peak
// holds the library it replaces and the new one, not the scan's leftovers too.
TrackList sortedScan(TrackList scanned) {
    // The same rule name that AppModel::scan() sets as the sort rule once the list is published.
    TrackList sorted = usbmelodrift::sortTracks(std::move(scanned), "filename");
    returnFreedMemory();
    return sorted;
}

} // namespace

ScannedLibrary::ScannedLibrary(ScanResult result)
    : rootPath(std::move(result.rootPath)),
      warnings(std::move(result.warnings)),
      library(sortedScan(std::move(result.tracks))) {}

// Swaps the list, its index and its keys together before the signal, so no slot sees rows of one
// list with the index of another. The summary must fit the new list and the present selection;
// nullopt has it counted at the next read. A sort can pass the old summary on, since a new order
// changes neither count nor bytes.
void AppModel::setTracks(PublishedTracks value, std::optional<SelectionSummary> summary) {
    Released previous{std::exchange(tracks_, std::move(value.tracks)), std::exchange(rowIndex_, std::move(value.rowIndex)),
                      std::exchange(searchKeys_, std::move(value.searchKeys))};
    selectionSummary_ = summary;
    emit tracksChanged();
    // A request still in flight may hold the old list too; then the last holder frees it.
    if (previous.tracks->size() > 1000) releaseLater(std::move(previous));
}

// An empty release still trims the allocator and still counts as pending, so a scan that starts
// next waits for it.
void AppModel::returnFreedMemoryLater() { releaseLater({}); }

// Blocks the calling thread until no release is pending, and returns at once if there is none. The
// scan calls it while its arguments are made, on the engine's worker; on the GUI thread it would
// freeze the window.
void AppModel::awaitReleases() {
    PendingReleases& pending = pendingReleases();
    std::unique_lock guard(pending.lock);
    pending.ended.wait(guard, [&pending] { return pending.count == 0; });
}

void AppModel::setSelectedIDs(TrackIDSet value) {
    Released previous{.selection = std::exchange(selectedIDs_, std::move(value))};
    // The old count belongs to the old selection; selectionSummary() counts again when asked.
    selectionSummary_.reset();
    emit selectedIDsChanged();
    if (previous.selection.size() > 1000) releaseLater(std::move(previous));
}

// Replaces the list and selects all of it. The selection is swapped before setTracks() announces
// the list, so slots of tracksChanged already find the selection that belongs to it.
void AppModel::setLibrary(PublishedLibrary library) {
    const SelectionSummary summary = library.summary;
    Released previous{.selection = std::exchange(selectedIDs_, std::move(library.everything))};
    // Passes on just the PublishedTracks part of the library; the ids and the summary were taken
    // out above.
    setTracks(std::move(library), summary);
    emit selectedIDsChanged();
    if (previous.selection.size() > 1000) releaseLater(std::move(previous));
}

void AppModel::setSourceRoot(const QString& value) {
    sourceRoot_ = value;
    emit sourceRootChanged();
}

void AppModel::setTargetPath(const QString& value) {
    targetPath_ = value;
    emit targetPathChanged();
}

void AppModel::setFolderName(const QString& value) {
    const bool changed = value != folderName_;
    folderName_ = value;
    emit folderNameChanged();
    // A prepared copy names its folder; it no longer matches the option.
    if (changed) {
        setCopyPreview(std::nullopt);
        setCopyResult(std::nullopt);
    }
}

void AppModel::setNumberedNames(bool value) {
    const bool changed = value != numberedNames_;
    numberedNames_ = value;
    emit numberedNamesChanged();
    // A prepared copy was made with the other naming. applyPlayerRule() writes the field itself
    // and drops the copy even when the option stays the same.
    if (changed) {
        setCopyPreview(std::nullopt);
        setCopyResult(std::nullopt);
    }
}

void AppModel::setQuery(const QString& value) {
    query_ = value;
    emit queryChanged();
}

void AppModel::setDetails(bool value) {
    details_ = value;
    emit detailsChanged();
}

void AppModel::setSortRule(const QString& value) {
    sortRule_ = value;
    emit sortRuleChanged();
}

void AppModel::setDrives(DriveList value) {
    drives_ = std::move(value);
    emit drivesChanged();
}

void AppModel::setSourceDevice(OptionalDrive value) {
    sourceDevice_ = std::move(value);
    emit sourceDeviceChanged();
}

void AppModel::setSourceUSB(OptionalDrive value) {
    sourceUSB_ = std::move(value);
    emit sourceUSBChanged();
}

void AppModel::setTargetDevice(OptionalDrive value) {
    targetDevice_ = std::move(value);
    emit targetDeviceChanged();
}

void AppModel::setDevices(SavedDeviceList value) {
    devices_ = std::move(value);
    emit devicesChanged();
}

void AppModel::setActivePlayer(OptionalPlayer value) {
    activePlayer_ = std::move(value);
    emit activePlayerChanged();
}

void AppModel::setActivePlayerDeviceID(OptionalText value) {
    activePlayerDeviceID_ = std::move(value);
    emit activePlayerDeviceIDChanged();
}

void AppModel::setBusy(bool value) {
    busy_ = value;
    emit busyChanged(value);
}

void AppModel::setBusyLabel(const QString& key) {
    // The key is kept beside the text so that retranslateShownTexts() can make the label again in
    // another language.
    busyLabelKey_ = key;
    busyLabel_ = text(key);
    emit busyLabelChanged();
}

void AppModel::setProgress(OptionalProgress value) {
    progress_ = std::move(value);
    emit progressChanged();
}

void AppModel::setCancelRequested(bool value) {
    cancelRequested_ = value;
    emit cancelRequestedChanged();
}

void AppModel::setMessage(const QString& value) {
    // Without this, the next language change would bring the earlier message back over the text
    // set here.
    messageRender_ = nullptr;
    message_ = value;
    emit messageChanged();
}

void AppModel::setFailure(const QString& value) {
    // Dropped for the same reason as in setMessage(): a cleared failure must not return with a
    // change of language.
    failureRender_ = nullptr;
    failure_ = value;
    emit failureChanged();
}

// The key and arguments are stored and the text is looked up at each call, so it follows the
// current language. The function holds a plain pointer to the model and must not outlive it.
AppModel::TextRender AppModel::keyText(QString key, TextArguments arguments) const {
    return [this, key = std::move(key), arguments = std::move(arguments)] { return text(key, arguments); };
}

// Keeps the exception itself alive rather than its sentence; failureText() rethrows it at each
// call to word it in the current language.
AppModel::TextRender AppModel::failureSentence(std::exception_ptr error) const {
    return [this, error = std::move(error)] { return failureText(error); };
}

void AppModel::showMessage(TextRender render) {
    // Called before it is moved into the field, and so must not be empty. If it throws, the
    // message shown before stays as it was.
    message_ = render();
    messageRender_ = std::move(render);
    emit messageChanged();
}

void AppModel::showFailure(TextRender render) {
    failure_ = render();
    failureRender_ = std::move(render);
    emit failureChanged();
}

// Makes the stored sentences again from their key or function. Texts set through setMessage() or
// setFailure() have no function and stay as they are.
void AppModel::retranslateShownTexts() {
    if (!busyLabelKey_.isEmpty()) setBusyLabel(busyLabelKey_);
    // The parameter is taken by value, so the function is copied before the field it comes from is
    // overwritten.
    if (maintenanceStatusErrorRender_) setMaintenanceStatusError(maintenanceStatusErrorRender_);
    if (messageRender_) {
        message_ = messageRender_();
        emit messageChanged();
    }
    if (failureRender_) {
        failure_ = failureRender_();
        emit failureChanged();
    }
}

void AppModel::setScanWarnings(QStringList value) {
    scanWarnings_ = std::move(value);
    emit scanWarningsChanged();
}

void AppModel::setMaintenanceStatus(OptionalMaintenanceStatus value) {
    maintenanceStatus_ = std::move(value);
    emit maintenanceStatusChanged();
}

// An empty function clears the error, unlike in showMessage() and showFailure(), where one must be
// given. canStartMaintenance() relies on the text being empty when there is no error.
void AppModel::setMaintenanceStatusError(TextRender render) {
    maintenanceStatusError_ = render ? render() : QString();
    maintenanceStatusErrorRender_ = std::move(render);
    emit maintenanceStatusErrorChanged();
}

void AppModel::setMaintenancePlan(OptionalMaintenancePlan value) {
    maintenancePlan_ = std::move(value);
    emit maintenancePlanChanged();
}

void AppModel::setRestoreRoot(OptionalText value) {
    restoreRoot_ = std::move(value);
    emit restoreRootChanged();
}

void AppModel::setCopyPreview(OptionalCopyPreview value) {
    copyPreview_ = std::move(value);
    emit copyPreviewChanged();
}

void AppModel::setDiagnosticPreview(OptionalDiagnosticArguments value) {
    diagnosticPreview_ = std::move(value);
    emit diagnosticPreviewChanged();
}

void AppModel::setCopyResult(OptionalPrepareResult value) {
    copyResult_ = std::move(value);
    emit copyResultChanged();
}

void AppModel::setDiagnosticResult(OptionalPrepareResult value) {
    diagnosticResult_ = std::move(value);
    emit diagnosticResultChanged();
}

void AppModel::setDiagnosticFolder(const QString& value) {
    const bool changed = value != diagnosticFolder_;
    diagnosticFolder_ = value;
    emit diagnosticFolderChanged();
    // A prepared test names its folder; it no longer matches the option.
    if (changed && !busy_) resetDiagnostic();
}

void AppModel::setDiagnosticInFolder(bool value) {
    const bool changed = value != diagnosticInFolder_;
    diagnosticInFolder_ = value;
    emit diagnosticInFolderChanged();
    if (changed && !busy_) resetDiagnostic();
}

void AppModel::setHeardSequence(const QString& value) {
    heardSequence_ = value;
    emit heardSequenceChanged();
    // The observer: the rule will be saved for the drive that is the target now.
    setShowDiagnosis(false);
    // Fixed at the moment of entry: choosing another target later does not move the observation to
    // it, and storePlayerRule() then refuses to save. An empty order clears it, and a target
    // without an identity leaves it unset.
    observationDeviceID_ = value.isEmpty() ? std::nullopt : identityOf(targetDevice_);
}

void AppModel::setPlayerName(const QString& value) {
    playerName_ = value;
    emit playerNameChanged();
}

void AppModel::setShowDiagnosis(bool value) {
    showDiagnosis_ = value;
    emit showDiagnosisChanged();
}

// ---- track list -----------------------------------------------------------------

std::optional<std::size_t> AppModel::rowOf(std::string_view id) const {
    // The index is only good for the list it was made from, so whatever changes the order of
    // tracks_ must change rowIndex_ with it, as moveTrack() and setTracks() do.
    return rowIndex_->find(*tracks_, id);
}

bool AppModel::isSelected(std::string_view id) const {
    // True also for an id that is not in the list, since setSelected() takes ids without looking
    // them up.
    return selectedIDs_.find(id) != selectedIDs_.end();
}

// Counts on the first call after the summary was reset and answers from the stored result until
// the next reset. Although const, it writes that field, so it belongs on the model's own thread.
SelectionSummary AppModel::selectionSummary() const {
    if (!selectionSummary_) selectionSummary_ = countSelection(*tracks_, selectedIDs_);
    return *selectionSummary_;
}

// Keeps the summary in step with one changed id, without walking the list. The summary must be
// present and the selection must really have changed; setSelected() checks both. With 3 tracks and
// 30 bytes selected, dropping one of 10 bytes leaves 2 and 20.
void AppModel::adjustSelectionSummary(std::string_view id, bool selected) {
    const std::optional<std::size_t> row = rowOf(id);
    if (!row) return; // not in the list: not counted
    SelectionSummary& summary = *selectionSummary_;
    const std::uint64_t size = (*tracks_)[*row].sizeBytes;
    // With ids a, a, b, selecting a must add two rows, but rowOf() gives one. A total at
    // largestSize may stand for a larger sum, so subtracting from it could give a wrong figure.
    // Adding to a capped total is fine, as it stays capped. After a reset the next read counts
    // afresh.
    if (rowIndex_->distinctIDs() != tracks_->size() || (!selected && summary.bytes == largestSize)) {
        // An id twice in the list, or a capped sum that cannot be taken apart.
        selectionSummary_.reset();
    } else if (selected) {
        ++summary.count;
        summary.bytes = cappedSum(summary.bytes, size);
    } else {
        --summary.count;
        summary.bytes -= size;
    }
}

// ---- derived values ---------------------------------------------------------------

TrackList AppModel::visibleTracks() const {
    if (query_.trimmed().isEmpty()) return *tracks_;
    TrackList visible;
    for (const std::size_t row : visibleRows()) visible.push_back((*tracks_)[row]);
    return visible;
}

// Gives row numbers in the current list, valid until its order or content changes. A query of
// blanks counts as no query and gives all rows: for three tracks 0, 1, 2.
std::vector<std::size_t> AppModel::visibleRows() const {
    const QString query = query_.trimmed();
    std::vector<std::size_t> visible;
    if (query.isEmpty()) {
        visible.resize(tracks_->size());
        for (std::size_t row = 0; row < visible.size(); ++row) visible[row] = row;
        return visible;
    }
    const std::optional<std::string> needle = SearchKeys::needle(query);
    // A query that yields no needle matches nothing, unlike an empty query, which shows the whole
    // list.
    if (!needle) return visible;
    return searchKeys_->matches(*needle);
}

// Copies the tracks in list order, whatever order they were selected in.
TrackList AppModel::selectedTracks() const {
    TrackList selected;
    if (selectedIDs_.empty()) return selected;
    // The smaller of the two, since the selection may hold ids that are not in the list. It is
    // just a starting size: an id in two rows is added twice, and the vector then grows.
    selected.reserve(std::min(selectedIDs_.size(), tracks_->size()));
    for (const Track& track : *tracks_) {
        if (selectedIDs_.count(track.id) != 0) selected.push_back(track);
    }
    return selected;
}

std::uint64_t AppModel::selectedBytes() const { return selectionSummary().bytes; }

namespace {

OptionalPlayer playerFor(const std::optional<QString>& identity, const OptionalPlayer& player,
                         const OptionalText& playerDeviceID) {
    // The player applies when neither side has an identity, or when both have the same one. If one
    // is missing or they differ, there is no player: a rule used on drive A is not offered for
    // drive B, nor for a drive that cannot be identified.
    if (!identity && !playerDeviceID) return player;
    if (identity && playerDeviceID && *identity == *playerDeviceID) return player;
    return std::nullopt;
}

} // namespace

OptionalPlayer AppModel::sourcePlayer() const {
    // Source and target share one active player, so it shows on whichever side has the matching
    // drive, and on both when they are the same one.
    return playerFor(identityOf(sourceDevice_), activePlayer_, activePlayerDeviceID_);
}

OptionalPlayer AppModel::targetPlayer() const {
    return playerFor(identityOf(targetDevice_), activePlayer_, activePlayerDeviceID_);
}

// Sorting turns any order of the four digits into 1234: 2413 passes, while 1123 stays 1123 and
// fails. Saving asks for more, namely that the order has an entry in ruleBySequence().
bool AppModel::heardSequenceValid() const {
    QString order = PlayerProfile::normalizedSequence(heardSequence_);
    if (order.size() != 4) return false;
    std::sort(order.begin(), order.end());
    return order == QStringLiteral("1234");
}

bool AppModel::canStartMaintenance() const {
    // The status must have been read without error since the scan cleared it; a missing one blocks
    // the start. Its presence is tested before its state is looked at.
    return !busy_ && sourceUSB_ && !tracks_->empty() && maintenanceStatus_ &&
           maintenanceStatusError_.isEmpty() && maintenanceStatus_->state != "incomplete";
}

QString AppModel::sourceRootLabel() const {
    return sourceRoot_.isEmpty() ? text(QStringLiteral("选择音乐文件夹")) : sourceRoot_;
}

// ---- resets -------------------------------------------------------------------------

void AppModel::clearResults() {
    // Drops what was prepared for the old list or source. The diagnostic result, the heard order
    // and the player name stay, so a finished tone test outlasts the reading of another folder.
    // There is no busy test, as scan() and openUSBSource() call this during their operation.
    setMaintenancePlan(std::nullopt);
    setCopyPreview(std::nullopt);
    setCopyResult(std::nullopt);
    setRestoreRoot(std::nullopt);
    setDiagnosticPreview(std::nullopt);
}

// Puts the whole tone test back to its start, with the noted drive identity. It does not test
// busy_ itself; the two option writers do so before calling it.
void AppModel::resetDiagnostic() {
    setDiagnosticPreview(std::nullopt);
    setDiagnosticResult(std::nullopt);
    setHeardSequence(QString());
    setShowDiagnosis(false);
    setPlayerName(QString());
    observationDeviceID_.reset();
}

void AppModel::clearActivePlayer() {
    // Callers must therefore clear the player before they start an operation, as readSource() and
    // rescan() do; openUSBSource() is already busy and sets both fields itself.
    if (busy_) return;
    setActivePlayer(std::nullopt);
    setActivePlayerDeviceID(std::nullopt);
}

} // namespace usbmelodrift
