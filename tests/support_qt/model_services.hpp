#pragma once

// What a model under test is built from: the source tree's language tables read with
// the test's settings, a history file in the test's temp folder, folder access
// through a scripted picker and the engine the test gives (scripted or real). And
// the USB stick the tests show to the model.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <QSettings>
#include <QString>

#include "app/model/app_model.hpp"

namespace usbmelodrift::testsupport {

inline AppModelServices testServices(QSettings& settings, const QString& historyPath,
                                     std::shared_ptr<FolderPicker> picker, std::shared_ptr<EngineClient> engine,
                                     std::chrono::milliseconds pollInterval) {
    AppModelServices services;
    services.language = std::make_unique<AppLanguage>(settings, QStringLiteral(USBMELODRIFT_SOURCE_DIR "/resources"));
    services.updater = std::make_unique<BriskoUpdater>(services.language.get());
    services.historyStore = std::make_unique<HistoryStore>(historyPath);
    services.folderAccess = std::make_unique<FolderAccess>(std::move(picker));
    services.engine = std::move(engine);
    services.pollInterval = pollInterval;
    return services;
}

// A removable exFAT stick of 64 GiB with 32 GiB free; it carries a volume id only
// when `uuid` is given.
inline Drive usbStick(const std::string& mountPoint, const std::optional<std::string>& uuid,
                      const std::string& name) {
    Drive drive;
    drive.name = name;
    drive.mountPoint = mountPoint;
    drive.fileSystem = "exfat";
    drive.totalBytes = 64ULL << 30;
    drive.availableBytes = 32ULL << 30;
    drive.removable = true;
    if (uuid) drive.volumeId = "macos:volume:" + *uuid;
    return drive;
}

} // namespace usbmelodrift::testsupport
