// The window by keyboard alone: the reading pages scroll from the keyboard and show
// their focus, the keyboard never lands on the language picker by itself (after a
// refusal, a page change, a document opened, a control that vanishes, an arrow key in
// the sidebar), a scrolled page shows the control that gets the keyboard (but does
// not jump for a click), a clicked sidebar row takes the keyboard, the picker changes
// nothing until it is opened, Escape leaves the menus at once, and Return presses a
// focused button and does what a user expects of a sidebar row and of the play-order
// field.

#include <algorithm>
#include <functional>

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest/QTest>

#include "app/ui/folder_picker.hpp"
#include "app/ui/info_views.hpp"
#include "app/ui/sidebar.hpp"
#include "app/ui/usb_source_menu.hpp"
#include "app/ui/widgets.hpp"
#include "support_qt/widget_input.hpp"
#include "ui/shell_fixture.hpp"

using namespace usbmelodrift;
using namespace usbmelodrift::testsupport;

namespace {

class KeyboardFocusTest : public ShellTest {
protected:
    void SetUp() override {
        showWindow();
        // The smallest window: the pages are at their shortest.
        window->resize(window->minimumSizeHint());
        ASSERT_TRUE(activate(window.get()));
    }

    QComboBox* languagePicker() { return root().sidebar()->languagePicker(); }

    QScrollArea* pageScroll() {
        QWidget* page = root().currentPageView();
        return page ? page->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    }

    // Whether the widget, drawn as it is now, shows the accent colour along its top.
    static bool showsRing(QWidget* widget) {
        const QImage image = widget->grab().toImage();
        const QColor accent = widget->palette().color(QPalette::Highlight);
        for (int y = 0; y < 3 && y < image.height(); ++y) {
            for (int x = image.width() / 4; x < image.width() * 3 / 4; ++x) {
                if (QColor(image.pixel(x, y)) == accent) return true;
            }
        }
        return false;
    }
};

// Whether the widget with the keyboard, drawn as it is now, looks other than drawn
// without it.
bool showsFocusMark(QWidget* widget) {
    const QImage focused = widget->grab().toImage();
    widget->clearFocus();
    const QImage plain = widget->grab().toImage();
    widget->setFocus(Qt::OtherFocusReason);
    return focused != plain;
}

struct FocusMarkCase {
    const char* name;
    std::function<void(KeyboardFocusTest&)> step;
};

class FocusMarkTest : public KeyboardFocusTest, public ::testing::WithParamInterface<FocusMarkCase> {};

// Regression: at start and after a folder read the keyboard was on "Choose USB" with
// no mark on any control until Tab was pressed.
TEST_P(FocusMarkTest, TheControlWithTheKeyboardShowsItsMark) {
    GetParam().step(*this);
    settle();
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    ASSERT_TRUE(window->isAncestorOf(focused));
    EXPECT_TRUE(showsFocusMark(focused)) << focused->metaObject()->className() << " "
                                         << focused->objectName().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Moments, FocusMarkTest,
    ::testing::Values(FocusMarkCase{"atStart", [](KeyboardFocusTest&) {}},
                      FocusMarkCase{"afterAFolderRead",
                                    [](KeyboardFocusTest& t) { t.loadLibrary(makeTracks({"a.mp3", "b.mp3"})); }},
                      FocusMarkCase{"afterAnOperation",
                                    [](KeyboardFocusTest& t) {
                                        t.model->setPage(AppPage::copy);
                                        t.settle();
                                        t.startHeldOperation();
                                        t.engine->release();
                                        t.waitIdle();
                                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// Regression: Help and the documents had no stop inside and ignored PageDown and End,
// so at the smallest window half of Help could not be read by keyboard.
TEST_F(KeyboardFocusTest, AReadingPageTakesTheFocusWithTabAndScrollsWithThePageKeys) {
    for (const AppPage page : {AppPage::help, AppPage::terms, AppPage::privacy}) {
        SCOPED_TRACE(appPageRawValue(page).toStdString());
        model->setPage(page);
        settle();
        QScrollArea* scroll = pageScroll();
        ASSERT_NE(scroll, nullptr);
        QScrollBar* bar = scroll->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0) << "the page fits; nothing to scroll";

        // From the page's sidebar row, Tab reaches the page.
        ui::SidebarRow* row = root().sidebar()->row(ui::sidebarSelection(page));
        row->setFocus(Qt::TabFocusReason);
        bool reached = false;
        for (int step = 0; step < 20 && !reached; ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            reached = scroll->hasFocus();
        }
        ASSERT_TRUE(reached);
        EXPECT_TRUE(showsRing(scroll));

        QTest::keyClick(scroll, Qt::Key_PageDown);
        EXPECT_GT(bar->value(), 0);
        QTest::keyClick(scroll, Qt::Key_End);
        EXPECT_EQ(bar->value(), bar->maximum());
        QTest::keyClick(scroll, Qt::Key_Home);
        EXPECT_EQ(bar->value(), 0);
        QTest::keyClick(scroll, Qt::Key_End, Qt::ControlModifier);
        EXPECT_EQ(bar->value(), bar->maximum());
        QTest::keyClick(scroll, Qt::Key_PageUp);
        EXPECT_LT(bar->value(), bar->maximum());
        QTest::keyClick(scroll, Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClick(scroll, Qt::Key_Down);
        EXPECT_GT(bar->value(), 0);
    }
}

// Regression: opening a document from About left the keyboard on the language
// picker, where one arrow key switched the interface to Spanish.
TEST_F(KeyboardFocusTest, OpeningADocumentByKeyboardPutsTheFocusOnThatPage) {
    model->setPage(AppPage::about);
    settle();
    auto* row = root().currentPageView()->findChild<QPushButton*>(QStringLiteral("aboutRow_terms"));
    ASSERT_NE(row, nullptr);
    row->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(showsRing(row));
    QTest::keyClick(row, Qt::Key_Space);
    settle();
    ASSERT_EQ(model->page(), AppPage::terms);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_NE(focus, languagePicker());
    EXPECT_TRUE(root().currentPageView()->isAncestorOf(focus)) << focus->metaObject()->className();
}

// Regression: a refused folder on the copy page left the keyboard on the language
// picker: the button disabled while the check ran handed it on down the chain.
TEST_F(KeyboardFocusTest, AControlDisabledWhileAnOperationRunsGetsTheFocusBackAfterIt) {
    model->setPage(AppPage::copy);
    settle();
    auto* folder = root().currentPageView()->findChild<QPushButton*>(QStringLiteral("chooseTargetFolder"));
    ASSERT_NE(folder, nullptr);
    folder->setFocus(Qt::TabFocusReason);
    startHeldOperation();
    settle();
    EXPECT_EQ(QApplication::focusWidget(), root().operationBar()->cancelButton());
    engine->release();
    waitIdle();
    settle();
    EXPECT_EQ(QApplication::focusWidget(), folder);
    EXPECT_EQ(model->language().code(), QStringLiteral("en"));
}

struct RefusalCase {
    const char* name;
    bool windowInactive;  // the folder panel took the window's activation, as a desktop's does
};

class RefusedFolderTest : public KeyboardFocusTest, public ::testing::WithParamInterface<RefusalCase> {};

// Regression: after a refused USB folder the keyboard landed on the language picker
// (the button was disabled while the folder was checked, and Qt handed the keyboard on
// along the Tab chain, also while the folder panel had the window's activation).
TEST_P(RefusedFolderTest, AfterARefusedUSBFolderTheKeyboardIsBackOnTheButton) {
    model->setPage(AppPage::copy);
    settle();
    auto* folder = root().currentPageView()->findChild<QPushButton*>(QStringLiteral("chooseTargetFolder"));
    ASSERT_NE(folder, nullptr);
    folder->setFocus(Qt::TabFocusReason);
    picker->answers.push_back(QStringLiteral("/home/user/Music"));
    if (GetParam().windowInactive) picker->onAsk = [] { QApplication::setActiveWindow(nullptr); };
    engine->fail("validateTarget", "The chosen folder is not on a USB drive.");
    // Nowhere on the way does the keyboard stop in the sidebar.
    QList<QWidget*> stops;
    const auto watch = QObject::connect(qApp, &QApplication::focusChanged, [&](QWidget*, QWidget* now) {
        if (now && root().sidebar()->isAncestorOf(now)) stops << now;
    });
    QTest::keyClick(folder, Qt::Key_Return);
    waitIdle();
    settle();
    ASSERT_FALSE(model->failure().isEmpty()) << "the folder was not refused";
    if (GetParam().windowInactive) {
        ASSERT_TRUE(activate(window.get()));
    }
    settle();
    EXPECT_EQ(QApplication::focusWidget(), folder);
    EXPECT_EQ(model->language().code(), QStringLiteral("en"));
    QObject::disconnect(watch);
    EXPECT_TRUE(stops.isEmpty()) << stops.first()->metaObject()->className();
}

INSTANTIATE_TEST_SUITE_P(Activation, RefusedFolderTest,
                         ::testing::Values(RefusalCase{"activeWindow", false}, RefusalCase{"panelTookActivation", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Regression: Up on the first sidebar row moved the keyboard into the language picker,
// and a second Up opened its list: "Up Up Up Up Return" switched the language.
TEST_F(KeyboardFocusTest, TheArrowKeysMoveAmongTheSidebarRowsAndNeverLeaveThem) {
    ui::Sidebar* sidebar = root().sidebar();
    const QList<AppPage>& pages = ui::sidebarPages();
    sidebar->row(AppPage::about)->setFocus(Qt::TabFocusReason);
    for (qsizetype step = pages.size() - 2; step >= -2; --step) {
        pressKey(Qt::Key_Up);
        EXPECT_EQ(QApplication::focusWidget(), sidebar->row(pages.at(qMax<qsizetype>(0, step))));
    }
    pressKey(Qt::Key_Left);
    EXPECT_EQ(QApplication::focusWidget(), sidebar->row(pages.first()));
    for (qsizetype step = 1; step <= pages.size() + 1; ++step) {
        pressKey(step % 2 ? Qt::Key_Down : Qt::Key_Right);
        EXPECT_EQ(QApplication::focusWidget(), sidebar->row(pages.at(qMin(step, pages.size() - 1))));
    }
    EXPECT_FALSE(languagePicker()->view()->isVisible());
    for (int i = 0; i < 6; ++i) pressKey(Qt::Key_Up);
    pressKey(Qt::Key_Return);
    settle();
    EXPECT_EQ(model->page(), pages.first());
    EXPECT_EQ(model->language().code(), QStringLiteral("en"));
}

// Regression: Notices, opened from About, left the keyboard on the sidebar's About row
// while Terms and Privacy gave it to their page.
TEST_F(KeyboardFocusTest, EachDocumentOpenedFromAboutByReturnTakesTheKeyboard) {
    for (const AppPage document : {AppPage::terms, AppPage::privacy, AppPage::notices}) {
        SCOPED_TRACE(appPageRawValue(document).toStdString());
        model->setPage(AppPage::about);
        settle();
        auto* row = root().currentPageView()->findChild<QPushButton*>("aboutRow_" + appPageRawValue(document));
        ASSERT_NE(row, nullptr);
        row->setFocus(Qt::TabFocusReason);
        QTest::keyClick(row, Qt::Key_Return);
        ASSERT_EQ(model->page(), document);
        auto* about = qobject_cast<ui::AboutPage*>(root().currentPageView());
        ASSERT_NE(about, nullptr);
        ASSERT_TRUE(spinUntil([&] { return !about->noticeLoading(); }));
        settle();
        settle();
        QScrollArea* scroll = pageScroll();
        ASSERT_NE(scroll, nullptr);
        EXPECT_TRUE(scroll->hasFocus()) << (QApplication::focusWidget()
                                                ? QApplication::focusWidget()->metaObject()->className()
                                                : "nothing");
    }
}

// Regression: controls a page made after the window (a page shown the first time, a
// document rebuilt in another language) came after the bars at the foot in the Tab
// order; now Tab reads the sidebar, the top bar, the page, then the bars.
TEST_F(KeyboardFocusTest, TabReadsTheSidebarTheTopBarThePageAndThenTheBars) {
    for (const char* code : {"en", "fr"}) {
        SCOPED_TRACE(code);
        model->language().setCode(QString::fromLatin1(code));
        model->setPage(AppPage::about);
        model->setMessage(QStringLiteral("Copied 12 files."));
        settle();
        const QList<QWidget*> parts = {root().sidebar(), root().topBar(), root().currentPageView(), root().messageBar()};
        const auto partOf = [&](QWidget* widget) {
            for (qsizetype part = 0; part < parts.size(); ++part)
                if (parts.at(part)->isAncestorOf(widget)) return part;
            return qsizetype(-1);
        };
        ui::SidebarRow* first = root().sidebar()->row(AppPage::library);
        first->setFocus(Qt::TabFocusReason);
        QList<qsizetype> seen;
        for (int step = 0; step < 60; ++step) {
            pressKey(Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            if (focus == first) break;
            seen << partOf(focus);
        }
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
        for (qsizetype part = 0; part < parts.size(); ++part) EXPECT_TRUE(seen.contains(part)) << part;
        QList<qsizetype> back;
        for (int step = 0; step < 60; ++step) {
            pressKey(Qt::Key_Backtab, {}, Qt::ShiftModifier);
            if (QApplication::focusWidget() == first) break;
            back.prepend(partOf(QApplication::focusWidget()));
        }
        EXPECT_EQ(back, seen);
    }
}

// Regression: Return did nothing on a focused push button; only Space pressed it.
TEST_F(KeyboardFocusTest, ReturnAndEnterPressAFocusedButtonAsSpaceDoes) {
    struct ButtonCase {
        AppPage page;
        const char* button;  // object name on the page, or "" for the top bar's Back
        AppPage after;
    };
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        for (const ButtonCase& c : {ButtonCase{AppPage::about, "aboutRow_privacy", AppPage::privacy},
                                    ButtonCase{AppPage::terms, "", AppPage::about}}) {
            SCOPED_TRACE(std::to_string(key) + " " + appPageRawValue(c.page).toStdString());
            model->setPage(c.page);
            settle();
            QAbstractButton* button = *c.button
                                          ? root().currentPageView()->findChild<QAbstractButton*>(c.button)
                                          : static_cast<QAbstractButton*>(root().topBar()->backButton());
            ASSERT_NE(button, nullptr);
            button->setFocus(Qt::TabFocusReason);
            QTest::keyClick(button, key);
            EXPECT_EQ(model->page(), c.after);
            settle();
            // The Back button is gone on About: the keyboard is on the page, not the picker.
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            EXPECT_TRUE(root().currentPageView()->isAncestorOf(focus)) << focus->metaObject()->className();
        }
        model->setPage(AppPage::copy);
        settle();
        auto* folder = root().currentPageView()->findChild<QPushButton*>(QStringLiteral("chooseTargetFolder"));
        ASSERT_NE(folder, nullptr);
        folder->setFocus(Qt::TabFocusReason);
        const std::size_t asked = picker->asked.size();
        QTest::keyClick(folder, key);
        EXPECT_EQ(picker->asked.size(), asked + 1) << key;
    }
}

// Regression: one arrow key, a letter or the wheel on the closed picker switched the
// whole interface to another language.
TEST_F(KeyboardFocusTest, TheLanguagePickerChangesNothingUntilItsListIsOpen) {
    const QString before = model->language().code();
    languagePicker()->setFocus(Qt::TabFocusReason);
    struct Key {
        Qt::Key key;
        const char* text;
    };
    for (const Key& key : {Key{Qt::Key_Down, ""}, Key{Qt::Key_Up, ""}, Key{Qt::Key_End, ""},
                           Key{Qt::Key_PageDown, ""}, Key{Qt::Key_E, "e"}}) {
        QTest::keyClick(languagePicker(), key.key, Qt::NoModifier);
        settle();
        EXPECT_EQ(model->language().code(), before) << key.key;
        EXPECT_TRUE(languagePicker()->view()->isVisible()) << "the key opens the list: " << key.key;
        languagePicker()->hidePopup();
        settle();
    }
    QWheelEvent wheel(QPointF(5, 5), languagePicker()->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(languagePicker(), &wheel);
    EXPECT_EQ(model->language().code(), before);
}

// Regression: after Alt and a letter, Escape closed the menu but the menu bar kept the
// keyboard, so Tab did nothing until a second Escape.
TEST_F(KeyboardFocusTest, OneEscapeLeavesTheMenusAndGivesTheFocusBack) {
    for (QMenu* menu : {window->fileMenu(), window->helpMenu()}) {
        SCOPED_TRACE(menu->title().toStdString());
        ui::SidebarRow* row = root().sidebar()->row(AppPage::history);
        row->setFocus(Qt::TabFocusReason);
        const QKeySequence mnemonic = QKeySequence::mnemonic(menu->title());
        QTest::keyClick(row, mnemonic[0].key(), Qt::AltModifier);
        ASSERT_TRUE(spinUntil([&] { return menu->isVisible(); }));
        QTest::keyClick(menu, Qt::Key_Escape);
        settle();
        EXPECT_FALSE(menu->isVisible());
        // The window's own focus: the platform here gives no activation back after a popup.
        EXPECT_NE(window->focusWidget(), window->menuBar());
        EXPECT_EQ(window->focusWidget(), row);
        ASSERT_TRUE(activate(window.get()));
    }
}

// Regression: Return did nothing on a sidebar row or in the play-order field.
TEST_F(KeyboardFocusTest, ReturnOpensASidebarRowsPageAndSubmitsThePlayOrder) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        model->setPage(AppPage::library);
        ui::SidebarRow* row = root().sidebar()->row(AppPage::help);
        row->setFocus(Qt::TabFocusReason);
        QTest::keyClick(row, key);
        EXPECT_EQ(model->page(), AppPage::help) << key;
    }

    model->setPage(AppPage::diagnose);
    settle();
    auto* heard = root().currentPageView()->findChild<QLineEdit*>(QStringLiteral("diagnoseHeard"));
    ASSERT_NE(heard, nullptr);
    heard->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(heard, QStringLiteral("3 1 4 2"));
    EXPECT_FALSE(model->showDiagnosis());
    QTest::keyClick(heard, Qt::Key_Return);
    EXPECT_TRUE(model->showDiagnosis());
}

// Regression: the message text's scroll area was a stop with no mark.
TEST_F(KeyboardFocusTest, TheMessageBarsStopIsItsTextWithARing) {
    model->setMessage(QStringLiteral("Copied 12 files."));
    settle();
    ui::MessageBar* bar = root().messageBar();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_FALSE(bar->scrollArea()->focusPolicy() & Qt::TabFocus);
    ASSERT_TRUE(bar->textLabel()->focusPolicy() & Qt::TabFocus);
    const QRect area = bar->scrollArea()->geometry();
    const auto ringAbove = [&] {
        const QImage image = bar->grab().toImage();
        const QColor accent = bar->palette().color(QPalette::Highlight);
        for (int y = area.top() - 5; y < area.top(); ++y) {
            for (int x = area.left() + area.width() / 4; x < area.left() + area.width() * 3 / 4; ++x) {
                if (QColor(image.pixel(x, y)) == accent) return true;
            }
        }
        return false;
    };
    EXPECT_FALSE(ringAbove());
    bar->textLabel()->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(ringAbove());
}

// Regression: the Choose USB menu had no mnemonics and the folded sidebar's language
// menu did not mark the language in use.
TEST_F(KeyboardFocusTest, TheMenusOfTheChooseUSBButtonAndTheGlobeMarkWhatTheyShould) {
    model->setPage(AppPage::library);
    settle();
    auto* usb = root().currentPageView()->findChild<ui::USBSourceMenu*>();
    ASSERT_NE(usb, nullptr);
    for (const QString& code : {QStringLiteral("en"), QStringLiteral("fr"), QStringLiteral("vi"),
                                QStringLiteral("th"), QStringLiteral("zh-CN")}) {
        SCOPED_TRACE(code.toStdString());
        model->language().setCode(code);
        QList<QKeySequence> seen;
        for (QAction* action : usb->menu()->actions()) {
            if (action->isSeparator() || !action->isEnabled()) continue;
            if (action->objectName() == QStringLiteral("openDrive")) continue;
            const QKeySequence mnemonic = QKeySequence::mnemonic(action->text());
            ASSERT_FALSE(mnemonic.isEmpty()) << action->text().toStdString();
            EXPECT_FALSE(seen.contains(mnemonic)) << action->text().toStdString();
            seen.push_back(mnemonic);
        }
        // The folded sidebar's language menu marks the language in use.
        int checked = 0;
        for (QAction* action : root().sidebar()->languageMenuButton()->menu()->actions()) {
            if (action->isChecked()) {
                ++checked;
                EXPECT_EQ(action->data().toString(), code);
            }
        }
        EXPECT_EQ(checked, 1);
    }
}

// The window on a small screen (1024 × 600) with the larger text of 120 dpi, where the
// pages scroll.
class ScrolledPageTest : public KeyboardFocusTest {
public:
    ScrolledPageTest() {
        screenArea = QRect(0, 0, 1024, 600);
        QFont font = desktopFont_;
        font.setPointSizeF(font.pointSizeF() * 1.25);
        QApplication::setFont(font);
    }
    ~ScrolledPageTest() override { QApplication::setFont(desktopFont_); }

    const QFont desktopFont_ = QApplication::font();

    // The area the page scrolls in: its own, or the one the window holds it in.
    QScrollArea* pageArea() {
        if (QScrollArea* own = pageScroll()) return own;
        return qobject_cast<QScrollArea*>(root().pages()->currentWidget());
    }

    void scrollPage(bool toEnd) {
        QScrollBar* bar = pageArea()->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0) << "the page fits; nothing scrolls";
        bar->setValue(toEnd ? bar->maximum() : 0);
    }

    // Whether the control and a few pixels around it for its mark are in the page's view.
    bool inView(QWidget* control) {
        QWidget* content = pageArea()->widget();
        const QRect withMark =
            QRect(control->mapTo(content, QPoint(0, 0)), control->size()).adjusted(-4, -4, 4, 4) & content->rect();
        return QRect(-content->pos(), pageArea()->viewport()->size()).contains(withMark);
    }

    void loadManyTracks() {
        std::vector<std::string> names;
        for (int i = 0; i < 300; ++i) names.push_back("track " + std::to_string(i) + ".mp3");
        loadLibrary(makeTracks(names));
        settle();
    }
};

struct RevealCase {
    const char* name;
    // Brings the keyboard into the page from outside it, the page scrolled away from
    // the control that gets it.
    std::function<void(ScrolledPageTest&)> step;
};

class RevealTest : public ScrolledPageTest, public ::testing::WithParamInterface<RevealCase> {};

// Regression: Tab or Shift+Tab coming into a scrolled page from the sidebar or the top
// bar, and Back, left the keyboard on a control out of view, and a message bar that
// showed hid the control below it.
TEST_P(RevealTest, TheControlThatGetsTheKeyboardIsScrolledIntoView) {
    GetParam().step(*this);
    settle();
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    ASSERT_TRUE(root().currentPageView()->isAncestorOf(focus)) << focus->metaObject()->className();
    EXPECT_TRUE(inView(focus)) << focus->metaObject()->className() << " " << focus->objectName().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RevealTest,
    ::testing::Values(
        RevealCase{"tabFromTheFoldButton",
                   [](ScrolledPageTest& t) {
                       t.loadManyTracks();
                       t.scrollPage(true);
                       t.root().topBar()->sidebarToggle()->setFocus(Qt::TabFocusReason);
                       pressKey(Qt::Key_Tab);
                   }},
        RevealCase{"shiftTabFromTheFirstRow",
                   [](ScrolledPageTest& t) {
                       t.loadManyTracks();
                       t.scrollPage(false);
                       t.root().sidebar()->row(AppPage::library)->setFocus(Qt::TabFocusReason);
                       pressKey(Qt::Key_Backtab, {}, Qt::ShiftModifier);
                   }},
        RevealCase{"shiftTabFromTheFirstRowToThePlayOrderTest",
                   [](ScrolledPageTest& t) {
                       t.model->setPage(AppPage::diagnose);
                       t.settle();
                       t.scrollPage(false);
                       t.root().sidebar()->row(AppPage::library)->setFocus(Qt::TabFocusReason);
                       pressKey(Qt::Key_Backtab, {}, Qt::ShiftModifier);
                   }},
        RevealCase{"backWhileAMessageBarIsShown",
                   [](ScrolledPageTest& t) {
                       t.loadManyTracks();
                       t.scrollPage(false);
                       auto* copy = t.root().currentPageView()->findChild<QPushButton*>(
                           QStringLiteral("copyShortcutButton"));
                       ASSERT_NE(copy, nullptr);
                       copy->setFocus(Qt::TabFocusReason);
                       pressKey(Qt::Key_Return);
                       t.settle();
                       ASSERT_EQ(t.model->page(), AppPage::copy);
                       t.model->setMessage(QStringLiteral("Copied 12 files."));
                       t.settle();
                       t.root().topBar()->backButton()->setFocus(Qt::TabFocusReason);
                       pressKey(Qt::Key_Return);
                   }},
        // The keyboard stays where it is, and the bar that shows takes the foot of the view.
        RevealCase{"aMessageBarShownBelowTheControlWithTheKeyboard",
                   [](ScrolledPageTest& t) {
                       t.loadManyTracks();
                       auto* copy = t.root().currentPageView()->findChild<QPushButton*>(
                           QStringLiteral("copyShortcutButton"));
                       ASSERT_NE(copy, nullptr);
                       copy->setFocus(Qt::TabFocusReason);
                       t.settle();
                       ASSERT_TRUE(t.inView(copy));
                       t.model->setMessage(QStringLiteral("Copied 12 files."));
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// A screen so short that the track list does not fit in the page's view.
class ShortScreenTest : public ScrolledPageTest {
public:
    ShortScreenTest() { screenArea.setHeight(400); }
};

// Guards the scrolling above against a click: the list clicked where it shows takes
// the keyboard without the page jumping to show the whole list.
TEST_F(ShortScreenTest, AClickOnAControlPartlyInViewLeavesThePageWhereItIs) {
    loadManyTracks();
    auto* table = root().currentPageView()->findChild<QAbstractItemView*>(QStringLiteral("trackTable"));
    ASSERT_NE(table, nullptr);
    scrollPage(false);
    QScrollBar* bar = pageArea()->verticalScrollBar();
    // The list's top in view, its foot out of it.
    ASSERT_FALSE(inView(table));
    ASSERT_LT(table->mapTo(pageArea()->viewport(), QPoint(0, 10)).y(), pageArea()->viewport()->height());
    const int before = bar->value();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, QPoint(table->viewport()->width() / 2, 10));
    settle();
    EXPECT_EQ(QApplication::focusWidget(), table);
    EXPECT_EQ(bar->value(), before);
}

// Regression: with the keyboard on the search field and the page scrolled to its foot,
// a click on the message bar's × (which takes no keyboard) hid the bar and the page
// jumped back up to the search field. On the short screen: at 600 pixels the test's
// page, with the bar's room back, scrolls too little to leave the field out of view.
TEST_F(ShortScreenTest, AClickOnTheMessageBarsCloseButtonLeavesThePageWhereItIs) {
    loadManyTracks();
    model->setMessage(QStringLiteral("Copied 12 files."));
    settle();
    auto* search = root().currentPageView()->findChild<QWidget*>(QStringLiteral("searchField"));
    ASSERT_NE(search, nullptr);
    search->setFocus(Qt::TabFocusReason);
    settle();
    ASSERT_TRUE(inView(search));
    scrollPage(true);
    settle();
    ASSERT_FALSE(inView(search));
    QToolButton* close = root().messageBar()->closeButton();
    ASSERT_TRUE(close->isVisible());
    QTest::mouseClick(close, Qt::LeftButton);
    settle();
    EXPECT_FALSE(root().messageBar()->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), search);
    // The view grew by the bar's room at its foot, and the page's foot stays there.
    QScrollBar* bar = pageArea()->verticalScrollBar();
    EXPECT_GT(bar->value(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_FALSE(inView(search));
}

// A bar that shows while the control with the keyboard is scrolled out of view covers
// nothing of it: the page stays where the user scrolled it.
TEST_F(ShortScreenTest, ABarThatShowsWhileTheControlWithTheKeyboardIsOutOfViewLeavesThePageWhereItIs) {
    loadManyTracks();
    auto* search = root().currentPageView()->findChild<QWidget*>(QStringLiteral("searchField"));
    ASSERT_NE(search, nullptr);
    search->setFocus(Qt::TabFocusReason);
    settle();
    scrollPage(true);
    settle();
    ASSERT_FALSE(inView(search));
    QScrollBar* bar = pageArea()->verticalScrollBar();
    const int before = bar->value();
    model->setMessage(QStringLiteral("Copied 12 files."));
    settle();
    ASSERT_TRUE(root().messageBar()->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), search);
    EXPECT_EQ(bar->value(), before);
}

// A bar that shows takes the foot of the page's view. The control with the keyboard,
// partly in view there (as a click leaves it), comes back into view when the bar covers
// it; partly in view at the top, the bar covers nothing of it and the page stays.
TEST_F(ShortScreenTest, ABarThatShowsBringsBackAControlPartlyInViewOnlyWhenItCoversIt) {
    const struct {
        const char* control;
        bool atTheFoot;  // half of it below the view's foot, else half above its top
    } cases[] = {{"copyShortcutButton", true}, {"searchField", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        model->setMessage(QString());
        loadManyTracks();
        auto* control = root().currentPageView()->findChild<QWidget*>(QString::fromLatin1(c.control));
        ASSERT_NE(control, nullptr);
        QScrollBar* bar = pageArea()->verticalScrollBar();
        const int top = control->mapTo(pageArea()->widget(), QPoint(0, 0)).y();
        const int half = control->height() / 2;
        bar->setValue(c.atTheFoot ? top + half - pageArea()->viewport()->height() : top + half);
        control->setFocus(Qt::MouseFocusReason);
        settle();
        ASSERT_EQ(QApplication::focusWidget(), control);
        ASSERT_FALSE(inView(control));
        const int before = bar->value();
        model->setMessage(QStringLiteral("Copied 12 files."));
        settle();
        ASSERT_TRUE(root().messageBar()->isVisible());
        if (c.atTheFoot) {
            EXPECT_TRUE(inView(control));
        } else {
            EXPECT_EQ(bar->value(), before);
        }
    }
}

// Pins the page jumping as a bar hides: the room given back at the view's foot is no
// reason to show more of the control partly in view there (as a click leaves it).
TEST_F(ShortScreenTest, ABarThatHidesLeavesThePageWhereItIsAroundAControlPartlyInView) {
    const struct {
        const char* bar;
        std::function<void(ShortScreenTest&)> show;
        std::function<void(ShortScreenTest&)> hide;
    } cases[] = {
        {"message", [](ShortScreenTest& t) { t.model->setMessage(QStringLiteral("Copied 12 files.")); },
         [](ShortScreenTest& t) { t.model->setMessage(QString()); }},
        {"operation", [](ShortScreenTest& t) { t.startHeldOperation(); },
         [](ShortScreenTest& t) {
             t.engine->replyWith("drives", std::vector<Drive>{});
             t.engine->release();
             t.waitIdle();
         }},
    };
    loadManyTracks();
    auto* table = root().currentPageView()->findChild<QAbstractItemView*>(QStringLiteral("trackTable"));
    ASSERT_NE(table, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bar);
        c.show(*this);
        settle();
        // The list's top in view, its foot below the view's.
        scrollPage(false);
        QScrollBar* bar = pageArea()->verticalScrollBar();
        const int top = table->mapTo(pageArea()->widget(), QPoint(0, 0)).y();
        table->setFocus(Qt::MouseFocusReason);
        settle();
        ASSERT_EQ(QApplication::focusWidget(), table);
        const int before = bar->value();
        c.hide(*this);
        settle();
        ASSERT_FALSE(root().messageBar()->isVisible());
        ASSERT_FALSE(root().operationBar()->isVisible());
        // With the bar's room back the list is still only partly in view where the page
        // was, its foot below the view's: showing it would move the page.
        const int foot = before + pageArea()->viewport()->height();
        ASSERT_LT(top, foot);
        ASSERT_GT(top + table->height() + 4, foot);
        EXPECT_EQ(QApplication::focusWidget(), table);
        EXPECT_EQ(bar->value(), before);
    }
}

// The keyboard on Copy, whole in view at the foot of the page's view, on the short screen.
class CopyAtTheFootTest : public ShortScreenTest {
public:
    void SetUp() override {
        ShortScreenTest::SetUp();
        loadManyTracks();
        copy = root().currentPageView()->findChild<QWidget*>(QStringLiteral("copyShortcutButton"));
        ASSERT_NE(copy, nullptr);
        copy->setFocus(Qt::TabFocusReason);
        settle();
        QScrollBar* bar = pageArea()->verticalScrollBar();
        const int foot = copy->mapTo(pageArea()->widget(), QPoint(0, copy->height())).y() + 4;
        bar->setValue(foot - pageArea()->viewport()->height());
        settle();
        ASSERT_TRUE(inView(copy));
        ASSERT_LT(bar->value(), bar->maximum()) << "Copy is not at the foot of the view";
    }

    void TearDown() override {
        if (engine->holding()) engine->release();
        waitIdle();
        ShortScreenTest::TearDown();
    }

    // The poller publishes this progress for the request in flight.
    void publishProgress(const std::string& phase, const std::string& file) {
        FileProgress progress;
        progress.phase = phase;
        progress.completedFiles = 120;
        progress.totalFiles = phase == "scanning" ? 0 : 300;
        progress.currentFile = file;
        engine->setSnapshot(OperationContext::Snapshot{*model->activeRequestID(), progress});
        ASSERT_TRUE(spinUntil([&] { return model->progress() && model->progress()->currentFile == file; }));
        settle();
    }

    // No operation, no bar, and the page scrolled to `start` again, for the next case.
    void putBack(int start) {
        if (engine->holding()) engine->release();
        waitIdle();
        model->setMessage(QString());
        model->setFailure(QString());
        settle();
        pageArea()->verticalScrollBar()->setValue(start);
        settle();
        ASSERT_TRUE(inView(copy));
    }

    // Whether the window's keyboard is still on Copy, and Copy with its mark in view.
    bool copyShown() { return window->focusWidget() == copy && inView(copy); }

    QWidget* copy = nullptr;
};

// Regression: a bar that showed while the folder dialog was still the active window
// covered the control that kept the window's keyboard; when the keyboard came back,
// Space or Return acted on a button out of sight.
TEST_F(CopyAtTheFootTest, ABarThatShowsWhileAnotherWindowIsActiveBringsBackTheWindowsControl) {
    const struct {
        const char* bar;
        std::function<void(CopyAtTheFootTest&)> show;
    } cases[] = {
        {"message", [](CopyAtTheFootTest& t) { t.model->setMessage(QStringLiteral("Copied 12 files.")); }},
        {"operation", [](CopyAtTheFootTest& t) { t.startHeldOperation(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bar);
        const int start = pageArea()->verticalScrollBar()->value();
        QWidget dialog;
        dialog.resize(300, 200);
        ASSERT_TRUE(activate(&dialog));
        ASSERT_NE(QApplication::focusWidget(), copy);
        c.show(*this);
        settle();
        EXPECT_TRUE(copyShown());
        dialog.hide();
        ASSERT_TRUE(activate(window.get()));
        settle();
        EXPECT_EQ(QApplication::focusWidget(), copy);
        EXPECT_TRUE(inView(copy));
        putBack(start);
    }
}

// Regression: a folder read begun as the folder dialog closed showed the operation bar
// over Copy, and the bar that told of its cancelling then took its place, Copy still
// under it.
TEST_F(CopyAtTheFootTest, TheOperationBarAndThenTheMessageBarInItsPlaceLeaveTheControlInView) {
    QWidget dialog;
    dialog.resize(300, 200);
    ASSERT_TRUE(activate(&dialog));
    startHeldOperation();
    settle();
    EXPECT_TRUE(copyShown());
    dialog.hide();
    ASSERT_TRUE(activate(window.get()));
    settle();
    publishProgress("scanning", "Album/track 120.mp3");
    EXPECT_TRUE(copyShown());
    engine->release(ScriptedEngine::Outcome(std::in_place_index<1>, CoreFailure("operation:cancelled")));
    waitIdle();
    ASSERT_TRUE(root().messageBar()->isVisible());
    ASSERT_FALSE(root().operationBar()->isVisible());
    EXPECT_TRUE(copyShown());
}

// Regression: a bar measured once, as it showed, covered the control when it grew after:
// a failure joined its message, or the operation's progress came.
TEST_F(CopyAtTheFootTest, ABarThatGrowsAfterItShowsKeepsTheControlInView) {
    const struct {
        const char* growth;
        std::function<void(CopyAtTheFootTest&)> show;
        std::function<void(CopyAtTheFootTest&)> grow;
    } cases[] = {
        {"a failure joins the message",
         [](CopyAtTheFootTest& t) { t.model->setMessage(QStringLiteral("Copied 12 files.")); },
         [](CopyAtTheFootTest& t) {
             t.model->setFailure(QStringLiteral("3 files could not be read.\nThe drive was removed.\nTry again."));
         }},
        {"the copy's progress comes", [](CopyAtTheFootTest& t) { t.startHeldOperation(); },
         [](CopyAtTheFootTest& t) { t.publishProgress("copying", "track 120.mp3"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.growth);
        const int start = pageArea()->verticalScrollBar()->value();
        c.show(*this);
        settle();
        ASSERT_TRUE(copyShown());
        const int barTop = root().messageBar()->isVisible() ? root().messageBar()->y() : root().operationBar()->y();
        c.grow(*this);
        settle();
        const int grownTop = root().messageBar()->isVisible() ? root().messageBar()->y() : root().operationBar()->y();
        ASSERT_LT(grownTop, barTop) << "the bar did not grow";
        EXPECT_TRUE(copyShown());
        putBack(start);
    }
}

// Regression: a read begun by a click on the refresh button, which leaves the keyboard
// where it is, scrolled the page short of Copy once the read's progress came.
TEST_F(CopyAtTheFootTest, TheOperationBarOfAReadStartedByAClickLeavesTheControlInView) {
    auto* refresh = root().currentPageView()->findChild<QToolButton*>(QStringLiteral("rescanButton"));
    ASSERT_NE(refresh, nullptr);
    engine->hold("scan");
    QTest::mouseClick(refresh, Qt::LeftButton);
    waitHeld();
    settle();
    ASSERT_TRUE(root().operationBar()->isVisible());
    EXPECT_TRUE(copyShown());
    publishProgress("scanning", "Album/track 120.mp3");
    EXPECT_TRUE(copyShown());
}

// Regression: Tab to the message bar's ×, Return: the keyboard went to the page's first
// control and the page scrolled up to it, away from where the user was.
TEST_F(CopyAtTheFootTest, ClosingTheMessageBarFromTheKeyboardGivesTheKeysBackAndLeavesThePage) {
    const struct {
        const char* name;
        const char* from;  // the control the keyboard came from
        // The page at its top, where a control before that one is wholly in view too,
        // and the keyboard into the bar by a click on its text; else Copy at the foot
        // and Tab from it.
        bool atTheTop;
        bool gone;  // the control the keyboard came from is disabled meanwhile
    } cases[] = {{"back to the control it came from", "copyShortcutButton", false, false},
                 {"that control gone", "copyShortcutButton", false, true},
                 // Pins the keys going to the page's first control in view, not back.
                 {"back to it past an earlier control in view", "searchField", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->setMessage(QStringLiteral("Copied 12 files."));
        auto* from = root().currentPageView()->findChild<QWidget*>(QString::fromLatin1(c.from));
        ASSERT_NE(from, nullptr);
        if (c.atTheTop) pageArea()->verticalScrollBar()->setValue(0);
        from->setFocus(Qt::TabFocusReason);
        settle();
        ASSERT_TRUE(inView(from));
        if (c.atTheTop) {
            QWidget* earlier = root().tabNeighbour(from, false);
            ASSERT_NE(earlier, nullptr);
            ASSERT_TRUE(root().currentPageView()->isAncestorOf(earlier)) << earlier->metaObject()->className();
            ASSERT_TRUE(inView(earlier)) << earlier->metaObject()->className();
            QTest::mouseClick(root().messageBar()->textLabel(), Qt::LeftButton);
            ASSERT_EQ(QApplication::focusWidget(), root().messageBar()->textLabel());
        }
        QToolButton* close = root().messageBar()->closeButton();
        for (int presses = 0; presses < 10 && QApplication::focusWidget() != close; ++presses) pressKey(Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), close);
        settle();
        if (c.gone) from->setEnabled(false);
        QScrollBar* bar = pageArea()->verticalScrollBar();
        const int before = bar->value();
        pressKey(Qt::Key_Return);
        settle();
        ASSERT_FALSE(root().messageBar()->isVisible());
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_EQ(bar->value(), std::min(before, bar->maximum()));
        if (c.gone) {
            EXPECT_TRUE(root().currentPageView()->isAncestorOf(focus)) << focus->metaObject()->className();
            // A control the page shows, whole or in part (here the track list, its foot in view).
            const QRect shown(-pageArea()->widget()->pos(), pageArea()->viewport()->size());
            EXPECT_TRUE(shown.intersects(QRect(focus->mapTo(pageArea()->widget(), QPoint(0, 0)), focus->size())))
                << focus->metaObject()->className();
        } else {
            EXPECT_EQ(focus, from) << focus->metaObject()->className() << " " << focus->objectName().toStdString();
        }
        from->setEnabled(true);
    }
}

// Regression: with the keyboard on the message bar's text, a read started from the
// folder dialog cleared the bar while the dialog was active; when the window came back,
// the keyboard went to the page's first control and the page scrolled up to it.
TEST_F(CopyAtTheFootTest, AMessageBarThatGoesWhileAnotherWindowIsActiveGivesTheKeysBackWhereTheyWere) {
    model->setMessage(QStringLiteral("Copied 12 files."));
    settle();
    pressKey(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), root().messageBar()->textLabel());
    QScrollBar* bar = pageArea()->verticalScrollBar();
    const int before = bar->value();
    QWidget dialog;
    dialog.resize(300, 200);
    ASSERT_TRUE(activate(&dialog));
    model->setMessage(QString());
    settle();
    ASSERT_FALSE(root().messageBar()->isVisible());
    dialog.hide();
    ASSERT_TRUE(activate(window.get()));
    settle();
    EXPECT_EQ(QApplication::focusWidget(), copy);
    EXPECT_EQ(bar->value(), std::min(before, bar->maximum()));
}

// Regression: Tab onto the track list, in view but scrolled inside to other rows than
// its current one, jumped the page to its top to show where that row would be.
// Regression (the current row): Tab onto a list scrolled away from its current row left
// the row, and so the list's focus mark, out of the list's view.
TEST_F(ScrolledPageTest, TabOntoAListInViewLeavesThePageWhereItIsAndShowsTheCurrentRow) {
    loadManyTracks();
    auto* table = root().currentPageView()->findChild<QAbstractItemView*>(QStringLiteral("trackTable"));
    ASSERT_NE(table, nullptr);
    table->setCurrentIndex(table->model()->index(0, 0));
    table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum());
    scrollPage(true);
    ASSERT_TRUE(inView(table));
    QScrollBar* bar = pageArea()->verticalScrollBar();
    const int before = bar->value();
    for (const bool next : {true, false}) {
        QWidget* from = root().tabNeighbour(table, !next);
        ASSERT_NE(from, nullptr);
        from->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        settle();
        bar->setValue(before);
        if (next) pressKey(Qt::Key_Tab);
        else pressKey(Qt::Key_Backtab, {}, Qt::ShiftModifier);
        settle();
        ASSERT_EQ(QApplication::focusWidget(), table);
        EXPECT_EQ(bar->value(), before) << (next ? "Tab" : "Shift+Tab");
        const QRect row = table->visualRect(table->currentIndex());
        EXPECT_TRUE(table->viewport()->rect().contains(row)) << (next ? "Tab" : "Shift+Tab");
        table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum());
    }
}

// Regression: a sidebar row clicked opened its page but the keyboard stayed on the row
// that had it, so Return then opened that other page.
TEST_F(KeyboardFocusTest, AClickedSidebarRowTakesTheKeyboard) {
    ui::Sidebar* sidebar = root().sidebar();
    for (const AppPage clicked : {AppPage::help, AppPage::diagnose}) {
        SCOPED_TRACE(appPageRawValue(clicked).toStdString());
        sidebar->row(AppPage::history)->setFocus(Qt::TabFocusReason);
        QTest::mouseClick(sidebar->row(clicked), Qt::LeftButton);
        settle();
        ASSERT_EQ(model->page(), clicked);
        EXPECT_EQ(QApplication::focusWidget(), sidebar->row(clicked));
        pressKey(Qt::Key_Return);
        settle();
        EXPECT_EQ(model->page(), clicked);
    }
}

// Regression: the folder dialog opened in the working folder every time.
TEST(FolderPickerStart, TheDialogStartsInTheRequestedOrTheLastChosenFolder) {
    const QString key = QLatin1String(ui::DialogFolderPicker::lastFolderSettingKey);
    QSettings().remove(key);
    FolderPickerRequest request;
    EXPECT_EQ(ui::DialogFolderPicker::startingFolder(request), QDir::homePath());
    const QString last = QDir::tempPath();
    QSettings().setValue(key, last);
    EXPECT_EQ(ui::DialogFolderPicker::startingFolder(request), last);
    request.startingAt = QStringLiteral("/media");
    EXPECT_EQ(ui::DialogFolderPicker::startingFolder(request), QStringLiteral("/media"));
    // A last folder that is gone opens the home folder.
    request.startingAt.reset();
    QSettings().setValue(key, last + QStringLiteral("/no-such-folder-here"));
    EXPECT_EQ(ui::DialogFolderPicker::startingFolder(request), QDir::homePath());
    QSettings().remove(key);
}

}  // namespace
