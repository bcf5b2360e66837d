// Screenshots of the library page (a USB folder with its rename panel and a player
// rule in use, a computer folder with scan warnings and row details, the USB source
// menu open) and of the copy page (a folder on a drive as the target, then the
// result of a copy). The drive is the tour's scratch folder; its checks, the
// journal state and the copy result are scripted, the scan is the real engine's,
// and so are its warnings.

#include "tests/ui/tour/tour.hpp"

#include <cstdio>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>

#include "app/ui/copy_page.hpp"
#include "app/ui/library_page.hpp"
#include "app/ui/usb_source_menu.hpp"
#include "app/ui/widgets.hpp"

namespace usbmelodrift::tour {

namespace {

// A copy of the tour's music folder with what makes a real scan warn: a symbolic
// link and a file whose tags and duration cannot be read.
bool makeFolderWithWarnings(const Context& c, const QString& folder) {
    QDirIterator files(c.musicFolder, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        const QString copy = QDir(folder).filePath(QDir(c.musicFolder).relativeFilePath(file));
        if (!QDir().mkpath(QFileInfo(copy).path()) || !QFile::copy(file, copy)) return false;
    }
    QFile broken(QDir(folder).filePath(QStringLiteral("Road Trip/07 Broken Cassette.mp3")));
    if (!broken.open(QIODevice::WriteOnly) || broken.write("not audio at all\n") < 0) return false;
    broken.close();
    return QFile::link(QDir(c.musicFolder).filePath(QStringLiteral("Road Trip")),
                       QDir(folder).filePath(QStringLiteral("Favourites")));
}

// The music folder read as if it lay on the tour drive, with the newest renaming
// undoable and a remembered player rule in use for the drive.
void usbLibrary(Context& c, const MaintenanceStatus& status) {
    const Drive drive = c.scratchDrive();
    c.engine.replyWith("validateTarget", drive);
    c.engine.replyWith("maintenanceStatus", status);
    c.picker.reply(c.scratchFolder);
    c.model.readSource(c.musicFolder);
    c.settle();
    // One profile however often a step comes here: the saved-devices page shows it once.
    PlayerProfile player;
    player.id = QStringLiteral("3f6c1a2e-9b4d-4e7f-8a15-6c2d9e0b7a41");
    player.name = QStringLiteral("Home speaker");
    player.sequence = QStringLiteral("2413");
    player.rule = QStringLiteral("title");
    player.savedAt = QDateTime::currentDateTimeUtc();
    c.model.historyStore().remember(drive);
    c.model.historyStore().savePlayer(player, drive);
    for (const SavedDevice& device : c.model.historyStore().devices()) {
        if (device.id != AppModel::identityOf(drive)) continue;
        c.engine.replyWith("validateTarget", drive);
        c.model.useSavedPlayer(device, player);
        c.settle();
    }
    c.model.setPage(AppPage::library);
    c.model.setMessage(QString());
}

const bool libraryUSB = registerStep(200, "library-usb", [](Context& c) {
    usbLibrary(c, MaintenanceStatus{"applied", true, std::nullopt});
    c.model.setDetails(false);
    c.shoot(QStringLiteral("library-usb"));
    c.model.setDetails(true);
});

const bool libraryIncomplete = registerStep(205, "library-incomplete", [](Context& c) {
    usbLibrary(c, MaintenanceStatus{"incomplete", true, std::nullopt});
    c.shoot(QStringLiteral("library-incomplete"));
});

const bool libraryWarnings = registerStep(210, "library-warnings", [](Context& c) {
    QTemporaryDir scratch;
    const QString folder = QDir(scratch.path()).filePath(QStringLiteral("Music"));
    if (!scratch.isValid() || !makeFolderWithWarnings(c, folder)) {
        std::fprintf(stderr, "could not make the folder with warnings\n");
        return;
    }
    c.engine.fail("validateTarget", "usb_target:internal_or_unknown");
    c.engine.reply("maintenanceStatus", R"({"state":"none","canRestore":false})");
    c.model.readSource(folder);
    c.settle();
    c.model.setDetails(true);
    auto* page = c.window.findChild<ui::LibraryPage*>();
    if (page) {
        if (auto* warnings = page->findChild<QWidget*>(QStringLiteral("scanWarnings"))) {
            if (auto* disclosure = warnings->findChild<ui::Disclosure*>()) disclosure->setExpanded(true);
        }
    }
    c.shoot(QStringLiteral("library-warnings"));
});

const bool librarySourceMenu = registerStep(220, "library-source-menu", [](Context& c) {
    Drive second = c.scratchDrive();
    second.name = "Kitchen Radio";
    second.mountPoint = QDir(c.scratchFolder).filePath(QStringLiteral("second")).toStdString();
    c.engine.replyWith("drives", std::vector<Drive>{c.scratchDrive(), second});
    c.model.refreshDriveList();
    c.settle();
    auto* page = c.window.findChild<ui::LibraryPage*>();
    auto* menu = page ? page->findChild<ui::USBSourceMenu*>(QStringLiteral("usbSourceMenu")) : nullptr;
    if (!menu || !menu->isVisible()) return;
    menu->rebuild();
    QMenu* entries = menu->entries();
    const QPoint below = menu->mapTo(&c.window, QPoint(0, menu->height()));
    entries->popup(menu->mapToGlobal(QPoint(0, menu->height())));
    c.settle();
    // The pop-up is a window of its own: draw it over the window's picture where it opened.
    QPixmap picture = c.window.grab();
    QPainter painter(&picture);
    const QPixmap popup = entries->grab();
    const int x = std::min(below.x(), picture.width() / int(picture.devicePixelRatio()) - popup.width() - 8);
    painter.drawPixmap(QPoint(x, below.y()), popup);
    painter.end();
    picture.save(QDir(c.outputFolder).filePath(c.language + QStringLiteral("-library-source-menu.png")));
    entries->hide();
    c.settle();
});

// A folder on the tour drive as the copy target, with a folder name and the
// player rule of the drive in use.
void copyTarget(Context& c) {
    usbLibrary(c, MaintenanceStatus{"none", false, std::nullopt});
    c.engine.replyWith("drives", std::vector<Drive>{c.scratchDrive()});
    c.model.refreshDriveList();
    c.settle();
    const QString folder = QDir(c.scratchFolder).filePath(QStringLiteral("Car Mix"));
    QDir().mkpath(folder);
    c.engine.replyWith("validateTarget", c.scratchDrive());
    c.picker.reply(folder);
    c.model.chooseTargetFolder(folder);
    c.settle();
    for (const SavedDevice& device : c.model.historyStore().devices()) {
        if (device.id != AppModel::identityOf(c.scratchDrive()) || device.players.isEmpty()) continue;
        c.engine.replyWith("validateTarget", c.scratchDrive());
        c.model.useSavedPlayer(device, device.players.front());
        c.settle();
    }
    c.model.setFolderName(QStringLiteral("Road Trip 2026"));
    c.model.setPage(AppPage::copy);
    c.model.setMessage(QString());
}

const bool copyWithTarget = registerStep(300, "copy-target", [](Context& c) {
    copyTarget(c);
    c.shoot(QStringLiteral("copy-target"));
});

const bool copyWithResult = registerStep(310, "copy-result", [](Context& c) {
    copyTarget(c);
    c.engine.replyWith("validateTarget", c.scratchDrive());
    c.model.reviewCopy();
    c.settle();
    const std::string output = QDir(c.model.targetPath()).filePath(c.model.folderName()).toStdString();
    PrepareResult result;
    result.outputPath = output;
    result.filesCopied = static_cast<std::int64_t>(c.model.selectedTracks().size());
    result.verified = true;
    result.manifestPath = output + "/USB-Melodrift-manifest.json";
    // The copy engine reports no warnings: a result carries none.
    c.engine.replyWith("validateTarget", c.scratchDrive());
    c.engine.replyWith("prepare", result);
    c.model.confirmCopy();
    c.settle();
    if (auto* page = c.window.findChild<ui::CopyPage*>()) {
        if (auto* details = page->findChild<ui::Disclosure*>()) details->setExpanded(true);
    }
    c.shoot(QStringLiteral("copy-result"));
});

}  // namespace

}  // namespace usbmelodrift::tour
