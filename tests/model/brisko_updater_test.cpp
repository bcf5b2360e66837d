// The update wrapper over a fake controller: attaching, scheduled and user checks,
// a relaunch that waits for the model to be idle, and an aborted update.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>

#include "app/model/app_language.hpp"
#include "app/model/brisko_updater.hpp"
#include "support/scratch_folder.hpp"
#include "support_qt/fake_update_controller.hpp"

namespace usbmelodrift {
namespace {

using testing::FakeUpdateController;
using testing::FakeUpdateControllerFactory;

// The part of the model the wrapper watches.
class FakeBusyModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    bool busy() const { return busy_; }
    // The signal fires only on a real change. A test that wants an "operation ended" notification
    // therefore has to set busy to true first, since false is the starting value.
    void setBusy(bool value) {
        if (busy_ == value) return;
        busy_ = value;
        emit busyChanged(value);
    }

signals:
    // moc writes the body of this signal, which is why the file includes its own .moc output at
    // the end.
    void busyChanged(bool busy);

private:
    bool busy_ = false;
};

// Runs the queued work the wrapper posted (no waiting: only what is already queued).
void deliverQueuedWork() { QCoreApplication::processEvents(); }

struct Updater {
    Updater() : settings(QString::fromStdString(folder / "settings.ini"), QSettings::IniFormat) {
        // Stored before the catalogue is built, so that it starts in French and a translated
        // refusal can be told from an English one.
        settings.setValue(QLatin1String(AppLanguage::settingKey), QStringLiteral("fr"));
        language = std::make_unique<AppLanguage>(
            settings, QStringLiteral(USBMELODRIFT_TEST_DATA "/catalogue_fixture"));
        updater = std::make_unique<BriskoUpdater>(language.get(), controllers.factory());
    }
    // The updater gets a raw pointer to language and a factory from controllers, so both are
    // declared before it and outlive it. The model comes last and is destroyed first, while the
    // updater that watches it still exists.
    testing::ScratchFolder folder;
    QSettings settings;
    std::unique_ptr<AppLanguage> language;
    FakeUpdateControllerFactory controllers;
    std::unique_ptr<BriskoUpdater> updater;
    FakeBusyModel model;
};

TEST(BriskoUpdaterTest, NothingRunsBeforeTheFirstAttachAndOnlyItCounts) {
    Updater fixture;
    EXPECT_FALSE(fixture.updater->canCheck());
    EXPECT_EQ(fixture.controllers.count, 0);
    // Asking for a check before attaching does nothing, and in particular does not create a
    // controller early.
    fixture.updater->checkForUpdates();
    EXPECT_EQ(fixture.controllers.count, 0);

    fixture.updater->attach(&fixture.model);
    // Repeating the attach, with the same model or another one, is ignored: there is still one
    // controller, started once and observed once.
    fixture.updater->attach(&fixture.model);
    FakeBusyModel other;
    fixture.updater->attach(&other);
    // made is dereferenced from here on, so the test has to stop if no controller was created.
    ASSERT_EQ(fixture.controllers.count, 1);
    EXPECT_EQ(fixture.controllers.made->starts, 1);
    EXPECT_EQ(fixture.controllers.made->observations, 1);

    fixture.controllers.made->setCanCheck(true);
    EXPECT_TRUE(fixture.updater->canCheck());
    fixture.updater->checkForUpdates();
    EXPECT_EQ(fixture.controllers.made->userChecks, 1);
}

TEST(BriskoUpdaterTest, ScheduledChecksAreRefusedWhileBusyInstallingOrUnattached) {
    Updater fixture;
    // Without a model the wrapper cannot know that it is idle, so it refuses. This refusal is in
    // English although French is stored; after attaching, the busy refusal comes in French.
    const std::optional<UpdateError> unattached = fixture.updater->mayPerformUpdateCheck();
    ASSERT_TRUE(unattached);
    EXPECT_EQ(unattached->description, QStringLiteral("Wait for the file operation to finish."));

    fixture.updater->attach(&fixture.model);
    FakeUpdateController& controller = *fixture.controllers.made;
    // An empty result means the check may go ahead; an UpdateError is the refusal and its reason.
    EXPECT_EQ(controller.scheduledCheck(), std::nullopt);

    fixture.model.setBusy(true);
    const std::optional<UpdateError> busy = controller.scheduledCheck();
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->domain, QStringLiteral("USBMelodrift.Update"));
    EXPECT_EQ(busy->code, 1);
    EXPECT_EQ(busy->description, QString::fromUtf8("Attendez la fin de la copie (fr)."));

    fixture.model.setBusy(false);
    EXPECT_FALSE(controller.delegate.shouldPostponeRelaunch([] {})); // idle: installs now
    EXPECT_TRUE(fixture.updater->installing());
    // The model is idle again, so this refusal comes from the installing state, which the accepted
    // relaunch above has just set.
    EXPECT_TRUE(controller.scheduledCheck());
    EXPECT_TRUE(fixture.updater->allowedSystemProfileKeys().isEmpty());
}

// One condition is changed at a time, so each check that does not reach the controller has a
// single cause. A refused user check is silent and leaves the counter alone.
TEST(BriskoUpdaterTest, UserChecksRunOnlyWhenIdleNotInstallingAndAllowed) {
    Updater fixture;
    fixture.updater->attach(&fixture.model);
    FakeUpdateController& controller = *fixture.controllers.made;

    fixture.updater->checkForUpdates(); // the controller says no check can run
    controller.setCanCheck(true);
    fixture.model.setBusy(true);
    fixture.updater->checkForUpdates();
    EXPECT_EQ(controller.userChecks, 0);
    fixture.model.setBusy(false);
    fixture.updater->checkForUpdates();
    EXPECT_EQ(controller.userChecks, 1);
    // Called while idle, this accepts the relaunch and sets the installing state, which blocks the
    // next user check although the controller still allows one.
    controller.delegate.shouldPostponeRelaunch([] {});
    fixture.updater->checkForUpdates();
    EXPECT_EQ(controller.userChecks, 1);
}

TEST(BriskoUpdaterTest, ARelaunchReadyDuringAnOperationWaitsAndResumesOnce) {
    Updater fixture;
    fixture.updater->attach(&fixture.model);
    FakeUpdateController& controller = *fixture.controllers.made;
    int firstResumes = 0;
    int secondResumes = 0;

    fixture.model.setBusy(true);
    // A true result tells the controller to wait, and the wrapper keeps the callback to run later.
    // Installing stays false until that callback is really resumed.
    EXPECT_TRUE(controller.delegate.shouldPostponeRelaunch([&] { ++firstResumes; }));
    // A second ready update replaces the first: only the newer one ever resumes.
    EXPECT_TRUE(controller.delegate.shouldPostponeRelaunch([&] { ++secondResumes; }));
    EXPECT_FALSE(fixture.updater->installing());

    // The operation ends, but another starts before the queued resume runs.
    fixture.model.setBusy(false);
    // The first end of the operation queues a resume. When it runs, the model is busy again, so it
    // must look at the current state, not at the one that queued it, and keep the callback for the
    // next idle moment.
    fixture.model.setBusy(true);
    deliverQueuedWork();
    EXPECT_EQ(secondResumes, 0);
    EXPECT_TRUE(fixture.updater->hasPendingInstall());

    fixture.model.setBusy(false);
    EXPECT_EQ(secondResumes, 0); // never inside the change notification itself
    deliverQueuedWork();
    EXPECT_EQ(secondResumes, 1);
    EXPECT_EQ(firstResumes, 0);
    EXPECT_TRUE(fixture.updater->installing());
    EXPECT_FALSE(fixture.updater->hasPendingInstall());

    // The callback was used up by the resume, so another busy and idle cycle finds nothing waiting
    // and the count stays at 1.
    fixture.model.setBusy(true);
    fixture.model.setBusy(false);
    deliverQueuedWork();
    EXPECT_EQ(secondResumes, 1);
}

TEST(BriskoUpdaterTest, AnAbortClearsInstallingAndLeavesAWaitingRelaunch) {
    Updater fixture;
    fixture.updater->attach(&fixture.model);
    FakeUpdateController& controller = *fixture.controllers.made;
    QList<bool> installingChanges;
    QObject::connect(fixture.updater.get(), &BriskoUpdater::installingChanged,
                     [&](bool value) { installingChanges << value; });

    // The first relaunch is accepted at once and sets installing; the second arrives while the
    // model is busy and is kept. Both states therefore exist together when the abort comes.
    EXPECT_FALSE(controller.delegate.shouldPostponeRelaunch([] {}));
    fixture.model.setBusy(true);
    int resumes = 0;
    EXPECT_TRUE(controller.delegate.shouldPostponeRelaunch([&] { ++resumes; }));
    // The abort clears installing but does not drop the kept callback, which still resumes once
    // the model is idle.
    controller.delegate.updateAborted(QStringLiteral("signature mismatch"));
    EXPECT_FALSE(fixture.updater->installing());
    EXPECT_TRUE(fixture.updater->hasPendingInstall());
    // One entry per change: true from the accepted relaunch, false from the abort.
    EXPECT_EQ(installingChanges, (QList<bool>{true, false}));

    fixture.model.setBusy(false);
    deliverQueuedWork();
    EXPECT_EQ(resumes, 1);
}

TEST(BriskoUpdaterTest, ARelaunchAskedBeforeAttachingWaitsForTheModel) {
    Updater fixture;
    int resumes = 0;
    // With no model attached the relaunch is postponed, as if the model were busy.
    EXPECT_TRUE(fixture.updater->shouldPostponeRelaunch([&] { ++resumes; }));
    // Running the pending install by hand has no effect before a model is attached, and the
    // callback is kept for later.
    fixture.updater->runPendingInstall();
    EXPECT_EQ(resumes, 0);
    fixture.updater->attach(&fixture.model);
    // The model already starts idle, so it has to go busy and back for a change notification to
    // reach the wrapper.
    fixture.model.setBusy(true);
    fixture.model.setBusy(false);
    deliverQueuedWork();
    EXPECT_EQ(resumes, 1);
}

TEST(BriskoUpdaterTest, ThisBuildHasNoFeedSoNoCheckCanRun) {
    // Built without a language or a controller factory. Attaching still succeeds, but canCheck()
    // stays false and asking for a check changes nothing.
    BriskoUpdater updater;
    FakeBusyModel model;
    updater.attach(&model);
    EXPECT_TRUE(updater.attached());
    EXPECT_FALSE(updater.canCheck());
    updater.checkForUpdates();
    EXPECT_FALSE(updater.installing());
}

} // namespace
} // namespace usbmelodrift

#include "brisko_updater_test.moc"
