#pragma once

// The update wrapper: owns the update controller, mirrors whether a check can start
// (canCheck) and whether an update is being installed (installing), and answers the
// controller's questions so that no check starts and no relaunch happens while the
// model runs a file operation. A relaunch that becomes ready during an operation
// waits and goes ahead once the model is idle.
//
// The model is any QObject with a bool property "busy" and a signal
// "busyChanged(bool)" (or "busyChanged()"); the wrapper holds it weakly.

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace usbmelodrift {

class AppLanguage;

// The error the wrapper hands back to refuse an update check.
struct UpdateError {
    static constexpr const char* refusalDomain = "USBMelodrift.Update";
    QString domain;
    int code = 0;
    QString description;
};

// The questions an update controller asks its delegate.
class UpdateDelegate {
public:
    virtual ~UpdateDelegate() = default;
    // Nothing: the check may start. An error: the check is refused.
    virtual std::optional<UpdateError> mayPerformUpdateCheck() = 0;
    // True to postpone the relaunch after installing; `resume` continues it later.
    virtual bool shouldPostponeRelaunch(std::function<void()> resume) = 0;
    virtual void updateAborted(const QString& error) = 0;
    // Which system-profile keys may be sent with update checks.
    virtual QStringList allowedSystemProfileKeys() = 0;
};

// The update mechanism behind the wrapper. Created unstarted with its delegate.
class UpdateController {
public:
    virtual ~UpdateController() = default;
    virtual void start() = 0;
    virtual bool canCheck() const = 0;
    // Called with the current value at once and with every later change.
    virtual void observeCanCheck(std::function<void(bool)> observer) = 0;
    // A user-initiated check.
    virtual void checkForUpdates() = 0;
};

using UpdateControllerFactory = std::function<std::unique_ptr<UpdateController>(UpdateDelegate&)>;

// This build has no update feed: no check can ever run.
class NoFeedUpdateController final : public UpdateController {
public:
    explicit NoFeedUpdateController(UpdateDelegate& delegate);
    void start() override;
    bool canCheck() const override { return false; }
    void observeCanCheck(std::function<void(bool)> observer) override;
    void checkForUpdates() override {}
};

class BriskoUpdater : public QObject, public UpdateDelegate {
    Q_OBJECT
    Q_PROPERTY(bool canCheck READ canCheck NOTIFY canCheckChanged)
    Q_PROPERTY(bool installing READ installing NOTIFY installingChanged)

public:
    // `language` (may be null, not owned) gives the refusal text; the factory makes
    // the controller at the first attach (default: NoFeedUpdateController).
    explicit BriskoUpdater(const AppLanguage* language = nullptr,
                           UpdateControllerFactory factory = {}, QObject* parent = nullptr);
    ~BriskoUpdater() override;

    bool canCheck() const { return canCheck_; }
    bool installing() const { return installing_; }
    bool attached() const { return !model_.isNull(); }
    bool hasPendingInstall() const { return static_cast<bool>(pendingInstall_); }

    // Wires the wrapper to the model and starts the controller. Only the first call
    // while the model lives has an effect.
    void attach(QObject* model);
    // A user-initiated check; does nothing unless attached, idle, not installing
    // and canCheck.
    void checkForUpdates();
    // Resumes a postponed relaunch when the model is idle.
    void runPendingInstall();

    // UpdateDelegate
    std::optional<UpdateError> mayPerformUpdateCheck() override;
    bool shouldPostponeRelaunch(std::function<void()> resume) override;
    void updateAborted(const QString& error) override;
    QStringList allowedSystemProfileKeys() override { return {}; }

    // The refusal: domain "USBMelodrift.Update", code 1, the text of
    // "brisko.updateBusy" (a fixed English sentence when no model is attached).
    UpdateError refusalError() const;

signals:
    void canCheckChanged(bool canCheck);
    void installingChanged(bool installing);

private slots:
    void onBusyChanged();

private:
    bool modelBusy() const;
    void setCanCheck(bool value);
    void setInstalling(bool value);
    UpdateController& controller();

    const AppLanguage* language_;
    UpdateControllerFactory factory_;
    std::unique_ptr<UpdateController> controller_;
    QPointer<QObject> model_;
    QMetaObject::Connection busyConnection_;
    std::function<void()> pendingInstall_;
    bool canCheck_ = false;
    bool installing_ = false;
};

} // namespace usbmelodrift
