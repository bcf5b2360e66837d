/*
 * Keeps an in-memory list of granted folders, filled by direct grants and picker choices, and
 * answers whether a path falls under one. Both asking methods end in grant(), which skips paths
 * already covered.
 */
#include "app/model/folder_access.hpp"

#include <utility>

#include "engine/engine.hpp"

namespace usbmelodrift {

FolderAccess::FolderAccess(std::shared_ptr<FolderPicker> picker) : picker_(std::move(picker)) {}

std::optional<QString> FolderAccess::chooseFolder(const QString& title,
                                                  const std::optional<QString>& startingAt) {
    if (!picker_) return std::nullopt;
    std::optional<QString> chosen = picker_->pickFolder({title, QString(), startingAt});
    if (!chosen) return std::nullopt;
    grant(*chosen);
    return chosen;
}

bool FolderAccess::covers(const QString& path) const {
    for (const Grant& grant : grants_) {
        if (path == grant.path) return true;
        // The length test keeps at() in range. With "/media/usb" granted, "/media/usb/Music" has a
        // slash at index 10 and is covered; "/media/usb2" is not.
        if (path.size() > grant.path.size() && path.startsWith(grant.path) &&
            path.at(grant.path.size()) == u'/') {
            return true;
        }
    }
    return false;
}

void FolderAccess::authorizeUSB(const QString& root, const QString& title, const QString& message) {
    if (covers(root)) return;
    // Without a picker the result is the same as a cancelled one.
    const std::optional<QString> chosen =
        picker_ ? picker_->pickFolder({title, message, root}) : std::nullopt;
    if (!chosen) throw CoreFailure("operation:cancelled");
    // Even a parent of the root is refused here, and nothing is granted.
    if (*chosen != root) throw CoreFailure("Select the USB drive itself to authorize its folders.");
    grant(*chosen);
}

void FolderAccess::grant(const QString& path) {
    if (covers(path)) return;
    // No security-scoped access on Linux: the grant only records the choice.
    grants_.push_back(Grant{path, false});
}

} // namespace usbmelodrift
