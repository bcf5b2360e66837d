// The window's rules: closing hides it while idle and is refused while busy,
// quitting is refused while busy, the start-up drive listing runs once however often
// the window comes back, the menu items follow the busy state, and the frame is kept.

#include <QAction>
#include <QSettings>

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
        window->close();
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

struct CloseCase {
    const char* name;
    bool busy;
    bool visibleAfter;
    bool refused;
};

class CloseTest : public ShellTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseTest, CloseHidesWhileIdleAndIsRefusedWhileBusy) {
    const CloseCase& c = GetParam();
    showWindow();
    model->setMessage(QStringLiteral("kept"));
    if (c.busy) startHeldOperation();

    EXPECT_FALSE(window->close()) << "the window is only ever hidden, never closed";
    settle();
    EXPECT_EQ(window->isVisible(), c.visibleAfter);
    EXPECT_EQ(model->failure(), c.refused ? busySentence() : QString());
    EXPECT_EQ(model->busy(), c.busy) << "closing never interrupts the operation";
    if (c.busy) {
        EXPECT_TRUE(root().messageBar()->isVisible());
        engine->release(ScriptedEngine::Outcome(std::in_place_index<0>, std::string("[]")));
        waitIdle();
        // Once idle, the same close hides the window.
        window->close();
        settle();
        EXPECT_FALSE(window->isVisible());
    }
}

INSTANTIATE_TEST_SUITE_P(States, CloseTest,
                         ::testing::Values(CloseCase{"idle", false, false, false},
                                           CloseCase{"busy", true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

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
