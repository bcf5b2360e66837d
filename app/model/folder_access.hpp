#pragma once

// The folders the user chose in the folder picker during this run. Linux has no
// security-scoped grants, so every grant is recorded unscoped; nothing is persisted.

#include <memory>
#include <optional>

#include <QList>
#include <QString>

namespace usbmelodrift {

// One request to the folder picker: directories only, one item, no folder creation.
struct FolderPickerRequest {
    QString title;
    QString message;                   // empty for the plain folder choice
    std::optional<QString> startingAt; // the folder the picker opens in
};

// Shows a folder picker and returns the chosen folder's path, or nothing when the
// user cancels. Production: a modal directory dialog in the window layer.
class FolderPicker {
public:
    virtual ~FolderPicker() = default;
    virtual std::optional<QString> pickFolder(const FolderPickerRequest& request) = 0;
};

class FolderAccess {
public:
    struct Grant {
        QString path;
        bool scoped = false;
        friend bool operator==(const Grant&, const Grant&) = default;
    };

    explicit FolderAccess(std::shared_ptr<FolderPicker> picker);

    // Asks for a folder; a chosen folder is granted before its path is returned.
    std::optional<QString> chooseFolder(const QString& title,
                                        const std::optional<QString>& startingAt = std::nullopt);
    // True when `path` is a granted folder or lies inside one (plain string rules:
    // equal, or beginning with the grant followed by "/").
    bool covers(const QString& path) const;
    // Returns when the drive root is granted (already, or now by the user choosing
    // exactly `root`); otherwise throws CoreFailure: "operation:cancelled" when the
    // picker was cancelled, "Select the USB drive itself to authorize its folders."
    // for any other folder.
    void authorizeUSB(const QString& root, const QString& title, const QString& message);
    // Adds a grant unless the path is already covered.
    void grant(const QString& path);

    const QList<Grant>& grants() const { return grants_; }
    FolderPicker& picker() const { return *picker_; }

private:
    std::shared_ptr<FolderPicker> picker_;
    QList<Grant> grants_;
};

} // namespace usbmelodrift
