#include "app/model/history_store.hpp"

#include <QStandardPaths>

#include "engine/engine.hpp"

namespace usbmelodrift {

QString HistoryStore::defaultFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u'/' +
           QLatin1String(applicationIdentifier) + u'/' + QLatin1String(fileName);
}

HistoryStore::HistoryStore() : HistoryStore(defaultFilePath()) {}

HistoryStore::HistoryStore(QString filePath, Clock clock)
    : filePath_(std::move(filePath)), clock_(std::move(clock)) {
    load();
}

void HistoryStore::load() {}
void HistoryStore::turnReadOnly() {
    writable_ = false;
    throw CoreFailure("native.historyReadOnly");
}
void HistoryStore::remember(const Drive&) {}
void HistoryStore::savePlayer(const PlayerProfile&, const Drive&) {}
void HistoryStore::forgetDevice(const QString&) {}
void HistoryStore::save() {}

} // namespace usbmelodrift
