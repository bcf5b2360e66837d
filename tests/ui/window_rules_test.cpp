// The window's rules: closing quits while idle and is refused while busy, quitting
// is refused while busy, a signal's quit cancels and awaits a running operation, the
// start-up drive listing runs once however often the window comes back, the menu
// items follow the busy state, and the frame is kept.

#include <csignal>
#include <limits>

#include <QAction>
#include <QComboBox>
#include <QDataStream>
#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QSettings>
#include <QTimer>
#include <QWindow>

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
    makeWindow();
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
    makeWindow();
    EXPECT_EQ(window->size(), QSize(1000, 720)) << "the saved frame is restored";
}

struct ScreenCase {
    const char* name;
    QRect available;
};

class WindowFitTest : public ShellTest, public ::testing::WithParamInterface<ScreenCase> {};

// Regression: on a 1366 x 768 screen the window opened at 1160 x 800, with the bars at
// its foot and the language picker below the screen's edge.
TEST_P(WindowFitTest, TheFirstSizeAndTheLeastSizeFitTheScreen) {
    screenArea = GetParam().available;
    makeWindow();
    const QSize room = screenArea.size();
    EXPECT_EQ(window->size(), QSize(ui::MainWindow::defaultWidth, ui::MainWindow::defaultHeight).boundedTo(room));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("USB Melodrift"));
    const QSize least = window->minimumSizeHint().expandedTo(window->minimumSize());
    EXPECT_LE(least.width(), room.width());
    EXPECT_LE(least.height(), room.height()) << window->rootView()->minimumSize().height() << " menu "
                                             << window->menuBar()->sizeHint().height() << " root hint "
                                             << window->rootView()->minimumSizeHint().height();
    // Where the screen allows, never smaller than 900 x 650 inside.
    window->show();
    window->resize(400, 300);
    EXPECT_GE(window->rootView()->width(), qMin(900, room.width()));
    EXPECT_GE(window->rootView()->height(), qMin(650, room.height() - window->menuBar()->height()));
}

INSTANTIATE_TEST_SUITE_P(Screens, WindowFitTest,
                         ::testing::Values(ScreenCase{"desktop", QRect(0, 0, 1920, 1080)},
                                           ScreenCase{"laptop", QRect(0, 27, 1366, 741)},
                                           ScreenCase{"scaled1080", QRect(0, 0, 1280, 720)},
                                           ScreenCase{"netbook", QRect(0, 0, 1024, 600)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowRulesTest, ASavedFrameThatNoLongerFitsIsBroughtInside) {
    makeWindow();
    window->setGeometry(300, 200, 1500, 1000);
    window->saveFrame();
    window.reset();
    screenArea = QRect(0, 0, 1366, 768);
    makeWindow();
    EXPECT_TRUE(screenArea.contains(window->geometry())) << window->geometry().x() << "," << window->geometry().y()
                                                         << " " << window->width() << "x" << window->height();
}

// Regression: a frame saved on a wider screen (Qt takes back none whose screen was
// more than a quarter wider or narrower) came back at the first size, not at its own.
TEST_F(WindowRulesTest, AFrameSavedOnAWiderScreenKeepsItsSizeAndIsMovedInside) {
    screenArea = QRect(0, 0, 1920, 1080);
    makeWindow();
    window->setGeometry(1100, 450, 1000, 669);
    window->saveFrame();
    window.reset();
    // The width of the screen it was saved on, after the magic number, the version,
    // both frames, the screen's number and the two state bytes.
    QByteArray saved = QSettings().value(QLatin1String(ui::MainWindow::frameSettingKey)).toByteArray();
    ASSERT_GE(saved.size(), 50);
    {
        QDataStream stream(&saved, QIODevice::ReadWrite);
        stream.device()->seek(46);
        stream << qint32(1920);
    }
    QSettings().setValue(QLatin1String(ui::MainWindow::frameSettingKey), saved);

    screenArea = QRect(0, 0, 1366, 768);
    makeWindow();
    window->fitToScreen();
    EXPECT_EQ(window->size(), QSize(1000, 669));
    EXPECT_TRUE(screenArea.contains(window->geometry())) << window->geometry().x() << "," << window->geometry().y();
}

constexpr int intMax = std::numeric_limits<int>::max();
constexpr int intMin = std::numeric_limits<int>::min();

TEST(FittedFrame, AFrameIsShrunkAndMovedInsideTheAreaWithItsDecorations) {
    const QRect area(0, 30, 1366, 738);
    const QMargins frame(4, 24, 4, 4);
    struct Case {
        QRect inside;
        QRect fitted;
    };
    for (const Case& c : {Case{QRect(100, 100, 800, 600), QRect(100, 100, 800, 600)},
                          Case{QRect(100, 100, 1160, 800), QRect(100, 54, 1160, 710)},
                          Case{QRect(-50, 10, 800, 600), QRect(4, 54, 800, 600)},
                          Case{QRect(900, 400, 800, 600), QRect(562, 164, 800, 600)},
                          Case{QRect(0, 0, 3000, 2000), QRect(4, 54, 1358, 710)},
                          // Regression: near the ends of int the fit overflowed.
                          Case{QRect(QPoint(intMax - 999, intMax - 699), QPoint(intMax, intMax)),
                               QRect(362, 64, 1000, 700)},
                          Case{QRect(intMin, intMin, 1000, 700), QRect(4, 54, 1000, 700)},
                          Case{QRect(QPoint(intMin, intMin), QPoint(intMax, intMax)), QRect(4, 54, 1358, 710)}}) {
        EXPECT_EQ(ui::fittedFrame(c.inside, frame, area), c.fitted) << c.inside.x() << "," << c.inside.y();
    }
}

struct SavedFrameCase {
    const char* name;
    quint32 magic;
    quint16 major;
    quint16 minor;
    QRect frame;
    // How much of the saved bytes are kept (all when negative).
    int kept;
    bool accepted;
};

// A frame in the format of QWidget::saveGeometry: magic number, version, the frame
// with decorations, the normal frame, the screen's number, maximised and full screen,
// the screen's width, the window's own area. The screen's width is not this screen's,
// so Qt's own reading refuses the frame and the window's reading decides.
QByteArray savedFrameBytes(const SavedFrameCase& c) {
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_4_0);
    stream << c.magic << c.major << c.minor << c.frame << c.frame << qint32(0) << quint8(0) << quint8(0)
           << qint32(100000) << c.frame;
    if (c.kept >= 0) bytes.truncate(c.kept);
    return bytes;
}

class SavedFrameTest : public ShellTest, public ::testing::WithParamInterface<SavedFrameCase> {};

// Regression: a frame of a newer format, cut short, or with coordinates near the ends
// of int was taken, and the fit of the last overflowed.
TEST_P(SavedFrameTest, AFrameOfAnUnknownFormatOrOutsideAnyScreenOpensTheWindowAtItsFirstSize) {
    const SavedFrameCase& c = GetParam();
    QSettings().setValue(QLatin1String(ui::MainWindow::frameSettingKey), savedFrameBytes(c));
    makeWindow();
    const QSize first(ui::MainWindow::defaultWidth, ui::MainWindow::defaultHeight);
    EXPECT_EQ(window->size(), c.accepted ? c.frame.size() : first);
    EXPECT_TRUE(screenArea.contains(window->geometry()))
        << window->geometry().x() << "," << window->geometry().y() << " " << window->width() << "x"
        << window->height();
}

INSTANTIATE_TEST_SUITE_P(
    Frames, SavedFrameTest,
    ::testing::Values(SavedFrameCase{"normal", 0x1D9D0CB, 3, 0, QRect(100, 100, 1000, 700), -1, true},
                      SavedFrameCase{"unknownMajorVersion", 0x1D9D0CB, 4, 0, QRect(100, 100, 1000, 700), -1, false},
                      SavedFrameCase{"newerMinorVersion", 0x1D9D0CB, 3, 4, QRect(100, 100, 1000, 700), -1, false},
                      SavedFrameCase{"olderMajorVersion", 0x1D9D0CB, 2, 0, QRect(100, 100, 1000, 700), -1, false},
                      // Cut after the normal frame.
                      SavedFrameCase{"truncated", 0x1D9D0CB, 3, 0, QRect(100, 100, 1000, 700), 40, false},
                      SavedFrameCase{"wrongMagic", 0x1D9D0CC, 3, 0, QRect(100, 100, 1000, 700), -1, false},
                      SavedFrameCase{"nearIntMax", 0x1D9D0CB, 3, 0,
                                     QRect(QPoint(intMax - 999, intMax - 699), QPoint(intMax, intMax)), -1, false},
                      SavedFrameCase{"nearIntMin", 0x1D9D0CB, 3, 0, QRect(intMin, intMin, 1000, 700), -1, false},
                      SavedFrameCase{"zeroSize", 0x1D9D0CB, 3, 0, QRect(100, 100, 0, 0), -1, false},
                      SavedFrameCase{"negativeSize", 0x1D9D0CB, 3, 0, QRect(QPoint(100, 100), QPoint(50, 50)), -1,
                                     false},
                      SavedFrameCase{"hugeSize", 0x1D9D0CB, 3, 0, QRect(0, 0, 1 << 25, 1 << 25), -1, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Regression: with larger fonts the window's least size outgrew the screen (1125 x 836
// on 1366 x 768 at 120 dpi), so the bars at its foot were cut off even maximised.
// Now the pages and the sidebar's rows scroll instead, at any font size and language.
TEST_F(WindowRulesTest, WithLargerFontsThePagesScrollAndTheBarsAndThePickerStayInTheWindow) {
    const QFont original = QApplication::font();
    screenArea = QRect(0, 0, 1366, 741);
    for (const double scale : {1.0, 1.25, 1.5}) {
        for (const char* code : {"fr", "th"}) {
            SCOPED_TRACE(std::to_string(scale) + " " + code);
            QFont font = original;
            font.setPointSizeF(original.pointSizeF() * scale);
            QApplication::setFont(font);
            model->language().setCode(QString::fromLatin1(code));
            showWindow();
            startHeldOperation();
            model->setMessage(QStringLiteral("Copied 12 files to the drive and checked every one of them."));
            for (const AppPage page : {AppPage::library, AppPage::copy, AppPage::diagnose, AppPage::history,
                                       AppPage::help, AppPage::about, AppPage::terms, AppPage::notices,
                                       AppPage::reviewCopy}) {
                model->setPage(page);
                settle();
                window->resize(window->minimumSize());
                settle();
                const QSize least = window->minimumSizeHint().expandedTo(window->minimumSize());
                EXPECT_LE(least.width(), screenArea.width()) << appPageRawValue(page).toStdString();
                EXPECT_LE(least.height(), screenArea.height()) << appPageRawValue(page).toStdString();
                // What the content needs fits in the least size the window keeps.
                const QSize needed = root().minimumSizeHint();
                EXPECT_LE(needed.width(), root().width()) << appPageRawValue(page).toStdString();
                EXPECT_LE(needed.height(), root().height()) << appPageRawValue(page).toStdString();
                for (QWidget* part : {static_cast<QWidget*>(root().operationBar()),
                                      static_cast<QWidget*>(root().messageBar()),
                                      static_cast<QWidget*>(root().sidebar()->languagePicker())}) {
                    EXPECT_TRUE(part->isVisible()) << part->metaObject()->className();
                    const QRect inRoot(part->mapTo(&root(), QPoint(0, 0)), part->size());
                    EXPECT_TRUE(root().rect().contains(inRoot))
                        << appPageRawValue(page).toStdString() << " " << part->metaObject()->className() << " "
                        << inRoot.x() << "," << inRoot.y() << " " << inRoot.width() << "x" << inRoot.height()
                        << " in " << root().width() << "x" << root().height() << " visible " << part->isVisible();
                }
            }
            engine->release();
            waitIdle();
            window.reset();
        }
    }
    QApplication::setFont(original);
}

// Regression: on a 1366 x 768 screen at 120 dpi the first language switch made the
// window 15 pixels taller than the screen, and its least size stayed that tall after
// switching back. The desktop's frame turned out thinner than the window had allowed
// for at start, so the room it saw grew: here the screen's free area grows the same
// way (a panel goes) before the switches.
TEST_F(WindowRulesTest, ALanguageSwitchKeepsTheWindowAndItsLeastSizeOnTheScreen) {
    const QFont original = QApplication::font();
    QFont font = original;
    font.setPointSizeF(original.pointSizeF() * 1.25);
    QApplication::setFont(font);
    struct Case {
        QRect atStart;
        QRect atSwitch;
    };
    for (const Case& c : {Case{QRect(0, 27, 1366, 741), QRect(0, 27, 1366, 741)},
                          Case{QRect(5, 35, 1356, 716), QRect(5, 20, 1356, 743)},
                          Case{QRect(0, 40, 1280, 680), QRect(0, 0, 1280, 720)}}) {
        screenArea = c.atStart;
        showWindow();
        settle();
        const QRect first = window->geometry();
        screenArea = c.atSwitch;
        for (const char* code : {"fr", "th", "en", "th", "fr"}) {
            model->language().setCode(QString::fromLatin1(code));
            settle();
            SCOPED_TRACE(std::string(code) + " on " + std::to_string(c.atSwitch.width()) + "x" +
                         std::to_string(c.atSwitch.height()));
            const QRect frame = window->geometry();
            EXPECT_EQ(frame, first) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                    << frame.height();
            const QSize least = window->minimumSize();
            EXPECT_LE(least.width(), frame.width());
            EXPECT_LE(least.height(), frame.height());
            // What the content needs fits in the window as it is.
            EXPECT_LE(root().minimumSizeHint().height(), root().height());
        }
        window.reset();
    }
    QApplication::setFont(original);
}

// Any other change of the contents' size is fitted too: here larger fonts, which make
// the menu bar taller while the window fills the screen.
TEST_F(WindowRulesTest, LargerFontsWhileTheWindowFillsTheScreenKeepItOnTheScreen) {
    const QFont original = QApplication::font();
    screenArea = QRect(0, 0, 1024, 600);
    showWindow();
    settle();
    QFont font = original;
    font.setPointSizeF(original.pointSizeF() * 1.5);
    const int menuBefore = window->menuBar()->height();
    QApplication::setFont(font);
    ASSERT_TRUE(spinUntil([&] { return window->menuBar()->height() > menuBefore; }));
    for (int round = 0; round < 5; ++round) settle();
    EXPECT_TRUE(screenArea.contains(window->geometry()))
        << window->geometry().y() << " " << window->width() << "x" << window->height();
    EXPECT_LE(window->minimumSize().height(), window->height());
    QApplication::setFont(original);
}

// Regression: a window at its least height grew by the menu bar's extra height when
// the fonts grew.
TEST_F(WindowRulesTest, LargerFontsDoNotGrowAWindowAtItsLeastHeight) {
    const QFont original = QApplication::font();
    showWindow();
    window->resize(window->width(), window->minimumHeight());
    settle();
    const QSize before = window->size();
    ASSERT_EQ(before.height(), window->minimumHeight());
    const int menuBefore = window->menuBar()->height();
    QFont font = original;
    font.setPointSizeF(original.pointSizeF() * 1.5);
    QApplication::setFont(font);
    ASSERT_TRUE(spinUntil([&] { return window->menuBar()->height() > menuBefore; }));
    for (int round = 0; round < 5; ++round) settle();
    EXPECT_EQ(window->size(), before) << window->width() << "x" << window->height();
    QApplication::setFont(original);
}

// Regression: a least size below 900 x 650, taken on a small screen, stayed after a
// move to a large one.
TEST_F(WindowRulesTest, AMoveToALargerScreenBringsTheLeastSizeBackTo900By650) {
    screenArea = QRect(0, 0, 1024, 600);
    showWindow();
    settle();
    ASSERT_LT(root().minimumHeight(), ui::MainWindow::minimumContentHeight);
    screenArea = QRect(0, 0, 1920, 1080);
    QWindow* handle = window->windowHandle();
    ASSERT_NE(handle, nullptr);
    emit handle->screenChanged(handle->screen());
    for (int round = 0; round < 3; ++round) settle();
    EXPECT_EQ(root().minimumSize(), QSize(ui::MainWindow::minimumContentWidth, ui::MainWindow::minimumContentHeight));
    EXPECT_GE(root().height(), ui::MainWindow::minimumContentHeight);
    EXPECT_TRUE(screenArea.contains(window->geometry()))
        << window->geometry().y() << " " << window->width() << "x" << window->height();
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
