// GUI-thread time of the application model for a library of 100,000 tracks: a scan
// result to the published list (scan, sort, source check and journal state), a
// sort, and a move. The engine is a stand-in that answers at once with prepared
// records; as the real door does, it makes the arguments and hands over a copy of
// the reply record on a worker thread, whose CPU time is printed beside the GUI
// thread's as the peer.
//
// GUI-thread time is the main thread's CPU time while the operation runs; the
// thread sleeps in the event loop while it waits, so waiting is not counted.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "app/model/app_model.hpp"
#include "app/model/resource_root.hpp"

using namespace usbmelodrift;

namespace {

// The clock counts only the calling thread's CPU time, so two readings can be subtracted only if
// both were taken on the same thread.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Each call runs on its own detached thread, which uses this object through a plain pointer, so
// the engine must outlive every call. The replies have no lock: change them only while no call is
// running.
class StandInEngine final : public EngineClient {
public:
    // The receiver belongs to the thread that builds the engine. Replies are queued to it, so they
    // complete on that thread, and only while its event loop runs.
    StandInEngine() : receiver(std::make_unique<QObject>()) {}

    std::map<std::string, EngineRecord> replies;
    std::atomic<double> workerSeconds{0};

    PendingReply execute(EngineCall call) override {
        auto state = std::make_shared<PendingReply::State>();
        std::thread([this, state, call = std::move(call), target = receiver.get()]() {
            const double start = threadSeconds();
            EngineRecord arguments = call.arguments();
            (void)arguments;
            const auto found = replies.find(call.operation);
            // Copying leaves the prepared record in the map for later calls, whatever
            // takeEngineReply does with its argument.
            EngineRecord result = found == replies.end() ? EngineRecord() : found->second;
            // An operation with no prepared record is answered with a failure, so the caller still
            // gets a completed reply.
            EngineReply reply = found == replies.end()
                                    ? EngineReply(std::in_place_index<1>, CoreFailure("usb_target:internal_or_unknown"))
                                    : takeEngineReply(call, result);
            // Stored before the reply is queued; afterwards, the GUI thread could finish the
            // operation and read the figure too early.
            workerSeconds = workerSeconds + (threadSeconds() - start);
            QMetaObject::invokeMethod(
                target, [state, reply = std::move(reply)]() mutable { state->complete(std::move(reply)); },
                Qt::QueuedConnection);
        }).detach();
        // Usually returned before the answer exists; the caller and the worker share the state,
        // which keeps it alive for both.
        return PendingReply(state);
    }
    // Cancelling does nothing: a call that has started still delivers its reply.
    void cancel(const std::string&) override {}
    std::optional<OperationContext::Snapshot> progressSnapshot() override { return std::nullopt; }

private:
    std::unique_ptr<QObject> receiver;
};

class NoPicker final : public FolderPicker {
public:
    std::optional<QString> pickFolder(const FolderPickerRequest&) override { return std::nullopt; }
};

std::vector<Track> library(std::size_t count) {
    std::vector<Track> tracks;
    tracks.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        Track track;
        // 997 and 113 share no factor, so an artist and album pair first repeats after 112,661
        // tracks; with 100,000, each track has a folder of its own. Index 1000 gives "Artist
        // 3/Album 96/Track 1000.mp3".
        const std::string relative = "Artist " + std::to_string(i % 997) + "/Album " + std::to_string(i % 113) +
                                     "/Track " + std::to_string(i) + ".mp3";
        // The first part scatters the ids and the index after the dash keeps them unique: index 1
        // gives "654435747-1".
        track.id = std::to_string(i * 2654435761u % 1000000007u) + "-" + std::to_string(i);
        track.relativePath = relative;
        track.path = "/media/music/" + relative;
        track.fileName = "Track " + std::to_string(i) + ".mp3";
        track.fileExtension = "mp3";
        track.sizeBytes = 4'000'000 + i;
        // 7919 shares no factor with 100,000, so each title number occurs exactly once, out of
        // index order: index 13 gives 102,947 % 100,000 = 2947.
        track.title = "Title " + std::to_string((i * 7919) % count);
        track.artist = "Artist " + std::to_string(i % 997);
        track.album = "Album " + std::to_string(i % 113);
        track.trackNumber = std::int64_t(i % 20 + 1);
        track.durationSeconds = 180.5;
        tracks.push_back(std::move(track));
    }
    return tracks;
}

struct Figure {
    double gui = 0;
    double worker = 0;
};

// Runs one busy operation to its end and returns the two threads' CPU time.
template <class Start>
Figure measure(AppModel& model, StandInEngine& engine, Start start) {
    engine.workerSeconds = 0;
    const double before = threadSeconds();
    // The start must make the model busy before it returns, or the loop below ends at once and the
    // reply's handling goes unmeasured.
    start();
    while (model.busy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return Figure{threadSeconds() - before, engine.workerSeconds};
}

void print(const char* name, const Figure& figure) {
    std::printf("%-34s GUI thread %8.1f ms   engine-side work   %8.1f ms   GUI/worker %5.2f\n", name,
                figure.gui * 1e3, figure.worker * 1e3, figure.worker > 0 ? figure.gui / figure.worker : 0.0);
}

} // namespace

int main(int argc, char** argv) {
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    // Declared before the settings and the model, so it is destroyed after them and their files'
    // folder outlasts them.
    QTemporaryDir folder;
    QSettings settings(folder.filePath("settings.ini"), QSettings::IniFormat);

    constexpr std::size_t count = 100'000;
    const std::vector<Track> scanned = library(count);
    // The reply lists are prepared here, outside the measured steps, so their sorting costs
    // neither figure anything.
    std::vector<Track> sorted = scanned;
    std::sort(sorted.begin(), sorted.end(),
              [](const Track& a, const Track& b) { return a.relativePath < b.relativePath; });
    // This is the path order reversed, not an order by title. As the count is even, no track keeps
    // its place, so the model receives a complete reordering.
    std::vector<Track> byTitle = sorted;
    std::reverse(byTitle.begin(), byTitle.end());
    std::vector<Track> moved = byTitle;
    // Brings the last track to the front and shifts the others down by one: a, b, c becomes c, a,
    // b.
    std::rotate(moved.begin(), moved.end() - 1, moved.end());

    auto engine = std::make_shared<StandInEngine>();
    engine->replies["scan"] = EngineRecord::of(ScanResult{"/media/music", scanned, 0, {}});
    engine->replies["maintenanceStatus"] = EngineRecord::of(MaintenanceStatus{"none", false, std::nullopt});

    AppModelServices services;
    services.language = std::make_unique<AppLanguage>(settings, resourceRoot());
    // The updater receives a plain pointer to the language object, which must therefore be created
    // first.
    services.updater = std::make_unique<BriskoUpdater>(services.language.get());
    services.historyStore = std::make_unique<HistoryStore>(folder.filePath("history.json"));
    services.folderAccess = std::make_unique<FolderAccess>(std::make_shared<NoPicker>());
    // The engine stays shared with this function, which changes the replies between the measured
    // steps.
    services.engine = engine;
    AppModel model(std::move(services));

    std::printf("model with %zu tracks\n", count);
    engine->replies["sort"] = EngineRecord::of(sorted);
    print("scan result to published list", measure(model, *engine, [&] { model.readSource("/media/music"); }));
    // Stops here because the later steps need a full list; back() and front() on an empty one
    // would be undefined.
    if (model.tracks().size() != count) {
        std::fprintf(stderr, "the library was not published: %s\n", model.failure().toStdString().c_str());
        return 1;
    }
    engine->replies["sort"] = EngineRecord::of(byTitle);
    print("sort by title", measure(model, *engine, [&] { model.sortBy("title"); }));
    engine->replies["move"] = EngineRecord::of(moved);
    // Read after the sort and before the move. Its id matches the front of the prepared move reply
    // only if the reversed order was published, so the check below covers the sort too.
    const QString last = QString::fromStdString(model.tracks().back().id);
    print("move the last track to the top", measure(model, *engine, [&] { model.moveTrack(last, 1); }));
    if (model.tracks().front().id != last.toStdString()) {
        std::fprintf(stderr, "the move was not published\n");
        return 1;
    }

    // Derived values read by the pages (no engine work; printed for reference).
    const double before = threadSeconds();
    const auto selected = model.selectedTracks();
    const double selectedSeconds = threadSeconds() - before;
    // Set before the clock is read, so the search figure covers only visibleTracks().
    model.setQuery("Album 7");
    const double beforeSearch = threadSeconds();
    const auto visible = model.visibleTracks();
    const double searchSeconds = threadSeconds() - beforeSearch;
    std::printf("%-34s %8.1f ms (%zu tracks)\n", "selected tracks", selectedSeconds * 1e3, selected.size());
    std::printf("%-34s %8.1f ms (%zu tracks)\n", "search \"Album 7\"", searchSeconds * 1e3, visible.size());
    return 0;
}
