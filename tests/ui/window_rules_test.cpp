// The window's rules: closing quits while idle and is refused while busy, quitting
// is refused while busy, a signal's quit cancels and awaits a running operation, the
// start-up drive listing runs once however often the window comes back, the menu
// items follow the busy state, and the frame is kept.

#include <csignal>

#include <QAction>
#include <QLabel>
#include <QSettings>
#include <QTimer>

#include "app/ui/quit_signals.hpp"

#include "ui/shell_fixture.hpp"

using namespace usbmelodrift;
using namespace usbmelodrift::testsupport;

namespace {

using WindowRulesTest = ShellTest;

TEST_F(WindowRulesTest, StartUpListsTheDrivesOnceAcrossHideAndShowAndAttachesTheUpdater) {
    showWindow();
    EXPECT_EQ(engine->operations(), std::vector<std::string>{"drives"});
    EXPECT_EQ(engine->requests().size(), 1u);
    ASSERT_NE(updates.made, nullptr);
    EXPECT_EQ(updates.made->starts, 1);

    for (int round = 0; round < 2; ++round) {
        window->hide();
        settle();
        ASSERT_FALSE(window->isVisible());
        window->show();
        settle();
        ASSERT_TRUE(window->isVisible());
    }
    EXPECT_FALSE(model->busy());
    EXPECT_EQ(engine->requests().size(), 1u) << "the drive listing ran again";
    EXPECT_EQ(updates.count, 1);
    EXPECT_EQ(updates.made->starts, 1) << "only the first attachment starts the updater";
}

TEST_F(WindowRulesTest, AFailedStartUpListingShowsItsTextAndIsNotRepeated) {
    window = std::make_unique<ui::MainWindow>(*model);
    engine->fail("drives", "An operation is already running.");
    window->show();
    ASSERT_TRUE(spinUntil([&] { return model->initialized(); }));
    waitIdle();
    EXPECT_EQ(model->failure(), errorText("An operation is already running."));
    window->hide();
    window->show();
    settle();
    EXPECT_EQ(engine->requests().size(), 1u);
}

bool frameSaved() {
    return !QSettings().value(QLatin1String(ui::MainWindow::frameSettingKey)).toByteArray().isEmpty();
}

struct CloseCase {
    const char* name;
    bool busy;
};

class CloseTest : public ShellTest, public ::testing::WithParamInterface<CloseCase> {};

// Regression: closing the window used to hide it and leave a program nobody could see.
TEST_P(CloseTest, CloseQuitsWhileIdleSavingTheFrameAndIsRefusedWhileBusy) {
    const CloseCase& c = GetParam();
    showWindow();
    int quits = 0;
    QObject::connect(window.get(), &ui::MainWindow::quitAccepted, [&] { ++quits; });
    model->setMessage(QStringLiteral("kept"));
    if (c.busy) startHeldOperation();

    window->close();
    settle();
    EXPECT_EQ(quits, c.busy ? 0 : 1);
    EXPECT_EQ(frameSaved(), !c.busy);
    EXPECT_EQ(model->failure(), c.busy ? busySentence() : QString());
    EXPECT_EQ(model->busy(), c.busy) << "closing never interrupts the operation";
    if (c.busy) {
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(root().messageBar()->isVisible());
        engine->release(ScriptedEngine::Outcome(std::in_place_index<0>, std::string("[]")));
        waitIdle();
        // Once idle, the same close quits.
        window->close();
        settle();
        EXPECT_EQ(quits, 1);
        EXPECT_TRUE(frameSaved());
    }
}

INSTANTIATE_TEST_SUITE_P(States, CloseTest, ::testing::Values(CloseCase{"idle", false}, CloseCase{"busy", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowRulesTest, ClosingWhileIdleEndsTheEventLoop) {
    showWindow();
    QTimer::singleShot(0, window.get(), [this] { window->close(); });
    // Ends a loop that would otherwise never end, so a failure shows as a wrong code.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    guard.start(60000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

TEST_F(WindowRulesTest, ASignalsQuitWhileIdleEndsAtOnceAndKeepsTheFrame) {
    showWindow();
    int quits = 0;
    QObject::connect(window.get(), &ui::MainWindow::quitAccepted, [&] { ++quits; });
    window->quitForSignal();
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(frameSaved());
}

// A signal's quit is never refused: the operation is cancelled and awaited, and the
// program ends once it stopped, or when the wait is over while it still runs.
TEST_F(WindowRulesTest, ASignalsQuitWhileBusyCancelsAndWaitsForTheOperation) {
    showWindow();
    int quits = 0;
    QObject::connect(window.get(), &ui::MainWindow::quitAccepted, [&] { ++quits; });
    startHeldOperation();
    window->quitForSignal();
    settle();
    EXPECT_TRUE(model->cancelRequested());
    EXPECT_EQ(quits, 0) << "the program waits for the operation to stop";
    window->quitForSignal();
    engine->release(ScriptedEngine::Outcome(std::in_place_index<0>, std::string("[]")));
    waitIdle();
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(frameSaved());
}

TEST_F(WindowRulesTest, ASignalsQuitEndsWhenTheWaitIsOverEvenIfTheOperationStillRuns) {
    showWindow();
    int quits = 0;
    QObject::connect(window.get(), &ui::MainWindow::quitAccepted, [&] { ++quits; });
    startHeldOperation();
    window->quitForSignal(std::chrono::milliseconds(0));
    ASSERT_TRUE(spinUntil([&] { return quits == 1; }));
    EXPECT_TRUE(model->busy());
    EXPECT_TRUE(frameSaved());
    engine->release(ScriptedEngine::Outcome(std::in_place_index<0>, std::string("[]")));
    waitIdle();
    EXPECT_EQ(quits, 1) << "the end is announced once";
}

class QuitSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(QuitSignalTest, ASignalArrivesThroughTheEventLoop) {
    ui::QuitSignals quitSignals;
    ASSERT_TRUE(quitSignals.active());
    std::vector<int> received;
    QObject::connect(&quitSignals, &ui::QuitSignals::received, [&](int number) { received.push_back(number); });
    ASSERT_EQ(std::raise(GetParam()), 0);
    EXPECT_TRUE(received.empty()) << "the handler itself only writes to the pipe";
    ASSERT_TRUE(spinUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received, std::vector<int>{GetParam()});
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

TEST_F(WindowRulesTest, QuitWhileBusyIsRefusedAndShowsTheHiddenWindow) {
    showWindow();
    int quits = 0;
    QObject::connect(window.get(), &ui::MainWindow::quitAccepted, [&] { ++quits; });
    startHeldOperation();
    // The window may be hidden while the operation runs (closed before it started).
    window->hide();

    window->quitAction()->trigger();
    settle();
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(window->isVisible()) << "a refused quit brings the window to the front";
    EXPECT_EQ(model->failure(), busySentence());
    EXPECT_TRUE(model->busy());

    engine->release(ScriptedEngine::Outcome(std::in_place_index<0>, std::string("[]")));
    waitIdle();
    EXPECT_TRUE(window->requestQuit());
    EXPECT_EQ(quits, 1);
}

TEST_F(WindowRulesTest, QuitWhileIdleEndsAtOnceAndKeepsTheFrame) {
    showWindow();
    window->resize(1000, 720);
    int quits = 0;
    QObject::connect(window.get(), &ui::MainWindow::quitAccepted, [&] { ++quits; });
    EXPECT_TRUE(window->requestQuit());
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(QSettings().value(QLatin1String(ui::MainWindow::frameSettingKey)).toByteArray().isEmpty());

    window.reset();
    window = std::make_unique<ui::MainWindow>(*model);
    EXPECT_EQ(window->size(), QSize(1000, 720)) << "the saved frame is restored";
}

TEST_F(WindowRulesTest, AWindowWithoutASavedFrameTakesTheDefaultSizeAndKeepsItsMinimum) {
    window = std::make_unique<ui::MainWindow>(*model);
    EXPECT_EQ(window->size(), QSize(1160, 800));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("USB Melodrift"));
    EXPECT_EQ(window->rootView()->minimumSize(), QSize(900, 650));
    window->show();
    window->resize(400, 300);
    EXPECT_GE(window->rootView()->width(), 900);
    EXPECT_GE(window->rootView()->height(), 650);
}

// Pins the fault where a history that could not be read left the saved-devices page
// saying "No saved devices yet" and the message bar silent until a change was refused.
TEST_F(WindowRulesTest, AnUnreadableHistoryIsSaidAtStartInTheMessageBarAndOnTheSavedDevicesPage) {
    model.reset();
    usbmelodrift::testing::writeFile(historyPath.toStdString(), "{\"version\":1,\"devices\":[");
    model = makeModelWithFakeUpdates();
    showWindow();
    const QString notice = text(QStringLiteral("history.readOnlyNotice")) + u'\n' +
                           text(QStringLiteral("history.problem.truncated"));
    // A warning: with the warning sign, not the check mark.
    EXPECT_EQ(model->failure(), notice);
    EXPECT_TRUE(root().messageBar()->isVisible());
    EXPECT_TRUE(root().messageBar()->showsWarning());

    model->setPage(AppPage::history);
    settle();
    const auto labels = root().findChildren<QLabel*>(QStringLiteral("historyNotice"));
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.front()->text(), notice);
    EXPECT_TRUE(labels.front()->isVisible());
    EXPECT_TRUE(root().findChildren<QLabel*>(QStringLiteral("historyEmpty")).isEmpty());

    // Said once: the next start-up task of the same run does not repeat it.
    model->setFailure(QString());
    window->hide();
    window->show();
    settle();
    EXPECT_TRUE(model->failure().isEmpty());
}

// Regression: a warning on screen kept the language it was first written in.
TEST_F(WindowRulesTest, AWarningOfTheWindowFollowsALanguageSwitchWhileItIsShown) {
    model.reset();
    usbmelodrift::testing::writeFile(historyPath.toStdString(), "{\"version\":1,\"devices\":[]}}");
    model = makeModelWithFakeUpdates();
    showWindow();
    for (const QString& code : {QStringLiteral("vi"), QStringLiteral("fr"), QStringLiteral("th")}) {
        model->language().setCode(code);
        EXPECT_EQ(model->failure(), text(QStringLiteral("history.readOnlyNotice")) + u'\n' +
                                        text(QStringLiteral("history.problem.notJSON")))
            << code.toStdString();
    }
    // Once dismissed, a language switch brings nothing back.
    root().messageBar()->dismiss();
    model->language().setCode(QStringLiteral("en"));
    EXPECT_TRUE(model->failure().isEmpty());
}

struct MenuCase {
    const char* name;
    bool busy;
    bool installing;
    bool canCheck;
    bool chooseFolder;
    bool update;
};

class MenuTest : public ShellTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(MenuTest, ItemsThatStartWorkWaitWhileBusyAndHelpAndAboutStayEnabled) {
    const MenuCase& c = GetParam();
    showWindow();
    updates.made->setCanCheck(c.canCheck);
    if (c.installing) {
        // The update mechanism asks to relaunch while the model is idle: installing.
        ASSERT_FALSE(updates.made->delegate.shouldPostponeRelaunch([] {}));
    }
    if (c.busy) startHeldOperation();
    settle();

    EXPECT_EQ(window->chooseFolderAction()->isEnabled(), c.chooseFolder);
    EXPECT_EQ(window->updateAction()->isEnabled(), c.update);
    EXPECT_TRUE(window->helpAction()->isEnabled());
    EXPECT_TRUE(window->aboutAction()->isEnabled());

    // About and Help switch the page whatever runs, and show the window.
    window->hide();
    window->aboutAction()->trigger();
    EXPECT_EQ(model->page(), AppPage::about);
    EXPECT_TRUE(window->isVisible());
    window->helpAction()->trigger();
    EXPECT_EQ(model->page(), AppPage::help);

    window->updateAction()->trigger();
    EXPECT_EQ(updates.made->userChecks, c.update ? 1 : 0);
    if (c.busy) {
        engine->release(ScriptedEngine::Outcome(std::in_place_index<0>, std::string("[]")));
        waitIdle();
        EXPECT_TRUE(window->chooseFolderAction()->isEnabled());
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, MenuTest,
    ::testing::Values(MenuCase{"idleCanCheck", false, false, true, true, true},
                      MenuCase{"idleNoCheck", false, false, false, true, false},
                      MenuCase{"busy", true, false, true, false, false},
                      MenuCase{"installing", false, true, true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowRulesTest, ChooseMusicFolderAsksForAFolderOnlyWhileIdle) {
    showWindow();
    EXPECT_EQ(window->chooseFolderAction()->shortcut(), QKeySequence(QKeySequence::Open));
    window->chooseFolderAction()->trigger();
    settle();
    EXPECT_EQ(picker->asked.size(), 1u);

    startHeldOperation();
    window->chooseFolderAction()->trigger();
    settle();
    EXPECT_EQ(picker->asked.size(), 1u);
    engine->release(ScriptedEngine::Outcome(std::in_place_index<0>, std::string("[]")));
    waitIdle();
}

TEST_F(WindowRulesTest, MenuTextsComeFromTheCatalogue) {
    showWindow();
    EXPECT_EQ(withoutMnemonic(window->chooseFolderAction()->text()), text(QStringLiteral("选择音乐文件夹")));
    EXPECT_EQ(withoutMnemonic(window->helpAction()->text()), text(QStringLiteral("使用帮助")));
    EXPECT_EQ(withoutMnemonic(window->aboutAction()->text()), text(QStringLiteral("about.title")));
    EXPECT_EQ(withoutMnemonic(window->updateAction()->text()), text(QStringLiteral("brisko.checkUpdates")));
    EXPECT_EQ(window->quitAction()->text(), text(QStringLiteral("menu.quit")));
}

} // namespace
