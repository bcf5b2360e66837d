#include "app/ui/folder_picker.hpp"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

namespace usbmelodrift::ui {

std::optional<QString> DialogFolderPicker::pickFolder(const FolderPickerRequest& request) {
    QFileDialog dialog(parent_, request.title);
    dialog.setFileMode(QFileDialog::Directory);
    // Qt's own dialog, so the options hold on every desktop: folders only, no new
    // folders, links shown as they are, and room for the explanation below.
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly |
                      QFileDialog::DontResolveSymlinks);
    if (request.startingAt && !request.startingAt->isEmpty()) dialog.setDirectory(*request.startingAt);
    if (!request.message.isEmpty()) {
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
    return chosen.first();
}

}  // namespace usbmelodrift::ui
