#pragma once

// The library's "choose USB" menu: opens a music folder from an acceptable USB
// drive (the drive's own folder, or any folder on it), or refreshes the drive list.
// The whole menu is disabled while an operation runs.

#include <QPushButton>

#include "engine/engine.hpp"

class QMenu;

namespace usbmelodrift {
class AppModel;
}

namespace usbmelodrift::ui {

class USBSourceMenu : public QPushButton {
    Q_OBJECT
public:
    explicit USBSourceMenu(AppModel& model, QWidget* parent = nullptr);

    // The menu's entries as they are now (rebuilt from the model before each showing).
    QMenu* entries() const { return menu_; }
    void rebuild();

    // The entries' actions.
    void openDrive(const Drive& drive);
    void refreshDrives();
    void chooseUSBFolder();

private:
    void refresh();

    AppModel& model_;
    QMenu* menu_;
};

}  // namespace usbmelodrift::ui
