// The root view: which sidebar row is highlighted and where the back button leads
// for every page, the page switch, the collapsed sidebar, and a language switch
// that redraws every visible text of the shell.

#include <QComboBox>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

#include "app/ui/page_factory.hpp"
#include "app/ui/widgets.hpp"
#include "ui/shell_fixture.hpp"

using namespace usbmelodrift;
using namespace usbmelodrift::testsupport;

namespace {

// Drives the shell through a window shown over a model with fake services: a test changes the
// model or clicks a widget, lets queued events run where the result needs them, and reads the
// other side back. PageCase rows feed the table test, which compares the lookups in ui with what
// the widgets show. The remaining tests share the fixture and go through row clicks, page views,
// the collapsed sidebar, the bars and the language switch. showWindow() has to run before root(),
// which dereferences the window it makes.
struct PageCase {
    AppPage page;
    // Differs from page where another page's row stands in for it: terms lights about, reviewCopy
    // lights library.
    AppPage highlighted;
    // An empty value means the back button must be hidden. The target need not be the highlighted
    // row: reviewCopy lights library but leads back to copy.
    std::optional<AppPage> back;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one ShellTest already has.
class PageTableTest : public ShellTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(PageTableTest, HighlightsItsRowAndLeadsBackToItsFixedParent) {
    const PageCase& c = GetParam();
    showWindow();
    model->setPage(c.page);
    settle();
    EXPECT_EQ(ui::sidebarSelection(c.page), c.highlighted);
    // Goes over the whole sidebar, so a second row left lit fails as well as a missing highlight.
    for (AppPage row : ui::sidebarPages()) {
        EXPECT_EQ(root().sidebar()->row(row)->isHighlighted(), row == c.highlighted) << appPageRawValue(row).toStdString();
    }
    EXPECT_EQ(root().topBar()->titleLabel()->text(), text(appPageTitleKey(c.page)));
    EXPECT_EQ(ui::backTarget(c.page), c.back);
    // isVisible() is true only when the ancestors are shown too, so this needs the window on
    // screen.
    EXPECT_EQ(root().topBar()->backButton()->isVisible(), c.back.has_value());
    if (c.back) {
        // Guarded by c.back, because an empty optional must not be dereferenced below. The model
        // is read right after the click, so the page has to change within it.
        root().topBar()->backButton()->click();
        EXPECT_EQ(model->page(), *c.back);
    }
}

// Written by hand, so a new AppPage is tested only once it has a row here. The raw value becomes
// the test's name, and googletest wants such names unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    AllPages, PageTableTest,
    ::testing::Values(PageCase{AppPage::library, AppPage::library, std::nullopt},
                      PageCase{AppPage::copy, AppPage::library, AppPage::library},
                      PageCase{AppPage::diagnose, AppPage::diagnose, std::nullopt},
                      PageCase{AppPage::history, AppPage::history, std::nullopt},
                      PageCase{AppPage::help, AppPage::help, std::nullopt},
                      PageCase{AppPage::about, AppPage::about, std::nullopt},
                      PageCase{AppPage::terms, AppPage::about, AppPage::about},
                      PageCase{AppPage::privacy, AppPage::about, AppPage::about},
                      PageCase{AppPage::notices, AppPage::about, AppPage::about},
                      PageCase{AppPage::reviewMaintenance, AppPage::library, AppPage::library},
                      PageCase{AppPage::reviewRestore, AppPage::library, AppPage::library},
                      PageCase{AppPage::reviewCopy, AppPage::library, AppPage::copy},
                      PageCase{AppPage::reviewDiagnostic, AppPage::diagnose, AppPage::diagnose}),
    [](const auto& info) { return appPageRawValue(info.param.page).toStdString(); });

using RootViewTest = ShellTest;

TEST_F(RootViewTest, ARowOpensItsPageAndTheRowOfTheShownPageWritesNothing) {
    showWindow();
    // Starts on a page that lights the library row without being library, so the first click lands
    // on a lit row and still has to change the page.
    model->setPage(AppPage::reviewCopy);
    int writes = 0;
    // Connected after setPage(), so that change is not counted.
    QObject::connect(model.get(), &AppModel::pageChanged, [&] { ++writes; });

    root().sidebar()->row(AppPage::library)->click();
    EXPECT_EQ(model->page(), AppPage::library) << "the highlighted row still opens its own page";
    EXPECT_EQ(writes, 1);
    // The model is already on library now, so pageChanged must stay silent and the count stays at
    // 1.
    root().sidebar()->row(AppPage::library)->click();
    EXPECT_EQ(writes, 1);
    root().sidebar()->row(AppPage::history)->click();
    EXPECT_EQ(model->page(), AppPage::history);
}

TEST_F(RootViewTest, PagesThatShareAViewKeepOneWidget) {
    showWindow();
    // Returns the view's address right after setPage(), with no events run in between, so the
    // switch has to happen inside the call. Equal pointers mean a shared widget.
    const auto viewOf = [&](AppPage page) {
        model->setPage(page);
        return root().currentPageView();
    };
    QWidget* about = viewOf(AppPage::about);
    EXPECT_EQ(viewOf(AppPage::terms), about);
    EXPECT_EQ(viewOf(AppPage::notices), about);
    QWidget* review = viewOf(AppPage::reviewCopy);
    EXPECT_EQ(viewOf(AppPage::reviewDiagnostic), review);
    EXPECT_NE(review, about);
    QWidget* library = viewOf(AppPage::library);
    // copy lights the library row but has a view of its own.
    EXPECT_NE(viewOf(AppPage::copy), library);
    EXPECT_EQ(viewOf(AppPage::library), library) << "a view is made once and kept";
    // Ties the mapping to the raw names in both directions: a page named review... must use the
    // review view, and no other page may.
    for (AppPage page : allAppPages()) EXPECT_EQ(ui::pageViewFor(page) == ui::PageView::review,
                                                  appPageRawValue(page).startsWith(QStringLiteral("review")));
}

TEST_F(RootViewTest, CollapsingTheSidebarKeepsIconsTooltipsAndTheLanguageMenu) {
    showWindow();
    ui::Sidebar& sidebar = *root().sidebar();
    EXPECT_EQ(sidebar.width(), 210);
    EXPECT_TRUE(sidebar.titleLabel()->isVisible());
    EXPECT_EQ(sidebar.titleLabel()->text(), QStringLiteral("USB Melodrift"));
    EXPECT_TRUE(sidebar.languagePicker()->isVisible());
    EXPECT_FALSE(sidebar.languageMenuButton()->isVisible());
    // The tooltip names what a click will do, not the present state.
    EXPECT_EQ(root().topBar()->sidebarToggle()->toolTip(), text(QStringLiteral("native.collapseSidebar")));

    root().topBar()->sidebarToggle()->click();
    // Qt posts layout requests as events, so they run before the row geometry is read.
    settle();
    EXPECT_EQ(sidebar.width(), 58);
    EXPECT_FALSE(sidebar.titleLabel()->isVisible());
    EXPECT_FALSE(sidebar.languagePicker()->isVisible());
    EXPECT_TRUE(sidebar.languageMenuButton()->isVisible());
    EXPECT_EQ(sidebar.languageMenuButton()->toolTip(), text(QStringLiteral("language.title")));
    for (AppPage page : ui::sidebarPages()) {
        ui::SidebarRow* row = sidebar.row(page);
        EXPECT_FALSE(row->titleLabel()->isVisible());
        EXPECT_TRUE(row->isVisible());
        EXPECT_GE(row->height(), 22) << row->geometry().height();
        // A row still laid out for the open sidebar would reach past the 58 pixels and fail here.
        EXPECT_TRUE(sidebar.rect().contains(row->geometry())) << row->geometry().x() << "," << row->geometry().width();
        EXPECT_EQ(row->toolTip(), text(appPageTitleKey(page)));
        EXPECT_EQ(row->accessibleName(), text(appPageTitleKey(page)));
    }
    EXPECT_EQ(root().topBar()->sidebarToggle()->toolTip(), text(QStringLiteral("native.expandSidebar")));

    // The globe menu offers the eight languages and switches at once.
    const QList<QAction*> entries = sidebar.languageMenuButton()->menu()->actions();
    // Stops the test on a wrong count, since at(5) below needs at least six entries.
    ASSERT_EQ(entries.size(), AppLanguage::languages().size());
    // Depends on the menu's order: index 5 has to be Thai, so reordering the languages means
    // changing this number.
    entries.at(5)->trigger();
    EXPECT_EQ(model->language().code(), QStringLiteral("th"));

    root().topBar()->sidebarToggle()->click();
    EXPECT_EQ(sidebar.width(), 210);
    EXPECT_TRUE(sidebar.languagePicker()->isVisible());
}

TEST_F(RootViewTest, TheBarsFollowBusyAndTheTexts) {
    showWindow();
    EXPECT_FALSE(root().operationBar()->isVisible());
    EXPECT_FALSE(root().messageBar()->isVisible());
    // Returns once the request is held, so the model stays busy until release() and the bar can be
    // checked without a race.
    startHeldOperation();
    EXPECT_TRUE(root().operationBar()->isVisible());
    engine->release();
    waitIdle();
    EXPECT_FALSE(root().operationBar()->isVisible());
    model->setMessage(QStringLiteral("done"));
    EXPECT_TRUE(root().messageBar()->isVisible());
}

// Every text of the shell that a person can see or hear (titles, tooltips,
// accessible names, menus, the bars), each with the message key it shows.
struct ShownText {
    QString shown;
    QString key;
};

// Reads the widgets afresh on each call, because a list taken before a language switch holds the
// old strings. Several keys fit one state only: page copy shown, sidebar open, and a running
// operation already cancelled. The caller sets that up first.
std::vector<ShownText> shellTexts(ui::MainWindow& window) {
    ui::RootView& root = *window.rootView();
    std::vector<ShownText> texts;
    for (AppPage page : ui::sidebarPages()) {
        texts.push_back({root.sidebar()->row(page)->titleLabel()->text(), appPageTitleKey(page)});
        texts.push_back({root.sidebar()->row(page)->toolTip(), appPageTitleKey(page)});
    }
    texts.push_back({root.sidebar()->languagePicker()->accessibleName(), QStringLiteral("language.title")});
    texts.push_back({root.sidebar()->languageMenuButton()->toolTip(), QStringLiteral("language.title")});
    texts.push_back({root.topBar()->sidebarToggle()->toolTip(), QStringLiteral("native.collapseSidebar")});
    texts.push_back({root.topBar()->backButton()->text(), QStringLiteral("native.back")});
    texts.push_back({root.topBar()->titleLabel()->text(), appPageTitleKey(AppPage::copy)});
    // Compared without stripping, so this title must equal the catalogue text exactly. Entries
    // passed through withoutMnemonic() may carry an added "&" or "(&O)".
    texts.push_back({window.fileMenu()->title(), QStringLiteral("menu.file")});
    texts.push_back({withoutMnemonic(window.chooseFolderAction()->text()), QStringLiteral("选择音乐文件夹")});
    texts.push_back({window.quitAction()->text(), QStringLiteral("menu.quit")});
    texts.push_back({window.helpMenu()->title(), QStringLiteral("menu.help")});
    texts.push_back({withoutMnemonic(window.helpAction()->text()), QStringLiteral("使用帮助")});
    texts.push_back({withoutMnemonic(window.updateAction()->text()), QStringLiteral("brisko.checkUpdates")});
    texts.push_back({withoutMnemonic(window.aboutAction()->text()), QStringLiteral("about.title")});
    texts.push_back({root.operationBar()->cancelButton()->text(), QStringLiteral("native.cancel")});
    texts.push_back({root.operationBar()->statusLabel()->text(), QStringLiteral("native.cancelling")});
    texts.push_back({root.messageBar()->closeButton()->accessibleName(), QStringLiteral("关闭提示")});
    return texts;
}

TEST_F(RootViewTest, ChoosingALanguageRedrawsEveryVisibleTextAndTheSameLanguageWritesNothing) {
    showWindow();
    model->setPage(AppPage::copy);
    // Stays in flight through both switches, so the operation bar keeps its texts on screen for
    // the comparison.
    startHeldOperation();
    root().operationBar()->cancelButton()->click(); // the cancelling label is a catalogue text
    model->setFailure(QStringLiteral("kept as it was made"));
    settle();
    for (const ShownText& item : shellTexts(*window)) EXPECT_EQ(item.shown, text(item.key));

    int changes = 0;
    QObject::connect(&model->language(), &AppLanguage::codeChanged, [&] { ++changes; });
    QComboBox* picker = root().sidebar()->languagePicker();
    EXPECT_EQ(picker->currentText(), QStringLiteral("English"));
    picker->activated(picker->findData(QStringLiteral("en")));
    EXPECT_EQ(changes, 0) << "choosing the language already chosen changes nothing";

    for (const QString& code : {QStringLiteral("zh-CN"), QStringLiteral("th")}) {
        SCOPED_TRACE(code.toStdString());
        const int index = picker->findData(code);
        // setCurrentIndex() does not emit activated, which QComboBox keeps for a user's choice, so
        // the next line emits it by hand.
        picker->setCurrentIndex(index);
        picker->activated(index);
        settle();
        EXPECT_EQ(model->language().code(), code);
        EXPECT_EQ(settings.value(QStringLiteral("native-language")).toString(), code);
        // Every text is now the new language's text of its key.
        for (const ShownText& item : shellTexts(*window)) {
            EXPECT_EQ(item.shown, text(item.key)) << item.key.toStdString();
        }
    }
    // One change for each of the two codes; picking en earlier added none.
    EXPECT_EQ(changes, 2);
    // In the loop both sides come from the catalogue and would agree even if it answered in
    // English for each code. This line rules that out.
    EXPECT_NE(root().sidebar()->row(AppPage::library)->titleLabel()->text(), QStringLiteral("Arrange music"));
    // Texts the model stored as strings keep the language they were made in.
    EXPECT_EQ(model->failure(), QStringLiteral("kept as it was made"));

    engine->release();
    waitIdle();
}

} // namespace
