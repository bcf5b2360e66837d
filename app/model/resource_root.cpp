/*
 * Tries the installed folder first, then a path compiled in, which is returned unchecked; without
 * one the result is empty.
 */
#include "app/model/resource_root.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace usbmelodrift {

bool holdsLanguageTables(const QString& folder) {
    return QFileInfo(QDir(folder).filePath(QStringLiteral("Locales/en.json"))).isFile();
}

QString resourceRootFor(const QString& executableDir) {
    if (!executableDir.isEmpty()) {
        // The ".." is folded away: "/usr/bin" gives "/usr/share/usb-melodrift".
        const QString installed =
            QDir::cleanPath(QDir(executableDir).filePath(QStringLiteral("../share/usb-melodrift")));
        if (holdsLanguageTables(installed)) return installed;
    }
#ifdef USBMELODRIFT_RESOURCE_DIR
    return QDir::cleanPath(QString::fromUtf8(USBMELODRIFT_RESOURCE_DIR));
#else
    return {};
#endif
}

QString resourceRoot() {
    // Kept from the first call on, so the application object must exist by then for its folder to
    // be known.
    static const QString root = resourceRootFor(QCoreApplication::applicationDirPath());
    return root;
}

} // namespace usbmelodrift
