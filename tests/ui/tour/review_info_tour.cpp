// Screenshots of the four review screens, the play-order test page (as a new user
// first sees it, then with a result), the device history page, the help page and the about pages (about,
// terms, privacy, notices). The drive is the tour's scratch folder, which the real
// policy would refuse: its checks and the journal's answers are scripted, while the
// scan and the output names come from the real engine.

#include "tests/ui/tour/tour.hpp"

#include <QDir>
#include <QFileInfo>

#include "app/ui/info_views.hpp"
#include "app/ui/root_view.hpp"

namespace usbmelodrift::tour {

namespace {

// The tour's music folder read as if it lay on the scratch drive, with a target
// chosen on that drive.
void sourceAndTargetOnDrive(Context& c) {
    const Drive drive = c.scratchDrive();
    // Other steps may have left another source or target: take ours afresh. The
    // picker is asked only for a folder not granted yet.
    const auto grant = [&c] {
        if (!c.model.folderAccess().covers(c.scratchFolder)) c.picker.reply(c.scratchFolder);
    };
    c.engine.replyWith("validateTarget", drive);
    c.engine.reply("maintenanceStatus", R"({"state":"none","canRestore":false})");
    grant();
    c.model.readSource(c.musicFolder);
    c.settle();
    c.model.clearTarget();
    c.engine.replyWith("validateTarget", drive);
    grant();
    c.model.chooseTargetFolder(c.scratchFolder);
    c.settle();
}

const bool reviewRenaming = registerStep(500, "review-renaming", [](Context& c) {
    sourceAndTargetOnDrive(c);
    MaintenancePlan plan;
    plan.token = "tour";
    plan.sourceRoot = c.model.sourceRoot().toStdString();
    int position = 0;
    for (const Track& track : c.model.tracks()) {
        const QFileInfo file(QString::fromStdString(track.path));
        const QString renamed = file.dir().filePath(QString::asprintf("%06d_QLX_", ++position) + file.fileName());
        plan.entries.push_back({track.path, renamed.toStdString()});
    }
    plan.changedFiles = static_cast<std::int64_t>(plan.entries.size());
    c.engine.replyWith("previewMaintenance", plan);
    c.model.startMaintenancePreview();
    c.shoot(QStringLiteral("review-renaming"));
});

const bool reviewRestore = registerStep(510, "review-restore", [](Context& c) {
    sourceAndTargetOnDrive(c);
    MaintenanceStatus status;
    status.state = "applied";
    status.canRestore = true;
    status.recordPath = QDir(c.scratchFolder).filePath(".usb-melodrift-maintenance/00000001").toStdString();
    c.engine.replyWith("maintenanceStatus", status);
    c.model.reviewRestore();
    c.shoot(QStringLiteral("review-restore"));
});

const bool reviewCopy = registerStep(520, "review-copy", [](Context& c) {
    sourceAndTargetOnDrive(c);
    c.model.setFolderName(QStringLiteral("Car"));
    c.engine.replyWith("validateTarget", c.scratchDrive());
    c.model.reviewCopy();
    c.shoot(QStringLiteral("review-copy"));
});

const bool reviewTones = registerStep(530, "review-tones", [](Context& c) {
    sourceAndTargetOnDrive(c);
    c.model.setDiagnosticInFolder(true);
    c.engine.replyWith("validateTarget", c.scratchDrive());
    c.model.reviewDiagnostic();
    c.shoot(QStringLiteral("review-tones"));
    // The same screen after its confirm: nothing left to confirm.
    c.model.setPage(AppPage::reviewRestore);
    c.model.clearResults();
    c.shoot(QStringLiteral("review-stale"));
});

// Taken before any step chooses a folder, a drive or a player: the fresh page.
const bool diagnoseFresh = registerStep(105, "diagnose", [](Context& c) {
    c.model.setPage(AppPage::diagnose);
    c.shoot(QStringLiteral("diagnose"));
});

const bool diagnoseResult = registerStep(540, "diagnose-result", [](Context& c) {
    sourceAndTargetOnDrive(c);
    c.model.setPage(AppPage::diagnose);
    c.model.setDiagnosticInFolder(true);
    c.model.setHeardSequence(QStringLiteral("3 1 4 2"));
    c.model.setShowDiagnosis(true);
    c.model.setPlayerName(QStringLiteral("Kitchen radio"));
    c.shoot(QStringLiteral("diagnose-result"));
    c.model.setHeardSequence(QStringLiteral("1 1 2"));
    c.model.setShowDiagnosis(true);
    c.shoot(QStringLiteral("diagnose-invalid"));
});

const bool history = registerStep(550, "history", [](Context& c) {
    sourceAndTargetOnDrive(c);
    const Drive drive = c.scratchDrive();
    Drive other = drive;
    other.name = "CAR STICK";
    other.mountPoint = "/media/car-stick";
    other.fileSystem = "vfat";
    other.totalBytes = 16ULL * 1000 * 1000 * 1000;
    other.volumeId = "macos:volume:0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9";
    try {
        c.model.historyStore().remember(other);
        c.model.historyStore().savePlayer(
            {QStringLiteral("5d0c3f3e-8f0a-4c0b-9a43-7f7d2f1a2b3c"), QStringLiteral("Car stereo"), QStringLiteral("1234"),
             QStringLiteral("filename"), QDateTime::currentDateTimeUtc()},
            other);
        c.model.historyStore().savePlayer(
            {QStringLiteral("8e2b1a6f-1c3d-4e5f-8a7b-9c0d1e2f3a4b"), QStringLiteral("Kitchen radio"),
             QStringLiteral("3142"), QStringLiteral("creation"), QDateTime::currentDateTimeUtc()},
            drive);
    } catch (const CoreFailure&) {
    }
    c.model.rememberDrive(drive);
    c.model.setPage(AppPage::history);
    c.shoot(QStringLiteral("history"));
});

const bool help = registerStep(560, "help", [](Context& c) {
    c.model.setPage(AppPage::help);
    c.shoot(QStringLiteral("help"));
});

const bool about = registerStep(570, "about", [](Context& c) {
    for (AppPage page : {AppPage::about, AppPage::terms, AppPage::privacy, AppPage::notices}) {
        c.model.setPage(page);
        if (page == AppPage::notices) {
            auto* view = qobject_cast<ui::AboutPage*>(c.window.rootView()->currentPageView());
            if (view) testsupport::spinUntil([view] { return !view->noticeLoading(); });
        }
        c.shoot(appPageRawValue(page));
    }
});

}  // namespace

}  // namespace usbmelodrift::tour
