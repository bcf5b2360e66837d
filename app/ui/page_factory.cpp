/*
 * Maps each page to the view that displays it and builds that view's widget. The two switches work
 * in sequence: pageViewFor() folds the pages that share a view into one value, and
 * createPageView() turns that value into a new widget owned by the given parent.
 */
#include "app/ui/page_factory.hpp"

#include "app/model/app_model.hpp"
#include "app/ui/copy_page.hpp"
#include "app/ui/diagnose_page.hpp"
#include "app/ui/history_page.hpp"
#include "app/ui/info_views.hpp"
#include "app/ui/library_page.hpp"
#include "app/ui/review_pages.hpp"
#include "app/ui/ui_style.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace usbmelodrift::ui {

PageView pageViewFor(AppPage page) {
    // Without a default case, a compiler that checks enum switches can report a page added to the
    // enum but not handled here.
    switch (page) {
    case AppPage::library: return PageView::library;
    case AppPage::copy: return PageView::copy;
    case AppPage::diagnose: return PageView::diagnose;
    case AppPage::history: return PageView::history;
    case AppPage::help: return PageView::help;
    case AppPage::about:
    case AppPage::terms:
    case AppPage::privacy:
    case AppPage::notices: return PageView::about;
    case AppPage::reviewMaintenance:
    case AppPage::reviewRestore:
    case AppPage::reviewCopy:
    case AppPage::reviewDiagnostic: return PageView::review;
    }
    // Reached only by a value outside the listed pages; the library then stands in.
    return PageView::library;
}

QWidget* createPageView(PageView view, AppModel& model, QWidget* parent) {
    switch (view) {
    case PageView::library: return new LibraryPage(model, parent);
    case PageView::copy: return new CopyPage(model, parent);
    case PageView::diagnose: return new DiagnosePage(model, parent);
    case PageView::history: return new HistoryPage(model, parent);
    case PageView::help: return new HelpPage(model, parent);
    case PageView::about: return new AboutPage(model, InfoSources::production(), parent);
    case PageView::review: return new ReviewPage(model, parent);
    }
    // A view without a case of its own ends up here and still gets a usable widget.
    return createPlaceholderPage(model, parent);
}

QWidget* createPlaceholderPage(AppModel& model, QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    auto* title = new QLabel(page);
    title->setObjectName(QStringLiteral("placeholderTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    applyTextStyle(title, TextStyle::Title2);
    applyForeground(title, ColorRole::Secondary);
    layout->addWidget(title);
    const auto refresh = [title, &model] { title->setText(model.text(appPageTitleKey(model.page()))); };
    refresh();
    // The label is the context object of both connections, so they end with it and the captured
    // pointer is not used after its deletion.
    QObject::connect(&model, &AppModel::pageChanged, title, refresh);
    QObject::connect(&model, &AppModel::languageChanged, title, refresh);
    return page;
}

}  // namespace usbmelodrift::ui
