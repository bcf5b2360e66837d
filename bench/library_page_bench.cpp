// The library page with 100,000 tracks, timed on the GUI thread: the first paint,
// a sort round trip published to the view, a move round trip and a search
// keystroke. Sorting and moving run through the real engine door (JSON coding and
// ordering on its worker); only the scan is made up, since a real one would need
// 100,000 audio files on disk.
//
// Each figure is printed beside its peer measured in the same run: the page with
// 100 tracks for the paint, the engine's own work (executeJSON) for the round
// trips, the model's search rule alone for the keystroke.
//
//   library_page_bench [track count]

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "app/model/app_model.hpp"
#include "app/ui/library_page.hpp"
#include "app/ui/track_table_model.hpp"

using namespace usbmelodrift;

namespace {

// The engine door for the bench: the made-up library for "scan", the folder is
// not on a USB drive, and every other operation goes to the real door.
class BenchEngine final : public EngineClient {
public:
    explicit BenchEngine(std::size_t count) : count_(count) {}

    PendingReply execute(EngineCall call) override {
        if (call.operation == "scan") return answer(call, toJSON(library()));
        if (call.operation == "validateTarget") return fail("usb_target:internal_or_unknown");
        if (call.operation == "maintenanceStatus") return answer(call, toJSON(MaintenanceStatus{"none", false, {}}));
        return real_.execute(std::move(call));
    }
    void cancel(const std::string& requestID) override { real_.cancel(requestID); }
    std::optional<OperationContext::Snapshot> progressSnapshot() override { return real_.progressSnapshot(); }

    ScanResult library() const {
        ScanResult result;
        result.rootPath = "/bench/music";
        result.tracks.reserve(count_);
        for (std::size_t i = 0; i < count_; ++i) {
            Track track;
            const std::string album = "Album " + std::to_string(i / 12);
            track.fileName = "Track " + std::to_string((i * 7919) % count_) + ".mp3";
            track.relativePath = album + "/" + track.fileName;
            track.path = result.rootPath + "/" + track.relativePath;
            track.id = QUuid::createUuidV5(QUuid(), QString::fromStdString(track.relativePath)).toString(QUuid::Id128).toStdString();
            track.fileExtension = "mp3";
            track.sizeBytes = 4'000'000 + i;
            track.title = "Song " + std::to_string((i * 104729) % count_);
            track.artist = "Artist " + std::to_string(i % 977);
            track.album = album;
            track.trackNumber = static_cast<std::int64_t>(i % 12 + 1);
            track.durationSeconds = 180.0 + static_cast<double>(i % 120);
            result.tracks.push_back(std::move(track));
        }
        return result;
    }

private:
    template <class Json>
    PendingReply answer(const EngineCall& call, const Json& json) {
        auto state = std::make_shared<PendingReply::State>();
        EngineReply reply = decodeEngineReply(call, json);
        QMetaObject::invokeMethod(
            &receiver_, [state, reply = std::move(reply)]() mutable { state->complete(std::move(reply)); },
            Qt::QueuedConnection);
        return PendingReply(state);
    }
    PendingReply fail(const std::string& message) {
        auto state = std::make_shared<PendingReply::State>();
        QMetaObject::invokeMethod(
            &receiver_, [state, message] { state->complete(EngineReply(std::in_place_index<1>, CoreFailure(message))); },
            Qt::QueuedConnection);
        return PendingReply(state);
    }

    std::size_t count_;
    QObject receiver_;
    NativeEngineClient real_;
};

class NoPicker final : public FolderPicker {
public:
    std::optional<QString> pickFolder(const FolderPickerRequest&) override { return std::nullopt; }
};

struct Bench {
    explicit Bench(std::size_t count)
        : settings(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat) {
        settings.setValue(AppLanguage::settingKey, QStringLiteral("en"));
        AppModelServices services;
        services.language = std::make_unique<AppLanguage>(settings, QStringLiteral(USBMELODRIFT_RESOURCE_DIR));
        services.updater = std::make_unique<BriskoUpdater>(services.language.get());
        services.historyStore = std::make_unique<HistoryStore>(dir.filePath(QStringLiteral("history.json")));
        services.folderAccess = std::make_unique<FolderAccess>(std::make_shared<NoPicker>());
        services.engine = std::make_shared<BenchEngine>(count);
        model = std::make_unique<AppModel>(std::move(services));
    }

    // Runs the event loop (sleeping between events) until the operation has ended.
    void waitIdle() {
        if (model->busy()) {
            QEventLoop loop;
            QObject::connect(model.get(), &AppModel::busyChanged, &loop, [&loop](bool busy) {
                if (!busy) loop.quit();
            });
            loop.exec();
        }
        QCoreApplication::processEvents();
    }

    void load() {
        model->readSource(QStringLiteral("/bench/music"));
        waitIdle();
    }

    QTemporaryDir dir;
    QSettings settings;
    std::unique_ptr<AppModel> model;
};

double milliseconds(const QElapsedTimer& clock) { return static_cast<double>(clock.nsecsElapsed()) / 1e6; }

// CPU time of the calling thread: what the GUI thread itself spent, whatever else
// runs on the machine.
double threadMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Shows a new page over the loaded model and paints it once: the first paint.
struct Figure {
    double wall = 0;
    double cpu = 0; // GUI thread CPU time
};

Figure firstPaint(AppModel& model) {
    QElapsedTimer clock;
    const double cpu = threadMilliseconds();
    clock.start();
    ui::LibraryPage page(model);
    page.resize(1100, 800);
    page.show();
    page.repaint();
    return {milliseconds(clock), threadMilliseconds() - cpu};
}

// Time from the moment a new list arrives on the GUI thread until the view has
// painted it (the GUI thread's share of a round trip), the whole round trip, and the
// longest time the GUI thread was not free to handle an event during it (measured
// by a 1 ms timer: the longest gap between two of its ticks).
struct RoundTrip {
    double total = 0;
    double onGuiThread = 0;
    double longestStall = 0;
    double cpu = 0; // GUI thread CPU time over the whole round trip
};

RoundTrip roundTrip(Bench& bench, ui::LibraryPage& page, const std::function<void()>& start, bool watchStalls) {
    QElapsedTimer total;
    QElapsedTimer arrived;
    QElapsedTimer sinceTick;
    double longest = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, milliseconds(sinceTick));
        sinceTick.restart();
    });
    const auto connection = QObject::connect(bench.model.get(), &AppModel::tracksChanged, [&] { arrived.start(); });
    const double cpu = threadMilliseconds();
    total.start();
    sinceTick.start();
    if (watchStalls) ticker.start();
    start();
    bench.waitIdle();
    page.trackView()->viewport()->repaint();
    if (watchStalls) longest = std::max(longest, milliseconds(sinceTick));
    RoundTrip result{milliseconds(total), arrived.isValid() ? milliseconds(arrived) : -1, longest,
                     threadMilliseconds() - cpu};
    QObject::disconnect(connection);
    return result;
}

double engineAlone(const std::string& operation, const nlohmann::json& arguments) {
    QElapsedTimer clock;
    clock.start();
    NativeEngine::shared().executeJSON(operation, QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(),
                                       arguments.dump());
    return milliseconds(clock);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    const std::size_t count = argc > 1 ? std::stoul(argv[1]) : 100'000;

    Bench small(100);
    small.load();
    Bench big(count);
    QElapsedTimer loadClock;
    loadClock.start();
    big.load();
    const double loadMs = milliseconds(loadClock);
    if (big.model->tracks().size() != count) {
        std::fprintf(stderr, "the library did not load: %s\n", big.model->failure().toStdString().c_str());
        return 1;
    }

    const Figure paintSmall = firstPaint(*small.model);
    const Figure paintBig = firstPaint(*big.model);
    std::printf("tracks: %zu (load through scan + real sort: %.1f ms)\n", count, loadMs);
    std::printf("Wall-clock figures depend on the machine's load; GUI-thread CPU time does not.\n");
    std::printf("first paint        : %8.1f ms wall, %.1f ms GUI CPU   (peer: 100 tracks %.1f ms wall, %.1f ms GUI CPU)\n",
                paintBig.wall, paintBig.cpu, paintSmall.wall, paintSmall.cpu);

    ui::LibraryPage page(*big.model);
    page.resize(1100, 800);
    page.show();
    page.repaint();

    const nlohmann::json sortArguments = toJSON(SortArguments{big.model->tracks(), "title"});
    const double sortEngine = engineAlone("sort", sortArguments);
    // Each trip twice: once watching for stalls (the watch itself costs GUI time),
    // once for the GUI thread's CPU time alone.
    RoundTrip sort = roundTrip(big, page, [&] { page.applySortRule(QStringLiteral("title")); }, true);
    const RoundTrip sortQuiet = roundTrip(big, page, [&] { page.applySortRule(QStringLiteral("filename")); }, false);
    sort.cpu = sortQuiet.cpu;
    std::printf("sort round trip    : %8.1f ms wall; GUI thread: %.1f ms CPU in all, %.1f ms from arrival to paint,"
                " longest stall %.1f ms   (peer: engine sort alone %.1f ms)\n",
                sort.total, sort.cpu, sort.onGuiThread, sort.longestStall, sortEngine);

    const std::string middle = big.model->tracks()[count / 2].id;
    const nlohmann::json moveArguments = toJSON(MoveArguments{big.model->tracks(), middle, 1});
    const double moveEngine = engineAlone("move", moveArguments);
    RoundTrip move = roundTrip(big, page, [&] { page.trackModel()->moveUp(static_cast<int>(count / 2)); }, true);
    const RoundTrip moveQuiet = roundTrip(big, page, [&] { page.trackModel()->moveDown(static_cast<int>(count / 2)); }, false);
    move.cpu = moveQuiet.cpu;
    std::printf("move round trip    : %8.1f ms wall; GUI thread: %.1f ms CPU in all, %.1f ms from arrival to paint,"
                " longest stall %.1f ms   (peer: engine move alone %.1f ms)\n",
                move.total, move.cpu, move.onGuiThread, move.longestStall, moveEngine);

    {
        // What the model itself does on the GUI thread around each request: copy the
        // list into the request's arguments, and later free the list it replaces.
        const double cpu = threadMilliseconds();
        QElapsedTimer copyClock;
        copyClock.start();
        auto copy = std::make_unique<TrackList>(big.model->tracks());
        const double copied = milliseconds(copyClock);
        copyClock.restart();
        copy.reset();
        std::printf("peer of both trips : copying the list %.1f ms, freeing it %.1f ms (%.1f ms GUI CPU)\n", copied,
                    milliseconds(copyClock), threadMilliseconds() - cpu);
    }

    auto* search = page.findChild<QLineEdit*>(QStringLiteral("searchField"));
    QElapsedTimer clock;
    double cpu = threadMilliseconds();
    clock.start();
    search->setText(QStringLiteral("Song 12"));
    page.trackView()->viewport()->repaint();
    const double keystroke = milliseconds(clock);
    const double keystrokeCpu = threadMilliseconds() - cpu;
    const int matches = page.trackModel()->rowCount();
    cpu = threadMilliseconds();
    clock.restart();
    const std::size_t peerMatches = big.model->visibleTracks().size();
    const double ruleAlone = milliseconds(clock);
    const double ruleCpu = threadMilliseconds() - cpu;
    std::printf("search keystroke   : %8.1f ms wall, %.1f ms GUI CPU, %d rows   (peer: the model's search rule alone"
                " %.1f ms wall, %.1f ms CPU, %zu tracks)\n",
                keystroke, keystrokeCpu, matches, ruleAlone, ruleCpu, peerMatches);
    clock.restart();
    search->setText(QString());
    page.trackView()->viewport()->repaint();
    std::printf("clearing the search: %8.1f ms\n", milliseconds(clock));
    return 0;
}
