// Player rules: saving the rule the tone test revealed for the target drive, using
// a remembered rule for the source or the target, forgetting a drive, and the notice
// of a history file that is not used.

#include <QDateTime>
#include <QUuid>

#include "app/model/app_model.hpp"

namespace usbmelodrift {

namespace {

// Shared by the check before an operation starts and the check after the engine has read the drive
// again.
const QString changedDeviceKey = QStringLiteral("设备已断开、身份改变或目标已变更。");

} // namespace

// Does nothing, and shows nothing, unless the heard order maps to a rule, the name is not blank, a
// target is set and the order was entered while the target had an identity. The values are copied
// into the operation, so editing the fields afterwards does not change what is stored.
void AppModel::savePlayerRule() {
    if (busy_) return;
    const QString sequence = PlayerProfile::normalizedSequence(heardSequence_);
    const QString name = playerName_.trimmed();
    const auto rule = PlayerProfile::ruleBySequence().constFind(sequence);
    if (rule == PlayerProfile::ruleBySequence().constEnd() || name.isEmpty() || targetPath_.isEmpty() ||
        !observationDeviceID_) {
        return;
    }
    // The identity noted when the order was entered, not that of the present target;
    // storePlayerRule() compares the two.
    const QString deviceID = *observationDeviceID_;
    const QString ruleName = rule.value();
    startOperation(QStringLiteral("保存"), [this, deviceID, name, sequence, ruleName] {
        return storePlayerRule(deviceID, name, sequence, ruleName);
    });
}

// Reads the drive at the target path again and saves only if its identity is still the one the
// order was heard for. The parameters are taken by value because the coroutine goes on after the
// caller's strings may be gone.
QCoro::Task<> AppModel::storePlayerRule(QString deviceID, QString name, QString sequence, QString rule) {
    const PathArguments target{targetPath_.toStdString()};
    const Drive drive = co_await request<Drive>("validateTarget", target);
    // Comes before the identity check, so a different drive found at this path is still put to the
    // history store.
    rememberDrive(drive);
    const auto identity = identityOf(drive);
    if (!identity || *identity != deviceID) throw CatalogueFailure(changedDeviceKey);
    setTargetDevice(drive);
    PlayerProfile profile;
    profile.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    profile.name = name;
    profile.sequence = sequence;
    profile.rule = rule;
    profile.savedAt = QDateTime::currentDateTimeUtc();
    // A read-only store holds no drives, so it would refuse the rule as invalid;
    // the user is told the history cannot be written instead.
    if (!historyStore_->writable()) throw CoreFailure("native.historyReadOnly");
    historyStore_->savePlayer(profile, drive);
    setDevices(historyStore_->devices());
    showMessage(keyText(QStringLiteral("已为 {device} 保存“{name}”。此规则属于这个 USB 与播放器的组合。"),
                        {{QStringLiteral("device"), QString::fromStdString(drive.name)},
                         {QStringLiteral("name"), name}}));
}

void AppModel::useSavedPlayer(const SavedDevice& device, const PlayerProfile& player) {
    if (busy_) return;
    QString path;
    bool isTarget = false;
    // The target is tried first: when source and target are the same drive, the rule counts as the
    // target's and also sets the numbered-names option.
    const auto target = identityOf(targetDevice_);
    const auto source = identityOf(sourceDevice_);
    if (target && *target == device.id) {
        path = targetPath_;
        isTarget = true;
    } else if (source && *source == device.id) {
        path = sourceRoot_;
    }
    // Empty when neither drive matches, and also when the matching one has no path.
    if (path.isEmpty()) {
        showFailure(keyText(changedDeviceKey));
        return;
    }
    startOperation(QStringLiteral("读取中…"), [this, device, player, path, isTarget] {
        return applyPlayerRule(device, player, path, isTarget);
    });
}

QCoro::Task<> AppModel::applyPlayerRule(SavedDevice device, PlayerProfile player, QString path, bool isTarget) {
    const PathArguments validation{path.toStdString()};
    const Drive drive = co_await request<Drive>("validateTarget", validation);
    rememberDrive(drive);
    const auto identity = identityOf(drive);
    if (!identity || *identity != device.id) throw CatalogueFailure(changedDeviceKey);
    // The player and its drive's identity are set as a pair, because playerFor() compares that
    // identity with the source's and the target's.
    setActivePlayer(player);
    setActivePlayerDeviceID(device.id);
    if (isTarget) {
        // Assigned directly: the prepared copy is dropped just below in any case.
        numberedNames_ = player.rule == QStringLiteral("filename");
        emit numberedNamesChanged();
        setCopyPreview(std::nullopt);
        setCopyResult(std::nullopt);
    }
    // A function of its own rather than keyText(): the rule label is itself a text key, and
    // keyText() would keep its arguments fixed when the language changes.
    showMessage([this, name = player.name, rule = PlayerProfile::ruleLabel(player.rule)] {
        return text(QStringLiteral("已使用“{name}”的规则：{rule}。换播放器后请重新测试。"),
                    {{QStringLiteral("name"), name}, {QStringLiteral("rule"), text(rule)}});
    });
    setPage(AppPage::library);
}

// A failure to forget is shown as the read-only notice, whatever its cause. The list is read from
// the store again on both paths.
void AppModel::deleteHistoryEntry(const QString& id) {
    if (busy_) return;
    try {
        historyStore_->forgetDevice(id);
        showMessage(keyText(QStringLiteral("已删除本机中的这条历史记录，USB 上的文件没有改动。")));
    } catch (...) {
        showFailure(keyText(QStringLiteral("native.historyReadOnly")));
    }
    setDevices(historyStore_->devices());
}

QString AppModel::historyNotice() const {
    const QString reason = HistoryStore::startProblemKey(historyStore_->startProblem());
    if (reason.isEmpty()) return {};
    return text(QStringLiteral("history.readOnlyNotice")) + u'\n' + text(reason);
}

} // namespace usbmelodrift
