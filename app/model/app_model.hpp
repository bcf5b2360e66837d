#pragma once

// The one application model: every piece of state the window shows, the busy
// runner that turns each user action into one operation made of engine requests,
// and the actions themselves. Lives on the GUI thread; every field is read and
// written there. Each published field is a property whose change signal fires on
// every assignment, also when the value does not change.
//
// No temporary with a destructor appears inside a co_await expression here: GCC 12
// destroys such temporaries twice. Arguments are named locals, passed as lvalues or
// moved from.
//
// Actions come in two halves: a synchronous entry that tests its preconditions
// (stopping silently when busy or when an input is missing, unless a failure text
// is named), then one busy operation whose body is a coroutine awaiting engine
// requests one at a time and publishing fields in a fixed order.
//
// The track list is a vector of engine Track values with an id -> row index and
// the search's folded keys; a new list is one tracksChanged() signal, a track moved
// in place one trackMoved() signal.

#include <any>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <QCoro/QCoroTask>

#include "app/model/app_language.hpp"
#include "app/model/app_types.hpp"
#include "app/model/brisko_updater.hpp"
#include "app/model/engine_client.hpp"
#include "app/model/folder_access.hpp"
#include "app/model/history_store.hpp"
#include "app/model/row_index.hpp"
#include "app/model/search_keys.hpp"
#include "engine/engine.hpp"

namespace usbmelodrift {

using TrackList = std::vector<Track>;
// Looked up by std::string_view as well, without making a string.
struct TrackIDHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const noexcept { return std::hash<std::string_view>{}(id); }
};
using TrackIDSet = std::unordered_set<std::string, TrackIDHash, std::equal_to<>>;

// The selected tracks of a list: how many, and their size in bytes (capped at the
// largest value).
struct SelectionSummary {
    std::size_t count = 0;
    std::uint64_t bytes = 0;
    bool operator==(const SelectionSummary&) const = default;
};

// A track list made ready to publish where the engine's reply is taken (on the
// engine's worker with the production door), so the GUI thread only swaps it in:
// held once, with its id -> row index and its search keys. Each is shared, so a
// request can keep the list it was given alive, with its index and keys; the model
// changes one only where nothing else holds it.
struct PublishedTracks {
    explicit PublishedTracks(TrackList list = {});
    // The same, the search keys taken from `earlier` for the tracks it holds with
    // the same texts (a sorted list's keys are its earlier keys in a new order).
    PublishedTracks(TrackList list, const PublishedTracks& earlier);
    std::shared_ptr<TrackList> tracks;
    std::shared_ptr<RowIndex> rowIndex;
    std::shared_ptr<SearchKeys> searchKeys;
};

// A scan's sorted list, published with every track selected.
struct PublishedLibrary : PublishedTracks {
    explicit PublishedLibrary(TrackList list);
    TrackIDSet everything;
    SelectionSummary summary; // of `everything` in the list
};

template <>
struct ReplyCoding<PublishedTracks> {
    using Record = TrackList;
    static PublishedTracks decode(const nlohmann::json& json) { return PublishedTracks(decodeRecord<TrackList>(json)); }
};
template <>
struct ReplyCoding<PublishedLibrary> {
    using Record = TrackList;
    static PublishedLibrary decode(const nlohmann::json& json) { return PublishedLibrary(decodeRecord<TrackList>(json)); }
};
// A scan's reply, put in file-name order where it is taken, so the list is sorted
// once and never sent back to the engine.
struct ScannedLibrary {
    explicit ScannedLibrary(ScanResult result);
    std::string rootPath;
    std::vector<std::string> warnings;
    PublishedLibrary library;
};
template <>
struct ReplyCoding<ScannedLibrary> {
    using Record = ScanResult;
    static ScannedLibrary decode(const nlohmann::json& json) { return ScannedLibrary(decodeRecord<ScanResult>(json)); }
};
using DriveList = std::vector<Drive>;
using SavedDeviceList = QList<SavedDevice>;
using OptionalDrive = std::optional<Drive>;
using OptionalProgress = std::optional<FileProgress>;
using OptionalPlayer = std::optional<PlayerProfile>;
using OptionalText = std::optional<QString>;
using OptionalMaintenanceStatus = std::optional<MaintenanceStatus>;
using OptionalMaintenancePlan = std::optional<MaintenancePlan>;
using OptionalCopyPreview = std::optional<CopyPreview>;
using OptionalDiagnosticArguments = std::optional<DiagnosticArguments>;
using OptionalPrepareResult = std::optional<PrepareResult>;

// The awaitable of one typed engine request: the decoded reply record, or the
// failure thrown where it is awaited. A plain awaitable rather than a coroutine, so
// the request's arguments never live in a coroutine frame of their own.
template <class Reply>
class RequestReply {
public:
    explicit RequestReply(PendingReply pending) : pending(std::move(pending)) {}
    explicit RequestReply(CoreFailure refusal) : refusal(std::move(refusal)) {}

    bool await_ready() const noexcept { return refusal.has_value() || pending->await_ready(); }
    void await_suspend(std::coroutine_handle<> awaiting) noexcept { pending->await_suspend(awaiting); }
    Reply await_resume() {
        if (refusal) throw *refusal;
        EngineReply reply = pending->await_resume();
        if (reply.index() == 1) throw std::get<1>(std::move(reply));
        return std::any_cast<Reply>(std::move(std::get<0>(reply)));
    }

private:
    std::optional<PendingReply> pending;
    std::optional<CoreFailure> refusal;
};

// What the model is built from; tests pass fakes.
struct AppModelServices {
    std::unique_ptr<AppLanguage> language;
    std::unique_ptr<BriskoUpdater> updater;
    std::unique_ptr<HistoryStore> historyStore;
    std::unique_ptr<FolderAccess> folderAccess;
    std::shared_ptr<EngineClient> engine;
    // Pause between two reads of the engine's progress.
    std::chrono::milliseconds pollInterval{180};

    // The program's own: settings and tables of the installed program, the history
    // file in the user's data folder, the shared engine.
    static AppModelServices production(std::shared_ptr<FolderPicker> picker);
};

class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(usbmelodrift::AppPage page READ page WRITE setPage NOTIFY pageChanged)
    Q_PROPERTY(usbmelodrift::TrackList tracks READ tracks NOTIFY tracksChanged)
    Q_PROPERTY(usbmelodrift::TrackIDSet selectedIDs READ selectedIDs NOTIFY selectedIDsChanged)
    Q_PROPERTY(QString sourceRoot READ sourceRoot NOTIFY sourceRootChanged)
    Q_PROPERTY(QString targetPath READ targetPath NOTIFY targetPathChanged)
    Q_PROPERTY(QString folderName READ folderName WRITE setFolderName NOTIFY folderNameChanged)
    Q_PROPERTY(bool numberedNames READ numberedNames WRITE setNumberedNames NOTIFY numberedNamesChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(bool details READ details WRITE setDetails NOTIFY detailsChanged)
    Q_PROPERTY(QString sortRule READ sortRule NOTIFY sortRuleChanged)
    Q_PROPERTY(usbmelodrift::DriveList drives READ drives NOTIFY drivesChanged)
    Q_PROPERTY(usbmelodrift::OptionalDrive sourceDevice READ sourceDevice NOTIFY sourceDeviceChanged)
    Q_PROPERTY(usbmelodrift::OptionalDrive sourceUSB READ sourceUSB NOTIFY sourceUSBChanged)
    Q_PROPERTY(usbmelodrift::OptionalDrive targetDevice READ targetDevice NOTIFY targetDeviceChanged)
    Q_PROPERTY(usbmelodrift::SavedDeviceList devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(usbmelodrift::OptionalPlayer activePlayer READ activePlayer NOTIFY activePlayerChanged)
    Q_PROPERTY(usbmelodrift::OptionalText activePlayerDeviceID READ activePlayerDeviceID NOTIFY activePlayerDeviceIDChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString busyLabel READ busyLabel NOTIFY busyLabelChanged)
    Q_PROPERTY(usbmelodrift::OptionalProgress progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(bool cancelRequested READ cancelRequested NOTIFY cancelRequestedChanged)
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY messageChanged)
    Q_PROPERTY(QString failure READ failure WRITE setFailure NOTIFY failureChanged)
    Q_PROPERTY(QStringList scanWarnings READ scanWarnings NOTIFY scanWarningsChanged)
    Q_PROPERTY(usbmelodrift::OptionalMaintenanceStatus maintenanceStatus READ maintenanceStatus NOTIFY maintenanceStatusChanged)
    Q_PROPERTY(QString maintenanceStatusError READ maintenanceStatusError NOTIFY maintenanceStatusErrorChanged)
    Q_PROPERTY(usbmelodrift::OptionalMaintenancePlan maintenancePlan READ maintenancePlan NOTIFY maintenancePlanChanged)
    Q_PROPERTY(usbmelodrift::OptionalText restoreRoot READ restoreRoot NOTIFY restoreRootChanged)
    Q_PROPERTY(usbmelodrift::OptionalCopyPreview copyPreview READ copyPreview NOTIFY copyPreviewChanged)
    Q_PROPERTY(usbmelodrift::OptionalDiagnosticArguments diagnosticPreview READ diagnosticPreview NOTIFY diagnosticPreviewChanged)
    Q_PROPERTY(usbmelodrift::OptionalPrepareResult copyResult READ copyResult NOTIFY copyResultChanged)
    Q_PROPERTY(usbmelodrift::OptionalPrepareResult diagnosticResult READ diagnosticResult NOTIFY diagnosticResultChanged)
    Q_PROPERTY(QString diagnosticFolder READ diagnosticFolder WRITE setDiagnosticFolder NOTIFY diagnosticFolderChanged)
    Q_PROPERTY(bool diagnosticInFolder READ diagnosticInFolder WRITE setDiagnosticInFolder NOTIFY diagnosticInFolderChanged)
    Q_PROPERTY(QString heardSequence READ heardSequence WRITE setHeardSequence NOTIFY heardSequenceChanged)
    Q_PROPERTY(QString playerName READ playerName WRITE setPlayerName NOTIFY playerNameChanged)
    Q_PROPERTY(bool showDiagnosis READ showDiagnosis WRITE setShowDiagnosis NOTIFY showDiagnosisChanged)

public:
    // A busy operation's body: a coroutine on the GUI thread that may throw.
    using OperationBody = std::function<QCoro::Task<>()>;

    static constexpr const char* defaultDiagnosticFolder = "USB-Melodrift-Test";

    explicit AppModel(AppModelServices services, QObject* parent = nullptr);
    ~AppModel() override;

    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // ---- services ----
    AppLanguage& language() const { return *language_; }
    BriskoUpdater& updater() const { return *updater_; }
    HistoryStore& historyStore() const { return *historyStore_; }
    FolderAccess& folderAccess() const { return *folderAccess_; }
    EngineClient& engine() const { return *engine_; }
    // The text of a message key in the current language.
    QString text(const QString& key, const TextArguments& arguments = {}) const;

    // ---- published fields ----
    AppPage page() const { return page_; }
    const TrackList& tracks() const { return *tracks_; }
    const TrackIDSet& selectedIDs() const { return selectedIDs_; }
    const QString& sourceRoot() const { return sourceRoot_; }
    const QString& targetPath() const { return targetPath_; }
    const QString& folderName() const { return folderName_; }
    bool numberedNames() const { return numberedNames_; }
    const QString& query() const { return query_; }
    bool details() const { return details_; }
    const QString& sortRule() const { return sortRule_; }
    const DriveList& drives() const { return drives_; }
    const OptionalDrive& sourceDevice() const { return sourceDevice_; }
    const OptionalDrive& sourceUSB() const { return sourceUSB_; }
    const OptionalDrive& targetDevice() const { return targetDevice_; }
    const SavedDeviceList& devices() const { return devices_; }
    const OptionalPlayer& activePlayer() const { return activePlayer_; }
    const OptionalText& activePlayerDeviceID() const { return activePlayerDeviceID_; }
    bool busy() const { return busy_; }
    const QString& busyLabel() const { return busyLabel_; }
    const OptionalProgress& progress() const { return progress_; }
    bool cancelRequested() const { return cancelRequested_; }
    const QString& message() const { return message_; }
    const QString& failure() const { return failure_; }
    const QStringList& scanWarnings() const { return scanWarnings_; }
    const OptionalMaintenanceStatus& maintenanceStatus() const { return maintenanceStatus_; }
    const QString& maintenanceStatusError() const { return maintenanceStatusError_; }
    const OptionalMaintenancePlan& maintenancePlan() const { return maintenancePlan_; }
    const OptionalText& restoreRoot() const { return restoreRoot_; }
    const OptionalCopyPreview& copyPreview() const { return copyPreview_; }
    const OptionalDiagnosticArguments& diagnosticPreview() const { return diagnosticPreview_; }
    const OptionalPrepareResult& copyResult() const { return copyResult_; }
    const OptionalPrepareResult& diagnosticResult() const { return diagnosticResult_; }
    const QString& diagnosticFolder() const { return diagnosticFolder_; }
    bool diagnosticInFolder() const { return diagnosticInFolder_; }
    const QString& heardSequence() const { return heardSequence_; }
    const QString& playerName() const { return playerName_; }
    bool showDiagnosis() const { return showDiagnosis_; }

    // Written by the views. The copy options drop the prepared copy and the last
    // copy result when they change; the test's folder options reset the test in
    // progress when they change while idle. A message or failure written here is
    // kept as it is when the language changes.
    void setPage(AppPage value);
    void setFolderName(const QString& value);
    void setNumberedNames(bool value);
    void setQuery(const QString& value);
    void setDetails(bool value);
    void setMessage(const QString& value);
    void setFailure(const QString& value);
    void setDiagnosticFolder(const QString& value);
    void setDiagnosticInFolder(bool value);
    // Every assignment also runs the heard-order observer.
    void setHeardSequence(const QString& value);
    void setPlayerName(const QString& value);
    void setShowDiagnosis(bool value);

    // ---- plain fields ----
    const std::optional<QString>& observationDeviceID() const { return observationDeviceID_; }
    const std::optional<std::string>& activeRequestID() const { return activeRequestID_; }
    bool initialized() const { return initialized_; }
    void setInitialized() { initialized_ = true; }

    // ---- track list ----
    // The row of a track id in tracks(), or absent.
    std::optional<std::size_t> rowOf(std::string_view id) const;
    bool isSelected(std::string_view id) const;
    // The selected tracks of tracks(). Counted once after the list or the selection
    // changed; a sort or a move keeps the count, and one track's check box adjusts it.
    SelectionSummary selectionSummary() const;

    // ---- derived values (computed on every read) ----
    TrackList visibleTracks() const;
    // The same tracks as rows of tracks(), without copying them (for list views).
    std::vector<std::size_t> visibleRows() const;
    TrackList selectedTracks() const;
    std::uint64_t selectedBytes() const;
    OptionalPlayer sourcePlayer() const;
    OptionalPlayer targetPlayer() const;
    bool heardSequenceValid() const;
    bool canStartMaintenance() const;
    QString sourceRootLabel() const;

    // ---- resets ----
    void clearResults();
    void resetDiagnostic();
    void clearActivePlayer();

    // ---- runner ----
    // Starts one busy operation: refused with the "brisko.installing" text while an
    // update installs, silently while busy. The body starts later, from the event
    // loop, so this returns first. True when the operation was started.
    bool startOperation(const QString& labelKey, OperationBody body);
    // An action done at once, without an operation (a move, the manual rule): refused
    // in the same way while an update installs; otherwise the last message and
    // failure are cleared, as an operation's start clears them. True when it may go on.
    bool startInstantAction();
    // One engine request inside a body, to be awaited there: fails with
    // "operation:cancelled" at once after Cancel (no request ID is taken);
    // otherwise takes a fresh request ID and sends the request.
    template <class Reply, class Arguments>
    RequestReply<Reply> request(const char* operation, Arguments&& arguments);
    // The same with arguments made by `make` where they are coded: off this thread
    // with the production door (for arguments that hold the whole library).
    template <class Reply, class Make>
    RequestReply<Reply> requestMade(const char* operation, const Make& make);
    // The same with the reply record turned into the reply by `take` (Record&& ->
    // Reply) where it is taken.
    template <class Reply, class Make, class Take>
    RequestReply<Reply> requestMade(const char* operation, const Make& make, const Take& take);
    // The "sort" request of the current list by `rule`.
    RequestReply<PublishedTracks> requestSort(const std::string& rule);
    // The operation bar's Cancel.
    void cancel();

    // ---- source and scan ----
    std::optional<QString> chooseFolder(const QString& promptKey);
    void authorizeUSB(const Drive& drive);
    void chooseSource();
    // The library page's folder choice: reads the given folder as the new source.
    void readSource(const QString& root);
    QCoro::Task<> load(QString root);
    // What a scan found besides the published library.
    struct ScanOutcome {
        // A Cancel arrived after the library was published: the source check or the
        // journal state read was cut short.
        bool cancelledAfterPublishing = false;
    };
    QCoro::Task<ScanOutcome> scan(QString root);
    void chooseUSBSource(const QString& path);
    QCoro::Task<> openUSBSource(QString path);
    void rescan();
    void rememberDrive(const Drive& drive);
    void refreshMaintenanceStatus();
    QCoro::Task<> loadMaintenanceStatus();

    // ---- drives and target ----
    // The start-up task's and the copy page's refresh as one busy operation.
    void refreshDriveList();
    QCoro::Task<> refreshDrives();
    void clearTarget();
    void chooseTargetFolder(const QString& path);
    QCoro::Task<> selectTarget(QString path);
    QCoro::Task<Drive> revalidateTarget(QString path);

    // ---- ordering and selection ----
    // The library page's sort control: drops prepared results, then sorts.
    void sortBy(const QString& rule);
    QCoro::Task<> sortTracks(QString rule);
    // Moves the track to the 1-based position in place, at once (no operation).
    void moveTrack(const QString& id, qsizetype position);
    void setSelected(const QString& id, bool selected);
    void selectVisible();
    // The library page's clear-selection link.
    void clearSelection();

    // ---- rename and restore ----
    // The rename panel's save button.
    void startMaintenancePreview();
    QCoro::Task<> previewMaintenance();
    void applyMaintenance();
    QCoro::Task<> applyMaintenancePlan(MaintenancePlan plan);
    void reviewRestore();
    QCoro::Task<> checkRestore();
    void restoreMaintenance();
    QCoro::Task<> restore(QString root);
    QCoro::Task<> finishMaintenance(QString root, std::int64_t count, bool restored);

    // ---- copy and play-order test ----
    void reviewCopy();
    QCoro::Task<> prepareCopyPreview(CopyArguments arguments, TrackList tracks);
    // The copy review's confirm.
    void confirmCopy();
    QCoro::Task<> copy(CopyArguments arguments);
    void reviewDiagnostic();
    QCoro::Task<> prepareDiagnostic(QString targetPath, QString folderName);
    // The test review's confirm.
    void confirmDiagnostic();
    QCoro::Task<> runDiagnostic(DiagnosticArguments arguments);

    // ---- player rules and history ----
    void savePlayerRule();
    QCoro::Task<> storePlayerRule(QString deviceID, QString name, QString sequence, QString rule);
    void useSavedPlayer(const SavedDevice& device, const PlayerProfile& player);
    QCoro::Task<> applyPlayerRule(SavedDevice device, PlayerProfile player, QString path, bool isTarget);
    void deleteHistoryEntry(const QString& id);
    // Said once at start when the history file found then is not used or may not be
    // written: read-only for the run, the file kept as it is, and why in one line.
    // Empty when the history is in order.
    QString historyNotice() const;

    // The drive identity as text, absent without one.
    static std::optional<QString> identityOf(const std::optional<Drive>& drive);
    // True for the failure "operation:cancelled".
    static bool isCancellation(const std::exception_ptr& error);

signals:
    void pageChanged();
    // The whole list was replaced (one signal per change, never one per row).
    void tracksChanged();
    // One track moved in place from row `from` to row `to` of tracks(); the rows
    // between shifted by one towards `from`. Sent instead of tracksChanged().
    void trackMoved(std::size_t from, std::size_t to);
    void selectedIDsChanged();
    void sourceRootChanged();
    void targetPathChanged();
    void folderNameChanged();
    void numberedNamesChanged();
    void queryChanged();
    void detailsChanged();
    void sortRuleChanged();
    void drivesChanged();
    void sourceDeviceChanged();
    void sourceUSBChanged();
    void targetDeviceChanged();
    void devicesChanged();
    void activePlayerChanged();
    void activePlayerDeviceIDChanged();
    void busyChanged(bool busy);
    void busyLabelChanged();
    void progressChanged();
    void cancelRequestedChanged();
    void messageChanged();
    void failureChanged();
    void scanWarningsChanged();
    void maintenanceStatusChanged();
    void maintenanceStatusErrorChanged();
    void maintenancePlanChanged();
    void restoreRootChanged();
    void copyPreviewChanged();
    void diagnosticPreviewChanged();
    void copyResultChanged();
    void diagnosticResultChanged();
    void diagnosticFolderChanged();
    void diagnosticInFolderChanged();
    void heardSequenceChanged();
    void playerNameChanged();
    void showDiagnosisChanged();
    // The interface language changed: every text is to be read again.
    void languageChanged();

private:
    // How a shown text is made; made again in the new language when it changes.
    using TextRender = std::function<QString()>;
    // The text of a message key.
    TextRender keyText(QString key, TextArguments arguments = {}) const;
    // The user's sentence for a failure (the engine's English text is kept).
    TextRender failureSentence(std::exception_ptr error) const;
    // The message and the failure of the model's own actions: they follow the language.
    void showMessage(TextRender render);
    void showFailure(TextRender render);
    // The maintenance panel's line after a failed reading of the folder: what stopped it.
    TextRender rescanFailure(std::exception_ptr error) const;
    // Makes the busy label, the shown message and failure and the journal state's
    // error again in the current language.
    void retranslateShownTexts();

    // Field writers used by the actions and the runner (each emits its signal).
    // `summary`: the selection summary of the new list, where it is known (a sort or
    // a move keeps the current one); otherwise it is counted when next read.
    void setTracks(PublishedTracks value, std::optional<SelectionSummary> summary = std::nullopt);
    void setSelectedIDs(TrackIDSet value);
    // A scan's library: the list and its selection are replaced together.
    void setLibrary(PublishedLibrary library);
    // Hands memory freed by the engine's workers back to the system, on a pool
    // thread: what a cancelled operation had built is dropped where it was made.
    static void returnFreedMemoryLater();
    // Waits (off the GUI thread) until every value handed to a pool thread to free
    // has been freed.
    static void awaitReleases();
    // One track's check box changed: the counted summary follows it.
    void adjustSelectionSummary(std::string_view id, bool selected);
    void setSourceRoot(const QString& value);
    void setTargetPath(const QString& value);
    void setSortRule(const QString& value);
    void setDrives(DriveList value);
    void setSourceDevice(OptionalDrive value);
    void setSourceUSB(OptionalDrive value);
    void setTargetDevice(OptionalDrive value);
    void setDevices(SavedDeviceList value);
    void setActivePlayer(OptionalPlayer value);
    void setActivePlayerDeviceID(OptionalText value);
    void setBusy(bool value);
    // The text of the key, made again when the language changes.
    void setBusyLabel(const QString& key);
    void setProgress(OptionalProgress value);
    void setCancelRequested(bool value);
    void setScanWarnings(QStringList value);
    void setMaintenanceStatus(OptionalMaintenanceStatus value);
    // Empty `render`: no error.
    void setMaintenanceStatusError(TextRender render);
    void setMaintenancePlan(OptionalMaintenancePlan value);
    void setRestoreRoot(OptionalText value);
    void setCopyPreview(OptionalCopyPreview value);
    void setDiagnosticPreview(OptionalDiagnosticArguments value);
    void setCopyResult(OptionalPrepareResult value);
    void setDiagnosticResult(OptionalPrepareResult value);

    // Runner internals.
    // Shows the "brisko.installing" text and answers true while an update installs.
    bool refusedWhileInstalling();
    QCoro::Task<> runOperation(OperationBody body);
    QString failureText(const std::exception_ptr& error) const;
    static std::string newRequestID();
    // Sends a call made by makeEngineCall under a fresh request ID.
    PendingReply sendRequest(EngineCall call);
    void startPollLink();
    void stopPollLink();
    void startPoller();
    void stopPoller();
    void pollOnce();
    void publishPoll(std::uint64_t generation, std::optional<OperationContext::Snapshot> snapshot);

    // Renaming and restore internals.
    QCoro::Task<> afterFailedMaintenance(QString root, std::exception_ptr error, OptionalMaintenanceStatus before);

    std::unique_ptr<AppLanguage> language_;
    std::unique_ptr<BriskoUpdater> updater_;
    std::unique_ptr<HistoryStore> historyStore_;
    std::unique_ptr<FolderAccess> folderAccess_;
    std::shared_ptr<EngineClient> engine_;
    std::chrono::milliseconds pollInterval_;

    AppPage page_ = AppPage::library;
    // Never null. A new list replaces it whole, so a request can send the current
    // list without copying it on this thread; a move changes it in place only when
    // no request holds it.
    std::shared_ptr<TrackList> tracks_ = std::make_shared<TrackList>();
    std::shared_ptr<RowIndex> rowIndex_ = std::make_shared<RowIndex>();       // of *tracks_
    std::shared_ptr<SearchKeys> searchKeys_ = std::make_shared<SearchKeys>(); // of *tracks_
    TrackIDSet selectedIDs_;
    mutable std::optional<SelectionSummary> selectionSummary_;
    QString sourceRoot_;
    QString targetPath_;
    QString folderName_;
    bool numberedNames_ = true;
    QString query_;
    bool details_ = true;
    QString sortRule_ = QStringLiteral("filename");
    DriveList drives_;
    OptionalDrive sourceDevice_;
    OptionalDrive sourceUSB_;
    OptionalDrive targetDevice_;
    SavedDeviceList devices_;
    OptionalPlayer activePlayer_;
    OptionalText activePlayerDeviceID_;
    bool busy_ = false;
    QString busyLabel_;
    QString busyLabelKey_; // what busyLabel_ is the text of
    OptionalProgress progress_;
    bool cancelRequested_ = false;
    QString message_;
    QString failure_;
    // What message_ and failure_ were made from; empty for a text written as it is.
    TextRender messageRender_;
    TextRender failureRender_;
    QStringList scanWarnings_;
    OptionalMaintenanceStatus maintenanceStatus_;
    QString maintenanceStatusError_;
    TextRender maintenanceStatusErrorRender_; // what maintenanceStatusError_ was made from
    OptionalMaintenancePlan maintenancePlan_;
    OptionalText restoreRoot_;
    OptionalCopyPreview copyPreview_;
    OptionalDiagnosticArguments diagnosticPreview_;
    OptionalPrepareResult copyResult_;
    OptionalPrepareResult diagnosticResult_;
    QString diagnosticFolder_ = QString::fromLatin1(defaultDiagnosticFolder);
    bool diagnosticInFolder_ = false;
    QString heardSequence_;
    std::optional<QString> observationDeviceID_;
    QString playerName_;
    bool showDiagnosis_ = false;
    std::optional<std::string> activeRequestID_;
    bool initialized_ = false;

    // The progress poller: one generation per busy operation; a read that comes
    // back for an older generation is dropped.
    struct PollLink;
    std::shared_ptr<PollLink> pollLink_;
    QTimer pollTimer_;
    std::uint64_t pollGeneration_ = 0;
    bool polling_ = false;
};

template <class Reply, class Arguments>
RequestReply<Reply> AppModel::request(const char* operation, Arguments&& arguments) {
    if (cancelRequested_) return RequestReply<Reply>(CoreFailure("operation:cancelled"));
    // Moved into the engine's record, not copied: the call makes its arguments once.
    auto held = std::make_shared<std::decay_t<Arguments>>(std::forward<Arguments>(arguments));
    return RequestReply<Reply>(
        sendRequest(makeEngineCall<Reply>(operation, {}, [held] { return EngineRecord::of(std::move(*held)); })));
}

template <class Reply, class Make>
RequestReply<Reply> AppModel::requestMade(const char* operation, const Make& make) {
    if (cancelRequested_) return RequestReply<Reply>(CoreFailure("operation:cancelled"));
    return RequestReply<Reply>(sendRequest(makeEngineCall<Reply>(operation, {}, [make] { return EngineRecord::of(make()); })));
}

template <class Reply, class Make, class Take>
RequestReply<Reply> AppModel::requestMade(const char* operation, const Make& make, const Take& take) {
    if (cancelRequested_) return RequestReply<Reply>(CoreFailure("operation:cancelled"));
    using Record = typename ReplyCoding<Reply>::Record;
    EngineCall call = makeEngineCall<Reply>(operation, {}, [make] { return EngineRecord::of(make()); });
    call.takeReply = [take](EngineRecord& result) { return std::any(take(takeReply<Record>(result))); };
    call.decodeReply = [take](const nlohmann::json& json) { return std::any(take(decodeRecord<Record>(json))); };
    return RequestReply<Reply>(sendRequest(std::move(call)));
}

} // namespace usbmelodrift
