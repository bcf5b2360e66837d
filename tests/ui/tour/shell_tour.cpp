// The shell's screenshots: the library page empty and with tracks, a running copy
// with its progress, the message bar with information and a warning, the sidebar
// collapsed.

#include "tests/ui/tour/tour.hpp"

#include "app/ui/root_view.hpp"

#include <QCoreApplication>
#include <QDir>

namespace usbmelodrift::tour {

namespace {

// Registers five steps, numbered 100 to 140, through static initialisers that run before main; the
// tour later calls them in that order. The first needs a model that has read no folder yet, since
// the reset between steps leaves a loaded source in place. The busy step parks this coroutine on a
// held request, so that the window can be drawn while work is still running.
QCoro::Task<> heldCopy(AppModel& model) { co_await model.request<DriveList>("drives", EmptyArguments{}); }

const bool libraryEmpty = registerStep(100, "library-empty", [](Context& c) { c.shoot(QStringLiteral("library-empty")); });

const bool libraryTracks = registerStep(110, "library-tracks", [](Context& c) {
    c.model.readSource(c.musicFolder);
    c.shoot(QStringLiteral("library-tracks"));
});

const bool busy = registerStep(120, "busy", [](Context& c) {
    c.engine.hold("drives");
    c.model.startOperation(QStringLiteral("复制到 U 盘"), [&c]() -> QCoro::Task<> { return heldCopy(c.model); });
    testsupport::spinUntil([&] { return c.engine.holding(); });
    FileProgress progress;
    progress.phase = "copying";
    progress.completedFiles = 3;
    progress.totalFiles = 8;
    progress.currentFile = "Albums/A Compilation With A Rather Long Name/Disc 1/04 The Fourth Song Of The Evening.flac";
    // Dereferencing the request ID needs a request under way, hence the wait for the engine to
    // hold one first.
    c.engine.setSnapshot(OperationContext::Snapshot{*c.model.activeRequestID(), progress});
    testsupport::spinUntil([&] { return c.model.progress().has_value(); });
    for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
    const QString path = QDir(c.outputFolder).filePath(c.language + QStringLiteral("-busy.png"));
    // Grabbed directly, because shoot() first waits for the model to be idle, which cannot happen
    // while the request is held.
    c.window.grab().save(path);
    c.engine.setSnapshot(std::nullopt);
    c.engine.release(CoreFailure("operation:cancelled"));
    c.settle();
    c.shoot(QStringLiteral("cancelled"));
});

const bool messages = registerStep(130, "messages", [](Context& c) {
    c.model.setMessage(c.model.text(QStringLiteral("{count} 首已复制并校验完成"), {{QStringLiteral("count"), QStringLiteral("8")}}));
    c.model.setFailure(c.model.text(QStringLiteral("native.usbTargetRequired")));
    c.shoot(QStringLiteral("messages"));
});

const bool collapsed = registerStep(140, "sidebar-collapsed", [](Context& c) {
    c.window.rootView()->setSidebarExpanded(false);
    c.shoot(QStringLiteral("sidebar-collapsed"));
});

}  // namespace

}  // namespace usbmelodrift::tour
