// The library page with 100,000 tracks: the first paint, the wall clock from each
// sort and from a move to the repainted list, the longest time the GUI thread was
// not free while a scan reply, a sort or a move arrived, the process's peak
// resident memory after a scan, three sorts and three moves, and a search
// keystroke. Sorting and moving run through the real engine on the typed road, as
// the application does; only the scan is made up (on a worker thread, as the real
// scan runs), since a real one would need 100,000 audio files on disk.
//
// Each figure is printed beside its peer measured in the same run: the page with
// 100 tracks for the paint, the engine's own typed sort and move (the list copied
// into the arguments, then ordered) for the round trips, the model's search rule
// alone for the keystroke.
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
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <thread>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "app/model/app_model.hpp"
#include "app/ui/library_page.hpp"
#include "app/ui/track_table_model.hpp"
#include "bench/bench_library.hpp"

using namespace usbmelodrift;

namespace {

// The engine door for the bench: the made-up library for "scan" (made on a worker
// thread and handed over as a record), the folder is not on a USB drive, and every
// other operation goes to the real door.
class BenchEngine final : public EngineClient {
public:
    explicit BenchEngine(std::size_t count) : count_(count) {}

    PendingReply execute(EngineCall call) override {
        if (call.operation == "scan") return scan(std::move(call));
        if (call.operation == "validateTarget") return fail("usb_target:internal_or_unknown");
        if (call.operation == "maintenanceStatus") {
            EngineRecord status = EngineRecord::of(MaintenanceStatus{"none", false, {}});
            return answer(takeEngineReply(call, status));
        }
        return real_.execute(std::move(call));
    }
    void cancel(const std::string& requestID) override { real_.cancel(requestID); }
    std::optional<OperationContext::Snapshot> progressSnapshot() override { return real_.progressSnapshot(); }

private:
    PendingReply scan(EngineCall call) {
        auto state = std::make_shared<PendingReply::State>();
        std::thread([this, state, call = std::move(call)] {
            EngineRecord result = EngineRecord::of(ScanResult{"/bench/music", bench::madeUpLibrary(count_), 0, {}});
            EngineReply reply = takeEngineReply(call, result);
            QMetaObject::invokeMethod(
                &receiver_, [state, reply = std::move(reply)]() mutable { state->complete(std::move(reply)); },
                Qt::QueuedConnection);
        }).detach(); // the bench waits for the reply before it ends
        return PendingReply(state);
    }
    PendingReply answer(EngineReply reply) {
        auto state = std::make_shared<PendingReply::State>();
        QMetaObject::invokeMethod(
            &receiver_, [state, reply = std::move(reply)]() mutable { state->complete(std::move(reply)); },
            Qt::QueuedConnection);
        return PendingReply(state);
    }
    PendingReply fail(const std::string& message) {
        return answer(EngineReply(std::in_place_index<1>, CoreFailure(message)));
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

// The engine's own typed request, as the model makes it on the worker: the list
// copied into the arguments, then ordered.
template <class MakeArguments>
double engineAlone(const std::string& operation, const TrackList& tracks, const MakeArguments& make) {
    QElapsedTimer clock;
    clock.start();
    std::size_t orderedSize = 0;
    NativeEngine::shared().executeRecord(
        operation, QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(),
        [&] { return EngineRecord::of(make(copyTrackList(tracks))); },
        [&](EngineRecord& result) { orderedSize = takeReply<TrackList>(result).size(); });
    const double elapsed = milliseconds(clock);
    if (orderedSize != tracks.size()) std::fprintf(stderr, "the engine lost tracks\n");
    return elapsed;
}

void printTrip(const char* name, const RoundTrip& trip, double peer) {
    std::printf("%-22s: %8.1f ms wall; GUI thread: %.1f ms CPU in all, %.1f ms from arrival to paint,"
                " longest stall %.1f ms   (peer: engine alone %.1f ms)\n",
                name, trip.total, trip.cpu, trip.onGuiThread, trip.longestStall, peer);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    const std::size_t count = argc > 1 ? std::stoul(argv[1]) : 100'000;
    if (count < 40) {
        std::fprintf(stderr, "at least 40 tracks, please\n");
        return 1;
    }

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
    std::printf("tracks: %zu (load through the made-up scan + real sort: %.1f ms)\n", count, loadMs);
    std::printf("Wall-clock figures depend on the machine's load; GUI-thread CPU time does not.\n");
    std::printf("first paint           : %8.1f ms wall, %.1f ms GUI CPU   (peer: 100 tracks %.1f ms wall, %.1f ms GUI CPU)\n",
                paintBig.wall, paintBig.cpu, paintSmall.wall, paintSmall.cpu);

    ui::LibraryPage page(*big.model);
    page.resize(1100, 800);
    page.show();
    page.repaint();

    // A second scan with the page showing: how long the GUI thread is held while
    // the scan's reply is published (the list, the selection, the warnings).
    const RoundTrip rescan = roundTrip(big, page, [&] { big.model->rescan(); }, true);
    std::printf("rescan reply arrives  : longest GUI stall %.1f ms, %.1f ms from arrival to paint\n",
                rescan.longestStall, rescan.onGuiThread);

    // Three sorts, then three moves from near the end to near the start; each from
    // the action to the repainted list.
    const char* const rules[] = {"filename", "title", "track"};
    double sortWall[3] = {};
    for (int k = 0; k < 3; ++k) {
        const double peer = engineAlone("sort", big.model->tracks(),
                                        [&](TrackList copy) { return SortArguments{std::move(copy), rules[k]}; });
        const RoundTrip trip =
            roundTrip(big, page, [&] { page.applySortRule(QString::fromLatin1(rules[k])); }, k == 1);
        sortWall[k] = trip.total / 1e3;
        printTrip((std::string("sort ") + rules[k]).c_str(), trip, peer);
    }
    double moveWall = 0;
    for (int k = 0; k < 3; ++k) {
        const int row = static_cast<int>(count) - 5 - k;
        const qint64 target = 5 + k;
        const std::string id = big.model->tracks()[static_cast<std::size_t>(row)].id;
        const double peer = engineAlone("move", big.model->tracks(),
                                        [&](TrackList copy) { return MoveArguments{std::move(copy), id, target}; });
        const RoundTrip trip = roundTrip(
            big, page, [&] { page.trackModel()->submitPosition(row, QString::number(target)); }, k == 0);
        if (big.model->tracks()[static_cast<std::size_t>(target - 1)].id != id) {
            std::fprintf(stderr, "the move was not published: %s\n", big.model->failure().toStdString().c_str());
            return 1;
        }
        moveWall = std::max(moveWall, trip.total / 1e3);
        printTrip("move end -> start", trip, peer);
    }
    // The lists replaced above are freed on pool threads; wait for them before the
    // memory figure.
    QThreadPool::globalInstance()->waitForDone();
    std::printf("wall sort filename: %.2f s\n", sortWall[0]);
    std::printf("wall sort title: %.2f s\n", sortWall[1]);
    std::printf("wall sort track: %.2f s\n", sortWall[2]);
    std::printf("wall move: %.2f s\n", moveWall);
    std::printf("peak RSS: %.0f MB\n", bench::peakResidentMB());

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
    std::printf("search keystroke      : %8.1f ms wall, %.1f ms GUI CPU, %d rows   (peer: the model's search rule"
                " alone %.1f ms wall, %.1f ms CPU, %zu tracks)\n",
                keystroke, keystrokeCpu, matches, ruleAlone, ruleCpu, peerMatches);
    clock.restart();
    search->setText(QString());
    page.trackView()->viewport()->repaint();
    std::printf("clearing the search   : %8.1f ms\n", milliseconds(clock));
    return 0;
}
