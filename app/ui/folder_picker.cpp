/*
 * Asks the user for a folder in a modal dialog and returns it, or nothing when the dialog is
 * cancelled. startingFolder() decides where the dialog opens, and pickFolder() stores an accepted
 * choice in the settings, where a later request without its own starting folder finds it.
 */
#include "app/ui/folder_picker.hpp"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QSettings>

namespace usbmelodrift::ui {

QString DialogFolderPicker::startingFolder(const FolderPickerRequest& request) {
    if (request.startingAt && !request.startingAt->isEmpty()) return *request.startingAt;
    const QString last = QSettings().value(QLatin1String(lastFolderSettingKey)).toString();
    // The remembered folder may have gone since, for example with an unplugged drive, so it counts
    // only while it is still a directory.
    if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
    return QDir::homePath();
}

std::optional<QString> DialogFolderPicker::pickFolder(const FolderPickerRequest& request) {
    QFileDialog dialog(parent_, request.title);
    dialog.setFileMode(QFileDialog::Directory);
    // Qt's own dialog, so the options hold on every desktop: folders only, no new
    // folders, links shown as they are, and room for the explanation below.
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly |
                      QFileDialog::DontResolveSymlinks);
    dialog.setDirectory(startingFolder(request));
    if (!request.message.isEmpty()) {
        // The note goes in a new last row across all columns; if the dialog's layout is not a
        // grid, it is left out.
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
            auto* note = new QLabel(request.message, &dialog);
            note->setTextFormat(Qt::PlainText);
            note->setWordWrap(true);
            grid->addWidget(note, grid->rowCount(), 0, 1, grid->columnCount());
        }
    }
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    QSettings().setValue(QLatin1String(lastFolderSettingKey), chosen.first());
    return chosen.first();
}

}  // namespace usbmelodrift::ui
