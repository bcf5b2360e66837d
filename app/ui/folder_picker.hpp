#pragma once

// The folder picker of the running program: a modal folder dialog over the window.

#include "app/model/folder_access.hpp"

#include <QPointer>
#include <QWidget>

namespace usbmelodrift::ui {

class DialogFolderPicker final : public FolderPicker {
public:
    // The window the dialog belongs to; set once the window exists.
    void setParentWindow(QWidget* window) { parent_ = window; }

    std::optional<QString> pickFolder(const FolderPickerRequest& request) override;

private:
    QPointer<QWidget> parent_;
};

}  // namespace usbmelodrift::ui
