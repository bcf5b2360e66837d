#pragma once

// The folder picker of the running program: a modal folder dialog over the window.

#include "app/model/folder_access.hpp"

#include <QPointer>
#include <QWidget>

namespace usbmelodrift::ui {

// Without a starting folder of the request, the dialog opens in the last folder
// chosen in it (kept in the settings under `lastFolderSettingKey`, also between
// runs), or in the home folder the first time.
class DialogFolderPicker final : public FolderPicker {
public:
    static constexpr const char* lastFolderSettingKey = "USBMelodriftLastChosenFolder";

    // The folder the dialog opens in for a request.
    static QString startingFolder(const FolderPickerRequest& request);

    // The window the dialog belongs to; set once the window exists.
    void setParentWindow(QWidget* window) { parent_ = window; }

    std::optional<QString> pickFolder(const FolderPickerRequest& request) override;

private:
    QPointer<QWidget> parent_;
};

}  // namespace usbmelodrift::ui
