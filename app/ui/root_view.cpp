#include "app/ui/root_view.hpp"

#include "app/model/app_model.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/message_bar.hpp"
#include "app/ui/operation_bar.hpp"
#include "app/ui/sidebar.hpp"
#include "app/ui/ui_style.hpp"
#include "app/ui/widgets.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace usbmelodrift::ui {

std::optional<AppPage> backTarget(AppPage page) {
    switch (page) {
    case AppPage::copy:
    case AppPage::reviewMaintenance:
    case AppPage::reviewRestore: return AppPage::library;
    case AppPage::reviewCopy: return AppPage::copy;
    case AppPage::reviewDiagnostic: return AppPage::diagnose;
    case AppPage::terms:
    case AppPage::privacy:
    case AppPage::notices: return AppPage::about;
    case AppPage::library:
    case AppPage::diagnose:
    case AppPage::history:
    case AppPage::help:
    case AppPage::about: return std::nullopt;
    }
    return std::nullopt;
}

TopBar::TopBar(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), toggle_(new QToolButton(this)), back_(new QToolButton(this)),
      title_(new LineLimitedLabel(this, 2)) {
    setObjectName(QStringLiteral("topBar"));
    applyBackground(this, ColorRole::WindowBackground);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 13, 20, 13);
    layout->setSpacing(12);

    toggle_->setAutoRaise(true);
    toggle_->setIcon(symbolIcon(QStringLiteral("sidebar.left")));
    toggle_->setIconSize(QSize(18, 18));
    connect(toggle_, &QToolButton::clicked, this, &TopBar::sidebarToggled);
    layout->addWidget(toggle_);

    back_->setAutoRaise(true);
    back_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    back_->setIcon(symbolIcon(QStringLiteral("chevron.left")));
    back_->setIconSize(QSize(14, 14));
    connect(back_, &QToolButton::clicked, this, [this] {
        if (const auto target = backTarget(model_.page())) model_.setPage(*target);
    });
    layout->addWidget(back_);

    applyTextStyle(title_, TextStyle::Headline);
    layout->addWidget(title_, 1);

    connect(&model_, &AppModel::pageChanged, this, &TopBar::refresh);
    connect(&model_, &AppModel::languageChanged, this, &TopBar::refresh);
    refresh();
}

void TopBar::setSidebarExpanded(bool expanded) {
    sidebarExpanded_ = expanded;
    refresh();
}

void TopBar::refresh() {
    const QString toggleText =
        model_.text(sidebarExpanded_ ? QStringLiteral("native.collapseSidebar") : QStringLiteral("native.expandSidebar"));
    toggle_->setToolTip(toggleText);
    toggle_->setAccessibleName(toggleText);
    back_->setText(model_.text(QStringLiteral("native.back")));
    back_->setVisible(backTarget(model_.page()).has_value());
    title_->setText(model_.text(appPageTitleKey(model_.page())));
}

RootView::RootView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), sidebar_(new Sidebar(model, this)), topBar_(new TopBar(model, this)),
      pages_(new QStackedWidget(this)), operationBar_(new OperationBar(model, this)),
      messageBar_(new MessageBar(model, this)) {
    setObjectName(QStringLiteral("rootView"));
    applyBackground(this, ColorRole::WindowBackground);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(sidebar_);
    layout->addWidget(makeDivider(Qt::Vertical, this));

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(topBar_);
    column->addWidget(makeDivider(Qt::Horizontal, this));
    column->addWidget(pages_, 1);
    column->addWidget(operationBar_);
    column->addWidget(messageBar_);
    layout->addLayout(column, 1);

    connect(topBar_, &TopBar::sidebarToggled, this, [this] { setSidebarExpanded(!isSidebarExpanded()); });
    connect(&model_, &AppModel::pageChanged, this, &RootView::showCurrentPage);
    connect(&model_, &AppModel::busyChanged, this, &RootView::updateBars);
    connect(&model_, &AppModel::messageChanged, this, &RootView::updateBars);
    connect(&model_, &AppModel::failureChanged, this, &RootView::updateBars);
    connect(qApp, &QApplication::focusChanged, this, &RootView::focusChanged);
    showCurrentPage();
    updateBars();
}

namespace {

bool takesKeyboard(const QWidget* widget) {
    return widget && widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus);
}

}  // namespace

// Qt hands the keyboard on to the next control in the chain when the one that has it
// is hidden, disabled or removed, which may be far away (the language picker, where
// one arrow key would change the language). Once the change that caused it has
// finished, such a move is told from the user's own by the control it came from:
// still shown and usable after a move the user made, gone or disabled otherwise.
void RootView::focusChanged(QWidget* old, QWidget* now) {
    const bool fromHere = old && old == focusSeen_;
    if (now && isAncestorOf(now)) focusSeen_ = now;
    // A field inside a control giving the keyboard back to that control (a list
    // closing the editor of one of its cells) is the user's own move, made before the
    // field is hidden: Qt's hand-on goes down the chain, never back to a holder.
    const bool handedBack = now && now->isAncestorOf(old);
    if (!fromHere || placing_ || handedBack) return;
    // Qt may hand the keyboard on several times before the change is over (each next
    // control is disabled in turn); the first control of such a chain is the one the
    // user had. A control still usable was left by the user's own move.
    const bool usable = movedFrom_ && movedFrom_->isVisible() && movedFrom_->isEnabled();
    if (!settling_ || usable) movedFrom_ = old;
    if (settling_) return;
    settling_ = true;
    QTimer::singleShot(0, this, [this] { settleFocus(false); });
}

void RootView::settleFocus(bool retried) {
    settling_ = false;
    if (!window()->isActiveWindow() && QApplication::activeWindow()) return;
    if (!retried) {
        QWidget* from = movedFrom_;
        if (from && isAncestorOf(from) && from->isVisible() && from->isEnabled()) return;
        // A control still waiting to come back (disabled while an operation runs)
        // stays the one to return to, also when the keyboard moved on from Cancel.
        if (from && isAncestorOf(from) && (!lostFocus_ || !lostFocus_->isVisible())) lostFocus_ = from;
    }
    // A control of a page no longer shown is not waited for.
    if (lostFocus_ && !lostFocus_->isVisible()) lostFocus_.clear();
    // A page just built lays itself out first: whether its text scrolls decides
    // whether the page itself is a stop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QWidget* target = sensibleFocus();
    // A page just built may not know yet whether its text scrolls, which makes the
    // page itself a stop: it is asked again once its layout is done.
    if (target && !pages_->isAncestorOf(target) && !retried) {
        settling_ = true;
        QTimer::singleShot(0, this, [this] { settleFocus(true); });
        return;
    }
    if (!target || target == QApplication::focusWidget()) return;
    placing_ = true;
    target->setFocus(Qt::OtherFocusReason);
    placing_ = false;
    if (target == lostFocus_) lostFocus_.clear();
}

QWidget* RootView::sensibleFocus() const {
    if (takesKeyboard(lostFocus_) && isAncestorOf(lostFocus_)) return lostFocus_;
    if (model_.busy() && takesKeyboard(operationBar_->cancelButton())) return operationBar_->cancelButton();
    QWidget* page = pages_->currentWidget();
    if (!page) return nullptr;
    for (QWidget* widget = page->nextInFocusChain(); widget && widget != page; widget = widget->nextInFocusChain()) {
        if (page->isAncestorOf(widget) && takesKeyboard(widget)) return widget;
    }
    // A page without a control of its own (all its text in view): its sidebar row.
    SidebarRow* row = sidebar_->row(sidebarSelection(model_.page()));
    return takesKeyboard(row) ? row : nullptr;
}

bool RootView::isSidebarExpanded() const { return sidebar_->isExpanded(); }

void RootView::setSidebarExpanded(bool expanded) {
    sidebar_->setExpanded(expanded);
    topBar_->setSidebarExpanded(expanded);
}

QWidget* RootView::currentPageView() const { return pages_->currentWidget(); }

void RootView::showCurrentPage() {
    const PageView view = pageViewFor(model_.page());
    const int key = static_cast<int>(view);
    QWidget* widget = views_.value(key);
    if (!widget) {
        widget = createPageView(view, model_, pages_);
        views_.insert(key, widget);
        pages_->addWidget(widget);
    }
    pages_->setCurrentWidget(widget);
}

void RootView::updateBars() {
    operationBar_->setVisible(model_.busy());
    messageBar_->setVisible(!model_.failure().isEmpty() || !model_.message().isEmpty());
}

}  // namespace usbmelodrift::ui
