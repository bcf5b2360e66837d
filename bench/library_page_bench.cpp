// The library page with 100,000 tracks: the first paint, the wall clock from each
// sort and from a move to the repainted list, the longest time the GUI thread was
// not free while a scan reply, a sort or a move arrived, the process's peak
// resident memory after a scan, three sorts and three moves, and search keystrokes
// (a first letter that matches most rows, then the keys after it), each from the
// key to the repainted list, and moves of one row by one place. Sorting runs
// through the real engine on the typed road, as the application does.
//
// The real engine scans a folder of audio files (at most 100,000). Without one, the
// bench makes a folder of small real MP3 files whose names and tags mix accented
// Latin, CJK, Hangul, Thai and digits (kept in the temporary folder and reused by
// later runs). The wall clock from the scan's start to the repainted list ("wall
// scan to list") is printed beside the scan alone on the same files, timed the way
// scan_bench times it, in a child process before the window starts, and so is how
// long the count of files read stood at its last value before the list appeared;
// then the session goes on with five rescans and five scans cancelled half-way, and
// the resident memory and its peak are printed at its end ("session RSS", "session
// peak").
//
// With --made-up the scan is made up instead (on a worker thread, as the real scan
// runs): tracks with short ASCII texts, for the paint and the GUI thread's share
// alone; no scan, session or memory figures.
//
// Each figure is printed beside its peer measured in the same run: the page with
// 100 tracks for the paint, the engine's own typed sort and move (the list copied
// into the arguments, then ordered) for the round trips, the model's search rule
// alone for the keystroke.
//
//   library_page_bench [track count] [music folder]
//   library_page_bench --made-up [track count]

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
#include <QKeyEvent>
#include <QUuid>

#include <sys/wait.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "app/model/app_model.hpp"
#include "app/ui/allocator_tuning.hpp"
#include "app/ui/library_page.hpp"
#include "app/ui/track_table_model.hpp"
#include "bench/bench_library.hpp"
#include "engine/foundation/library_scan.hpp"

using namespace usbmelodrift;

namespace {

// The engine door for the bench: the made-up library for "scan" (made on a worker
// thread and handed over as a record), the folder is not on a USB drive, and every
// other operation goes to the real door.
class BenchEngine final : public EngineClient {
public:
    // With a folder, the real engine scans it.
    BenchEngine(std::size_t count, bool realScan) : count_(count), realScan_(realScan) {}

    PendingReply execute(EngineCall call) override {
        if (call.operation == "scan" && !realScan_) return scan(std::move(call));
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
    bool realScan_;
    QObject receiver_;
    NativeEngineClient real_;
};

class NoPicker final : public FolderPicker {
public:
    std::optional<QString> pickFolder(const FolderPickerRequest&) override { return std::nullopt; }
};

struct Bench {
    explicit Bench(std::size_t count, QString folder = {})
        : settings(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat) {
        settings.setValue(AppLanguage::settingKey, QStringLiteral("en"));
        AppModelServices services;
        services.language = std::make_unique<AppLanguage>(settings, QStringLiteral(USBMELODRIFT_RESOURCE_DIR));
        services.updater = std::make_unique<BriskoUpdater>(services.language.get());
        services.historyStore = std::make_unique<HistoryStore>(dir.filePath(QStringLiteral("history.json")));
        services.folderAccess = std::make_unique<FolderAccess>(std::make_shared<NoPicker>());
        services.engine = std::make_shared<BenchEngine>(count, !folder.isEmpty());
        model = std::make_unique<AppModel>(std::move(services));
        root = folder.isEmpty() ? QStringLiteral("/bench/music") : folder;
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
        model->readSource(root);
        waitIdle();
    }

    // Runs the event loop until `done` holds, looking every few milliseconds.
    void waitUntil(const std::function<bool()>& done) {
        QEventLoop loop;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, &loop, [&] {
            if (done()) loop.quit();
        });
        look.start(5);
        if (!done()) loop.exec();
    }

    QTemporaryDir dir;
    QString root;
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
//
// The program's own frees of replaced lists end first, and the memory the peer freed
// goes back to the system after it, as the program hands back what its own sorts
// free: the peer, the bench's own work, neither overlaps nor outlasts the session's.
template <class MakeArguments>
double engineAlone(const std::string& operation, const TrackList& tracks, const MakeArguments& make) {
    QThreadPool::globalInstance()->waitForDone();
    QElapsedTimer clock;
    clock.start();
    std::size_t orderedSize = 0;
    NativeEngine::shared().executeRecord(
        operation, QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(),
        [&] { return EngineRecord::of(make(copyTrackList(tracks))); },
        [&](EngineRecord& result) { orderedSize = takeReply<TrackList>(result).size(); });
    const double elapsed = milliseconds(clock);
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    if (orderedSize != tracks.size()) std::fprintf(stderr, "the engine lost tracks\n");
    return elapsed;
}

// The scan alone on `folder` with the default tag readers, as scan_bench times it:
// in a child process, so that its memory is not this process's. Seconds, or -1.
double scanAloneInChild(const std::string& folder) {
    int channel[2];
    if (pipe(channel) != 0) return -1;
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        close(channel[0]);
        OperationContext context("bench-scan");
        const auto start = std::chrono::steady_clock::now();
        const ScanResult result = scanLibrary(folder, context, ScanLimits{});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double report = result.tracks.empty() ? -1 : seconds;
        if (write(channel[1], &report, sizeof report) != sizeof report) _exit(3);
        _exit(0);
    }
    close(channel[1]);
    double seconds = -1;
    if (read(channel[0], &seconds, sizeof seconds) != sizeof seconds) seconds = -1;
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return seconds;
}

// Sends one typed character to the search field and repaints the list: the wall
// clock from the key to the repainted rows.
double typeKey(ui::LibraryPage& page, QLineEdit* search, QChar letter) {
    QElapsedTimer clock;
    clock.start();
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(letter));
    QCoreApplication::sendEvent(search, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(letter));
    QCoreApplication::sendEvent(search, &release);
    QCoreApplication::processEvents();
    page.trackView()->viewport()->repaint();
    return milliseconds(clock) / 1e3;
}

void printTrip(const char* name, const RoundTrip& trip, double peer) {
    std::printf("%-22s: %8.1f ms wall; GUI thread: %.1f ms CPU in all, %.1f ms from arrival to paint,"
                " longest stall %.1f ms   (peer: engine alone %.1f ms)\n",
                name, trip.total, trip.cpu, trip.onGuiThread, trip.longestStall, peer);
}

}  // namespace

int main(int argc, char** argv) {
    // As the program starts.
    ui::tuneAllocator();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool madeUp = argc > 1 && std::string(argv[1]) == "--made-up";
    const int first = madeUp ? 2 : 1;
    const std::size_t count = argc > first ? std::stoul(argv[first]) : 100'000;
    std::string folder = !madeUp && argc > first + 1 ? argv[first + 1] : std::string();
    if (count < 40) {
        std::fprintf(stderr, "at least 40 tracks, please\n");
        return 1;
    }
    if (!madeUp && folder.empty()) {
        folder = (std::filesystem::temp_directory_path() / ("usbmelodrift-bench-library-" + std::to_string(count)))
                     .string();
        QElapsedTimer making;
        making.start();
        if (!bench::makeMixedLibrary(folder, count)) {
            std::fprintf(stderr, "cannot make the library in %s\n", folder.c_str());
            return 1;
        }
        std::printf("library: %zu MP3 files in %s (ready in %.1f s)\n", count, folder.c_str(),
                    static_cast<double>(making.elapsed()) / 1e3);
    }
    // The peer of the window's scan, before any thread of this process starts:
    // once to warm the caches, then the best of two.
    double scanAlone = -1;
    if (!folder.empty()) {
        scanAloneInChild(folder);
        scanAlone = std::min(scanAloneInChild(folder), scanAloneInChild(folder));
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);

    Bench small(100);
    small.load();
    Bench big(count, QString::fromStdString(folder));
    double loadMs = 0;
    // When each count of files read was first shown, and when the list arrived.
    std::vector<std::pair<std::int64_t, double>> countsShown;
    double listArrived = -1;
    {
        // The window's road: the page shows while the scan runs and paints its list.
        ui::LibraryPage shown(*big.model);
        shown.resize(1100, 800);
        shown.show();
        QElapsedTimer loadClock;
        const auto counting = QObject::connect(big.model.get(), &AppModel::progressChanged, [&] {
            const auto& progress = big.model->progress();
            if (progress && (countsShown.empty() || countsShown.back().first != progress->completedFiles))
                countsShown.emplace_back(progress->completedFiles, milliseconds(loadClock));
        });
        const auto arriving = QObject::connect(big.model.get(), &AppModel::tracksChanged, [&] {
            if (listArrived < 0) listArrived = milliseconds(loadClock);
        });
        loadClock.start();
        big.load();
        shown.trackView()->viewport()->repaint();
        loadMs = milliseconds(loadClock);
        QObject::disconnect(counting);
        QObject::disconnect(arriving);
    }
    if (folder.empty() ? big.model->tracks().size() != count : big.model->tracks().empty()) {
        std::fprintf(stderr, "the library did not load: %s\n", big.model->failure().toStdString().c_str());
        return 1;
    }
    const std::size_t tracks = big.model->tracks().size();
    const double peakAfterLoad = bench::peakResidentMB();

    const Figure paintSmall = firstPaint(*small.model);
    const Figure paintBig = firstPaint(*big.model);
    std::printf("tracks: %zu (load through the %s scan + the page: %.1f ms)\n", tracks,
                folder.empty() ? "made-up" : "real", loadMs);
    std::printf("Wall-clock figures depend on the machine's load; GUI-thread CPU time does not.\n");
    if (!folder.empty()) {
        std::printf("wall scan to list: %.2f s\n", loadMs / 1e3);
        std::printf("scan alone (scanLibrary, default tag readers, as scan_bench): %.2f s   (ratio %.2f)\n",
                    scanAlone, scanAlone > 0 ? loadMs / 1e3 / scanAlone : 0.0);
        if (!countsShown.empty() && listArrived >= 0) {
            std::printf("count stood at %lld files read for %.2f s before the list arrived, %.2f s before it was painted\n",
                        static_cast<long long>(countsShown.back().first), (listArrived - countsShown.back().second) / 1e3,
                        (loadMs - countsShown.back().second) / 1e3);
        }
    }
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
    if (!folder.empty()) {
        // Four more rescans, then five scans cancelled half-way.
        for (int k = 0; k < 4; ++k) {
            big.model->rescan();
            big.waitIdle();
        }
        QThreadPool::globalInstance()->waitForDone();
        const double beforeCancelled = bench::residentMB();
        for (int k = 0; k < 5; ++k) {
            big.model->rescan();
            big.waitUntil([&] {
                return !big.model->busy() ||
                       (big.model->progress() && big.model->progress()->completedFiles >= std::int64_t(tracks / 2));
            });
            big.model->cancel();
            big.waitIdle();
        }
        if (big.model->tracks().size() != tracks) {
            std::fprintf(stderr, "a cancelled scan changed the library\n");
            return 1;
        }
        QThreadPool::globalInstance()->waitForDone();
        std::printf("RSS after five rescans: %.0f MB; after five scans cancelled half-way: %.0f MB;"
                    " peak so far %.0f MB (after the first scan %.0f MB)\n",
                    beforeCancelled, bench::residentMB(), bench::peakResidentMB(), peakAfterLoad);
    }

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
        const int row = static_cast<int>(tracks) - 5 - k;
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
    // One row by one place, as the arrows and a short drop move it.
    double moveOneWall = 0;
    for (int k = 0; k < 3; ++k) {
        const int row = static_cast<int>(tracks / 2) + k;
        QElapsedTimer clock;
        clock.start();
        k % 2 == 0 ? page.trackModel()->moveDown(row) : page.trackModel()->moveUp(row);
        QCoreApplication::processEvents();
        page.trackView()->viewport()->repaint();
        moveOneWall = std::max(moveOneWall, milliseconds(clock) / 1e3);
    }
    // The lists replaced above are freed on pool threads; wait for them before the
    // memory figure.
    QThreadPool::globalInstance()->waitForDone();
    std::printf("wall sort filename: %.2f s\n", sortWall[0]);
    std::printf("wall sort title: %.2f s\n", sortWall[1]);
    std::printf("wall sort track: %.2f s\n", sortWall[2]);
    std::printf("wall move: %.2f s\n", moveWall);
    std::printf("wall move one row: %.3f s\n", moveOneWall);
    std::printf("peak RSS: %.0f MB\n", bench::peakResidentMB());

    // Typing: a first letter that matches most rows, then the keys after it, each
    // from the key to the repainted list.
    auto* search = page.findChild<QLineEdit*>(QStringLiteral("searchField"));
    search->setFocus();
    // A digit as the first key: it matches most rows of both libraries, not all.
    const QString typed = QStringLiteral("1 song");
    const double firstLetter = typeKey(page, search, typed[0]);
    const int firstMatches = page.trackModel()->rowCount();
    double nextKey = 0;
    for (qsizetype k = 1; k < typed.size(); ++k) nextKey = std::max(nextKey, typeKey(page, search, typed[k]));
    const int matches = page.trackModel()->rowCount();
    std::printf("wall search first letter: %.3f s\n", firstLetter);
    std::printf("wall search next key: %.3f s\n", nextKey);
    QElapsedTimer clock;
    double cpu = threadMilliseconds();
    clock.start();
    const std::size_t peerMatches = big.model->visibleRows().size();
    const double ruleAlone = milliseconds(clock);
    const double ruleCpu = threadMilliseconds() - cpu;
    std::printf("search \"%s\"     : %d of %zu rows after its first letter, %d at the end   (peer: the model's"
                " search rule alone %.1f ms wall, %.1f ms CPU, %zu tracks)\n",
                typed.toStdString().c_str(), firstMatches, tracks, matches, ruleAlone, ruleCpu, peerMatches);
    clock.restart();
    search->setText(QString());
    page.trackView()->viewport()->repaint();
    std::printf("clearing the search   : %8.1f ms\n", milliseconds(clock));
    QThreadPool::globalInstance()->waitForDone();
    if (!folder.empty()) {
        std::printf("session RSS: %.0f MB\n", bench::residentMB());
        std::printf("session peak: %.0f MB\n", bench::peakResidentMB());
    }
    return 0;
}
