#include "app/ui/root_view.hpp"

#include "app/model/app_model.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/message_bar.hpp"
#include "app/ui/operation_bar.hpp"
#include "app/ui/sidebar.hpp"
#include "app/ui/ui_style.hpp"
#include "app/ui/widgets.hpp"

#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <iterator>
#include <optional>
#include <utility>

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
    qApp->installEventFilter(this);
    showCurrentPage();
    updateBars();
}

namespace {

bool takesKeyboard(const QWidget* widget) {
    return widget && widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus);
}

// Shown, or added to a shown page and about to be shown (Qt shows a control added to
// a shown widget on the next turn of the event loop); not hidden on purpose.
bool shownOrShowing(const QWidget* widget, const QWidget* page) {
    for (const QWidget* w = widget; w && w != page; w = w->parentWidget()) {
        if (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide)) return false;
    }
    return page->isVisible();
}

// Room kept in view around a control for a focus mark drawn around it (the search
// field's box draws its ring 7 pixels out).
constexpr int focusMarkRoom = 8;

// Where a view `size` long that starts at `start` starts once it shows the span from
// `low` to `high`, moving as little as it can. A span longer than the view shows its
// beginning, unless it fills the view already.
int startShowing(int start, int size, int low, int high) {
    const bool longer = high - low > size;
    if (longer ? (low <= start && high >= start + size) : (low >= start && high <= start + size)) return start;
    if (longer || low < start) return low;
    return high - size;
}

// The control and the room for its mark around it, in `content`, within `content`.
QRect withMarkRoom(const QWidget* widget, const QWidget* content) {
    return QRect(widget->mapTo(content, QPoint(0, 0)), widget->size())
               .adjusted(-focusMarkRoom, -focusMarkRoom, focusMarkRoom, focusMarkRoom) &
           content->rect();
}

// The part of `widget` and its mark room that the scroll areas around it, up to `top`,
// show, in `top`'s coordinates: empty when none of it is in view. The view of `resized`,
// when given, is taken at `size` instead of its own.
QRect shownPart(const QWidget* widget, const QWidget* top, const QScrollArea* resized = nullptr,
                QSize size = QSize()) {
    QRect part = QRect(widget->mapTo(top, QPoint(0, 0)), widget->size())
                     .adjusted(-focusMarkRoom, -focusMarkRoom, focusMarkRoom, focusMarkRoom);
    for (const QWidget* holder = widget->parentWidget(); holder && holder != top; holder = holder->parentWidget()) {
        const auto* area = qobject_cast<const QScrollArea*>(holder);
        if (!area || !area->widget() || !area->widget()->isAncestorOf(widget)) continue;
        part &= QRect(area->viewport()->mapTo(top, QPoint(0, 0)), area == resized ? size : area->viewport()->size());
    }
    return part;
}

// Whether every scroll area around `widget` shows it whole, without its mark room.
bool wholeInView(const QWidget* widget, const QWidget* top) {
    const QRect whole(widget->mapTo(top, QPoint(0, 0)), widget->size());
    return shownPart(widget, top).contains(whole);
}

// A control that no longer holds the keyboard in any useful way.
bool vanished(const QWidget* widget) {
    return !widget || !widget->isVisible() || !widget->isEnabled() || widget->focusPolicy() == Qt::NoFocus;
}

}  // namespace

void RootView::keyboardLost(QWidget* lost) {
    // The message bar closed while it held the keyboard (its × pressed from the
    // keyboard, say): the keyboard goes back where it was, and the page stays.
    if (lost && messageBar_->isAncestorOf(lost)) {
        if (QWidget* target = afterMessageBar(); target && target != lost) {
            placeQuietly(target);
        } else {
            lost->clearFocus();
        }
        return;
    }
    // A control this view chose in place of another (Cancel while an operation ran)
    // is no control to return to.
    if (lost && lost != placed_ && isAncestorOf(lost)) lostFocus_ = lost;
    // While the change that takes the keyboard away is still under way (a page being
    // switched or rebuilt, an operation ending while its controls come back), the
    // keyboard waits on the control it had; once the change is done it goes where it
    // should, with no stop elsewhere in between.
    const bool pageChanging = lost && !lost->isVisible() && pages_->isAncestorOf(lost);
    const bool operationEnded = lost && lost == operationBar_->cancelButton() && !model_.busy();
    if (pageChanging || operationEnded) {
        scheduleSettle();
        return;
    }
    QWidget* target = sensibleFocus();
    // A page control not shown yet cannot take the keyboard now: the page's sidebar
    // row holds it until the settling below.
    if (target && !target->isVisible()) target = sidebar_->row(sidebarSelection(model_.page()));
    if (target && target != lost && takesKeyboard(target)) {
        place(target);
    } else if (lost) {
        lost->clearFocus();
    }
    // Once the change that took it away has finished, the control may be back.
    scheduleSettle();
}

QWidget* RootView::tabNeighbour(QWidget* from, bool next) const {
    const QWidget* parts[] = {sidebar_, topBar_, pages_->currentWidget(), operationBar_, messageBar_};
    QList<QWidget*> inPart[std::size(parts)];
    // Qt's chain holds every control in the order it was made; each keeps its place
    // within its part.
    QWidget* top = window();
    for (QWidget* widget = top->nextInFocusChain(); widget && widget != top; widget = widget->nextInFocusChain()) {
        for (std::size_t part = 0; part < std::size(parts); ++part) {
            if (parts[part] && parts[part]->isAncestorOf(widget)) {
                inPart[part] << widget;
                break;
            }
        }
    }
    QList<QWidget*> order;
    for (const QList<QWidget*>& widgets : inPart) order << widgets;
    const qsizetype at = order.indexOf(from);
    if (at < 0) return nullptr;
    for (qsizetype step = 1; step < order.size(); ++step) {
        const qsizetype index = (at + (next ? step : -step) + order.size()) % order.size();
        QWidget* widget = order.at(index);
        if (takesKeyboard(widget) && !widget->focusProxy()) return widget;
    }
    return nullptr;
}

void RootView::windowActivated() {
    if (vanished(window()->focusWidget())) settleFocus();
}

// The control with the keyboard may also go without Qt handing it on: deleted with a
// page that is rebuilt, or moved out of the window; or it lands on a widget that is
// no stop at all.
void RootView::focusChanged(QWidget* old, QWidget* now) {
    if (now && old && messageBar_->isAncestorOf(now) && !messageBar_->isAncestorOf(old) && isAncestorOf(old))
        beforeMessageBar_ = old;
    if (placing_) return;
    if (now && now != placed_) placed_.clear();
    if (!now && old && isAncestorOf(old) && window()->isActiveWindow()) scheduleSettle();
    // The stack hands the keyboard to a page itself when the page has no control.
    if (now && isAncestorOf(now) && now->focusPolicy() == Qt::NoFocus) scheduleSettle();
}

void RootView::scheduleSettle() {
    if (settling_) return;
    settling_ = true;
    QTimer::singleShot(0, this, &RootView::settleFocus);
}

// Moves the keyboard only when the window's control has vanished, or when it sits
// where this view put it and a better place has come: the control that lost it is
// usable again, or the page now has a control of its own (a text that loaded).
void RootView::settleFocus() {
    settling_ = false;
    const int rounds = std::exchange(settleRounds_, 0);
    QWidget* current = window()->focusWidget();
    // The menu bar keeps what it has; a control taken out of the window has vanished.
    if (current && !isAncestorOf(current) && current->window() == window()) return;
    if (!vanished(current) && current != placed_) return;
    // The message bar went while it held the keyboard and the window was not active
    // (a read started from the folder dialog clears it): as when it is closed.
    if (current && messageBar_->isAncestorOf(current)) {
        if (QWidget* target = afterMessageBar(); target && target != current && target->isVisible()) {
            placeQuietly(target);
            return;
        }
    }
    // A control of a page no longer shown is not waited for.
    if (lostFocus_ && !lostFocus_->isVisible()) lostFocus_.clear();
    // A page just built lays itself out first: whether its text scrolls decides
    // whether the page itself is a stop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QWidget* target = sensibleFocus();
    if (!target || target == current) return;
    if (!target->isVisible()) {
        // Shown by the next turn of the event loop; asked again then.
        if (rounds < 3) {
            settleRounds_ = rounds + 1;
            scheduleSettle();
        }
        return;
    }
    place(target);
}

// The control that had the keyboard before it came into the message bar, where it can
// still take it; else Cancel while an operation runs; else the page's first control
// wholly in view, or the first partly in view; else the page's sidebar row. Never one
// that the page would have to scroll to.
QWidget* RootView::afterMessageBar() const {
    if (takesKeyboard(beforeMessageBar_) && isAncestorOf(beforeMessageBar_) &&
        !messageBar_->isAncestorOf(beforeMessageBar_))
        return beforeMessageBar_;
    if (model_.busy() && takesKeyboard(operationBar_->cancelButton())) return operationBar_->cancelButton();
    if (QWidget* page = pages_->currentWidget()) {
        QWidget* partly = nullptr;
        for (QWidget* widget = page->nextInFocusChain(); widget && widget != page; widget = widget->nextInFocusChain()) {
            if (!page->isAncestorOf(widget) || !takesKeyboard(widget) || widget->focusProxy()) continue;
            if (wholeInView(widget, this)) return widget;
            if (!partly && !shownPart(widget, this).isEmpty()) partly = widget;
        }
        if (partly) return partly;
    }
    SidebarRow* row = sidebar_->row(sidebarSelection(model_.page()));
    return takesKeyboard(row) ? row : nullptr;
}

void RootView::placeQuietly(QWidget* target) {
    quiet_ = true;
    place(target);
    quiet_ = false;
    if (target == beforeMessageBar_) placed_.clear();
}

void RootView::place(QWidget* target) {
    placing_ = true;
    target->setFocus(Qt::OtherFocusReason);
    placing_ = false;
    if (target == lostFocus_) {
        // The user's own control again: from here on it is theirs.
        lostFocus_.clear();
        placed_.clear();
    } else {
        placed_ = target;
    }
}

bool RootView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && watched->isWidgetType()) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // A click lands where the user looks, and the window coming back or a menu
        // closing gives the keyboard back where it was: the view stays as it is.
        const bool stays = reason == Qt::MouseFocusReason || reason == Qt::ActiveWindowFocusReason ||
                           reason == Qt::PopupFocusReason;
        auto* widget = static_cast<QWidget*>(watched);
        if (!stays && !quiet_ && isAncestorOf(widget)) scheduleReveal(widget);
    }
    // A scroll area's view is resized before the area places its content anew: the
    // content still lies where it was shown.
    if (event->type() == QEvent::Resize && watched->isWidgetType()) {
        auto* viewport = static_cast<QWidget*>(watched);
        auto* area = qobject_cast<QScrollArea*>(viewport->parentWidget());
        if (area && area->viewport() == viewport) viewLost(area, static_cast<QResizeEvent*>(event)->oldSize());
    }
    return QWidget::eventFilter(watched, event);
}

// A view of the page lost room at its foot (a bar showed or grew, the window shrank):
// when that takes some of what was shown of the control that holds the window's
// keyboard, the control comes back into view with its mark. The window's own control
// counts, also while a dialog or another window has the keyboard. A control the user
// had scrolled wholly out of view stays out; a view that gains room leaves the page
// where it is.
void RootView::viewLost(QScrollArea* area, QSize before) {
    if (!before.isValid() || area->viewport()->height() >= before.height()) return;
    if (!pages_->isAncestorOf(area)) return;
    QWidget* focus = window()->focusWidget();
    if (!focus || !area->widget() || !area->widget()->isAncestorOf(focus) || !focus->isVisible()) return;
    const QRect shown = shownPart(focus, this, area, before);
    if (!shown.isEmpty() && shownPart(focus, this) != shown) scheduleReveal(focus);
}

void RootView::scheduleReveal(QWidget* widget) {
    if (!revealing_) QTimer::singleShot(0, this, &RootView::reveal);
    revealing_ = widget;
}

// The keyboard came to a control by Tab or Shift+Tab from anywhere, or was put there
// by the window (a page opened, Back), or the view lost room over the control that
// kept it: every area around the control scrolls, as little as it can, so that it and
// its mark are in view. Once the page is laid out, so that the control is where it will
// be seen.
void RootView::reveal() {
    QWidget* widget = std::exchange(revealing_, nullptr);
    if (!widget || widget != window()->focusWidget()) return;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    for (QWidget* holder = widget->parentWidget(); holder && holder != this; holder = holder->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(holder);
        QWidget* content = area ? area->widget() : nullptr;
        if (!content || !content->isAncestorOf(widget)) continue;
        const QRect wanted = withMarkRoom(widget, content);
        const QRect shown(-content->pos(), area->viewport()->size());
        area->horizontalScrollBar()->setValue(
            startShowing(shown.left(), shown.width(), wanted.left(), wanted.right() + 1));
        area->verticalScrollBar()->setValue(
            startShowing(shown.top(), shown.height(), wanted.top(), wanted.bottom() + 1));
    }
}

QWidget* RootView::sensibleFocus() const {
    if (takesKeyboard(lostFocus_) && isAncestorOf(lostFocus_)) return lostFocus_;
    if (model_.busy() && takesKeyboard(operationBar_->cancelButton())) return operationBar_->cancelButton();
    QWidget* page = pages_->currentWidget();
    if (!page) return nullptr;
    // A control just added to a shown page is shown a moment later: it counts.
    for (QWidget* widget = page->nextInFocusChain(); widget && widget != page; widget = widget->nextInFocusChain()) {
        if (page->isAncestorOf(widget) && shownOrShowing(widget, page) && widget->isEnabled() &&
            (widget->focusPolicy() & Qt::TabFocus))
            return widget;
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

QWidget* RootView::currentPageView() const {
    return views_.value(static_cast<int>(pageViewFor(model_.page())));
}

void RootView::showCurrentPage() {
    const PageView view = pageViewFor(model_.page());
    const int key = static_cast<int>(view);
    QWidget* holder = holders_.value(key);
    if (!holder) {
        auto* area = makeRoomScroll(nullptr, pages_);
        QWidget* widget = createPageView(view, model_, area);
        area->setWidget(widget);
        holder = area;
        views_.insert(key, widget);
        holders_.insert(key, holder);
        pages_->addWidget(holder);
        // A page whose text comes later (the notices) becomes a stop of its own once
        // the text is there; the keyboard put on its sidebar row meanwhile moves in.
        if (auto* scroll = widget->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly)) {
            connect(scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this, holder] {
                if (pages_->currentWidget() == holder && placed_) scheduleSettle();
            });
        }
    }
    pages_->setCurrentWidget(holder);
}

// A bar takes room from the foot of the page's view; what that does to the control
// with the keyboard is the view's own rule (viewLost()).
void RootView::updateBars() {
    operationBar_->setVisible(model_.busy());
    messageBar_->setVisible(!model_.failure().isEmpty() || !model_.message().isEmpty());
}

}  // namespace usbmelodrift::ui
