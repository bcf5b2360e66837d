/*
 * Builds a push button whose popup menu mirrors the model's drive list. The model's signals drive
 * it: a change of drives rebuilds the entries alone, while a change of busy state or language goes
 * through refresh, which also resets the button. Picking a drive or a folder ends in the same
 * model call, chooseUSBSource, so no selection is kept here.
 */
#include "app/ui/usb_source_menu.hpp"

#include "app/model/app_model.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/menu_text.hpp"

#include <QMenu>

namespace usbmelodrift::ui {

USBSourceMenu::USBSourceMenu(AppModel& model, QWidget* parent)
    : QPushButton(parent), model_(model), menu_(new QMenu(this)) {
    setObjectName(QStringLiteral("usbSourceMenu"));
    menu_->setObjectName(QStringLiteral("usbSourceEntries"));
    setMenu(menu_);
    setIcon(symbolIcon(QStringLiteral("externaldrive")));
    connect(menu_, &QMenu::aboutToShow, this, &USBSourceMenu::rebuild);
    connect(&model_, &AppModel::drivesChanged, this, &USBSourceMenu::rebuild);
    connect(&model_, &AppModel::busyChanged, this, &USBSourceMenu::refresh);
    connect(&model_, &AppModel::languageChanged, this, &USBSourceMenu::refresh);
    // No signal has fired yet, so this first call sets the label, enabled state and entries.
    refresh();
}

void USBSourceMenu::refresh() {
    setText(model_.text(QStringLiteral("native.chooseUSB")));
    setEnabled(!model_.busy());
    rebuild();
}

// Clearing deletes the actions the menu owns, so a QAction pointer taken from entries() doesn't
// outlive the next rebuild.
void USBSourceMenu::rebuild() {
    menu_->clear();
    const DriveList& drives = model_.drives();
    // With no drives, a disabled entry fills the place, and the loop below adds nothing.
    if (drives.empty()) {
        QAction* none = menu_->addAction(model_.text(QStringLiteral("native.noUSB")));
        none->setObjectName(QStringLiteral("noUSB"));
        none->setEnabled(false);
    }
    for (const Drive& drive : drives) {
        // Names and mount points are the user's data: shown as they are.
        const QString title = QString::fromStdString(drive.name) + QStringLiteral(" \u00B7 ") +
                              QString::fromStdString(drive.mountPoint);
        QAction* open = menu_->addAction(plainMenuText(title));
        open->setObjectName(QStringLiteral("openDrive"));
        // The lambda holds its own copy of the drive, since the model's list may change before the
        // click.
        connect(open, &QAction::triggered, this, [this, drive] { openDrive(drive); });
    }
    menu_->addSeparator();
    // The two commands carry mnemonics, so that a letter picks one in the open menu.
    QString taken;
    QAction* refreshAction = menu_->addAction(menuItemText(model_.text(QStringLiteral("刷新磁盘")), u'R', taken));
    refreshAction->setObjectName(QStringLiteral("refreshDrives"));
    connect(refreshAction, &QAction::triggered, this, &USBSourceMenu::refreshDrives);
    QAction* folder =
        menu_->addAction(menuItemText(model_.text(QStringLiteral("native.chooseUSBFolder")), u'F', taken));
    folder->setObjectName(QStringLiteral("chooseUSBFolder"));
    connect(folder, &QAction::triggered, this, &USBSourceMenu::chooseUSBFolder);
}

void USBSourceMenu::openDrive(const Drive& drive) {
    // The model asks for the drive's folder first when this run has no grant for it.
    model_.chooseUSBSource(QString::fromStdString(drive.mountPoint));
}

void USBSourceMenu::refreshDrives() { model_.refreshDriveList(); }

void USBSourceMenu::chooseUSBFolder() {
    const std::optional<QString> path = model_.chooseFolder(QStringLiteral("native.chooseUSB"));
    // An empty result leaves the current source as it is.
    if (path) model_.chooseUSBSource(*path);
}

}  // namespace usbmelodrift::ui
