/*
 * Builds a column of page buttons with a language choice under it, and keeps both in step with the
 * AppModel. A click on a row just writes the page into the model; the highlight follows from
 * pageChanged, which runs updateHighlight and maps the page to a row through sidebarSelection. A
 * language choice takes the same round trip: the picker or the globe menu sets the code, and
 * languageChanged runs retranslate, which renames the rows and marks the current language in both
 * controls. The rows keep the order of sidebarPages, and the arrow keys step through that same
 * order.
 */
#include "app/ui/sidebar.hpp"

#include "app/model/app_model.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/ui_style.hpp"
#include "app/ui/widgets.hpp"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace usbmelodrift::ui {

namespace {

constexpr int rowIconSize = 17;
// The icon's column is wider than the icon, so titles start at the same x whatever the width of
// the symbol.
constexpr int rowIconFrame = 22;
// A title takes as many lines as it needs: no page title comes near this.
constexpr int titleLines = 100;

}  // namespace

// Built on the first call and handed out by reference. The order here becomes the order of rows_,
// and so the order in which the arrow keys move.
const QList<AppPage>& sidebarPages() {
    static const QList<AppPage> pages = {AppPage::library, AppPage::diagnose, AppPage::history, AppPage::help,
                                         AppPage::about};
    return pages;
}

// Pages without a row of their own light the row they belong to, so AppPage::copy gives library
// and AppPage::terms gives about. Each result is a page listed in sidebarPages, which
// updateHighlight relies on to find a row. With no default label, a compiler that checks switches
// can report an enumerator added later.
AppPage sidebarSelection(AppPage page) {
    switch (page) {
    case AppPage::library:
    case AppPage::copy:
    case AppPage::reviewMaintenance:
    case AppPage::reviewRestore:
    case AppPage::reviewCopy: return AppPage::library;
    case AppPage::diagnose:
    case AppPage::reviewDiagnostic: return AppPage::diagnose;
    case AppPage::history: return AppPage::history;
    case AppPage::help: return AppPage::help;
    case AppPage::about:
    case AppPage::terms:
    case AppPage::privacy:
    case AppPage::notices: return AppPage::about;
    }
    // Reached just for a value that matches no case above.
    return AppPage::library;
}

QString pageIconName(AppPage page) {
    switch (page) {
    case AppPage::library: return QStringLiteral("music.note.list");
    case AppPage::diagnose: return QStringLiteral("speaker.wave.2");
    case AppPage::history: return QStringLiteral("externaldrive");
    case AppPage::help: return QStringLiteral("questionmark.circle");
    // Covers about as well as the pages that have no row.
    default: return QStringLiteral("info.circle");
    }
}

// The order of the steps matters: setExpanded works on the layout and on the icon's place in it,
// so it can run only once both labels have been added.
SidebarRow::SidebarRow(AppPage page, QWidget* parent)
    : QAbstractButton(parent), page_(page), icon_(new QLabel(this)), title_(new LineLimitedLabel(this, titleLines)) {
    setCursor(Qt::PointingHandCursor);
    // A row clicked takes the keyboard, so Return then opens the row that was clicked.
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(11);
    icon_->setFixedWidth(rowIconFrame);
    icon_->setAlignment(Qt::AlignCenter);
    icon_->setPixmap(symbolIcon(pageIconName(page)).pixmap(QSize(rowIconSize, rowIconSize), devicePixelRatioF()));
    // Clicks and hovering over the icon or the title count for the row itself, because the labels
    // let mouse events through.
    icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(icon_);
    layout->addWidget(title_, 1);
    // The height comes from the layout, which asks the title for its height at the
    // row's width; a fixed vertical policy would cap it at the one-line size hint.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setExpanded(true);
    updateColors();
}

// The visible text is the label's, since paintEvent draws no button text. The tooltip and the
// accessible name still give the page's title when the label is hidden in the collapsed state.
void SidebarRow::setTitle(const QString& title) {
    title_->setText(title);
    setToolTip(title);
    setAccessibleName(title);
    setText(title);
}

void SidebarRow::setExpanded(bool expanded) {
    expanded_ = expanded;
    title_->setVisible(expanded);
    layout()->setContentsMargins(expanded ? 12 : 8, 11, expanded ? 12 : 8, 11);
    // Collapsed, the icon sits in the middle of the row.
    layout()->setAlignment(icon_, expanded ? (Qt::AlignLeft | Qt::AlignVCenter) : Qt::AlignCenter);
    // Tells the parent layout that the size hint has changed, as hiding the title can make the row
    // shorter.
    updateGeometry();
}

void SidebarRow::setHighlighted(bool highlighted) {
    // updateHighlight calls this for each row on a page change; rows whose state stays the same
    // skip the new pixmap and the repaint.
    if (highlighted_ == highlighted) return;
    highlighted_ = highlighted;
    updateColors();
    update();
}

// A pixmap has its colour baked in, so the icon is rendered anew for each state, while the title
// just gets another foreground role. The device pixel ratio keeps the icon sharp on high-density
// screens.
void SidebarRow::updateColors() {
    const ColorRole role = highlighted_ ? ColorRole::Accent : ColorRole::Primary;
    applyForeground(title_, role);
    if (highlighted_) {
        icon_->setPixmap(symbolIcon(pageIconName(page_), roleColor(ColorRole::Accent))
                             .pixmap(QSize(rowIconSize, rowIconSize), devicePixelRatioF()));
    } else {
        icon_->setPixmap(symbolIcon(pageIconName(page_)).pixmap(QSize(rowIconSize, rowIconSize), devicePixelRatioF()));
    }
}

// Replaces the button's usual drawing. It paints just the background and the focus ring; the icon
// and the title are child widgets and appear on top.
void SidebarRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = Qt::transparent;
    // The highlight comes before hovering and pressing, so a selected row keeps its tint under the
    // mouse.
    if (highlighted_) {
        fill = roleColor(ColorRole::Accent);
        fill.setAlphaF(0.12f);
    } else if (underMouse() || isDown()) {
        fill = roleColor(ColorRole::Primary);
        fill.setAlphaF(0.05f);
    }
    if (fill.alpha() > 0) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 7, 7);
        painter.fillPath(path, fill);
    }
    if (hasFocus()) {
        QPen pen(roleColor(ColorRole::Accent));
        pen.setWidthF(1.5);
        painter.setPen(pen);
        // The ring is drawn one pixel inside the row: a pen 1.5 wide reaches 0.75 to each side of
        // its path, so 0.25 stays free and the edge is not cut off.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
    }
}

// The arrows move among the rows only: Qt's buttons would hand them on along the
// whole Tab chain, out of the sidebar and into the language picker.
void SidebarRow::keyPressEvent(QKeyEvent* event) {
    // Arrow keys can carry the keypad modifier, so it is ignored here. With Shift, Ctrl or another
    // modifier the key goes to the base class.
    if ((event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Up:
        // Returning without the base class leaves the event accepted, so the key goes no further
        // even when there is no row to step to.
        case Qt::Key_Left: emit stepRequested(-1); return;
        case Qt::Key_Down:
        case Qt::Key_Right: emit stepRequested(1); return;
        default: break;
        }
    }
    QAbstractButton::keyPressEvent(event);
}

// The model is kept by reference and must outlive the sidebar. The three calls at the end touch
// the headers, the rows and both feet, so they have to stay after the code that creates those.
Sidebar::Sidebar(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("sidebar"));
    applyBackground(this, ColorRole::ControlBackground);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The title and the rows, in an area that scrolls when the window is too short
    // for them; made first, so Tab meets the rows before the language choice.
    auto* top = new QWidget;
    top->setObjectName(QStringLiteral("sidebarRows"));
    auto* topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->setSpacing(6);
    rowsScroll_ = makeRoomScroll(top, this);
    rowsScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area shows the sidebar's own background.
    rowsScroll_->viewport()->setAutoFillBackground(false);
    // Comes after top was passed to makeRoomScroll, because QScrollArea::setWidget turns
    // background filling on for its widget.
    top->setAutoFillBackground(false);
    // The stretch gives the rows all the height that the foot leaves, which keeps the foot at the
    // bottom edge.
    layout->addWidget(rowsScroll_, 1);

    // The product title is the same in every language.
    title_ = new QLabel(QStringLiteral("USB Melodrift"), top);
    title_->setTextFormat(Qt::PlainText);
    applyTextStyle(title_, TextStyle::Headline);
    titleHeader_ = new QWidget(top);
    auto* titleLayout = new QVBoxLayout(titleHeader_);
    titleLayout->setContentsMargins(14, 18, 14, 12);
    titleLayout->addWidget(title_);
    topLayout->addWidget(titleHeader_);
    collapsedHeader_ = new QWidget(top);
    // Keeps a gap above the first row while the title is hidden.
    collapsedHeader_->setFixedHeight(15);
    topLayout->addWidget(collapsedHeader_);

    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setSpacing(6);
    rowsLayout_->setContentsMargins(8, 0, 8, 0);
    for (AppPage page : sidebarPages()) {
        auto* row = new SidebarRow(page, top);
        rows_ << row;
        rowsLayout_->addWidget(row);
        connect(row, &QAbstractButton::clicked, this, [this, page] {
            // Compares with the real page, not the highlighted one: on AppPage::copy the library
            // row is lit, yet a click on it still leads to the library.
            if (model_.page() != page) model_.setPage(page);
        });
        connect(row, &SidebarRow::stepRequested, this, [this, row](int by) { step(row, by); });
    }
    topLayout->addLayout(rowsLayout_);
    // The room above the foot.
    topLayout->addStretch(1);
    topLayout->addSpacing(12);

    pickerFoot_ = new QWidget(this);
    picker_ = new ChoiceBox(pickerFoot_);
    auto* pickerLayout = new QVBoxLayout(pickerFoot_);
    pickerLayout->setContentsMargins(14, 14, 14, 14);
    pickerLayout->setSpacing(9);
    // The code travels as item data, so chooseLanguage and syncPicker do not depend on the
    // displayed name or the position.
    for (const LanguageChoice& language : AppLanguage::languages()) picker_->addItem(language.nativeName, language.code);
    pickerLayout->addWidget(picker_);
    // QComboBox::activated is sent for a choice by the user and not for setCurrentIndex, so
    // syncPicker does not lead back into chooseLanguage.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        chooseLanguage(picker_->itemData(index).toString());
    });
    layout->addWidget(pickerFoot_);

    globeFoot_ = new QWidget(this);
    globe_ = new QToolButton(globeFoot_);
    auto* globeLayout = new QHBoxLayout(globeFoot_);
    globeLayout->setContentsMargins(14, 0, 14, 18);
    globe_->setIcon(symbolIcon(QStringLiteral("globe")));
    globe_->setIconSize(QSize(18, 18));
    globe_->setFixedWidth(30);
    globe_->setAutoRaise(true);
    globe_->setPopupMode(QToolButton::InstantPopup);
    globe_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    auto* menu = new QMenu(globe_);
    // An action group is exclusive by default, so checking one language unchecks the one before
    // it.
    globeChoices_ = new QActionGroup(menu);
    for (const LanguageChoice& language : AppLanguage::languages()) {
        QAction* action = menu->addAction(language.nativeName);
        // The current language is marked, as in the picker.
        action->setCheckable(true);
        // syncPicker compares this with the model's code to find the action to check.
        action->setData(language.code);
        globeChoices_->addAction(action);
        const QString code = language.code;
        // The menu sets the language even when it is the current one.
        connect(action, &QAction::triggered, this, [this, code] { model_.language().setCode(code); });
    }
    globe_->setMenu(menu);
    globeLayout->addWidget(globe_);
    globeLayout->addStretch(1);
    layout->addWidget(globeFoot_);

    connect(&model_, &AppModel::pageChanged, this, &Sidebar::updateHighlight);
    connect(&model_, &AppModel::languageChanged, this, &Sidebar::retranslate);
    setExpanded(true);
    retranslate();
    updateHighlight();
}

// Exactly one header and one foot show at a time. Collapsed, a row gets 58 - 2 * 5 = 48 pixels,
// and its own margins of 8 leave 32, enough for the icon's frame of 22.
void Sidebar::setExpanded(bool expanded) {
    expanded_ = expanded;
    setFixedWidth(expanded ? expandedWidth : collapsedWidth);
    titleHeader_->setVisible(expanded);
    collapsedHeader_->setVisible(!expanded);
    pickerFoot_->setVisible(expanded);
    globeFoot_->setVisible(!expanded);
    rowsLayout_->setContentsMargins(expanded ? 8 : 5, 0, expanded ? 8 : 5, 0);
    for (SidebarRow* row : rows_) row->setExpanded(expanded);
}

void Sidebar::retranslate() {
    for (SidebarRow* row : rows_) row->setTitle(model_.text(appPageTitleKey(row->page())));
    const QString languageTitle = model_.text(QStringLiteral("language.title"));
    picker_->setAccessibleName(languageTitle);
    picker_->setToolTip(languageTitle);
    globe_->setToolTip(languageTitle);
    globe_->setAccessibleName(languageTitle);
    // Runs last, so a language changed elsewhere is also shown in the picker and the menu.
    syncPicker();
}

// Gives null for a page without a row, such as AppPage::copy; pass the page through
// sidebarSelection first to get the row that stands for it.
SidebarRow* Sidebar::row(AppPage page) const {
    for (SidebarRow* row : rows_) {
        if (row->page() == page) return row;
    }
    return nullptr;
}

void Sidebar::step(SidebarRow* from, int by) {
    const qsizetype next = rows_.indexOf(from) + by;
    // The ends do not wrap around: with five rows, index 4 plus 1 gives 5 and index 0 minus 1
    // gives -1, and both leave the focus where it is.
    if (next < 0 || next >= rows_.size()) return;
    SidebarRow* row = rows_.at(next);
    row->setFocus(by < 0 ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    // Scrolls a row into view when the window is short, with 6 pixels, the spacing between rows,
    // kept above and below.
    rowsScroll_->ensureWidgetVisible(row, 0, 6);
}

void Sidebar::updateHighlight() {
    const AppPage selected = sidebarSelection(model_.page());
    // Visits all rows, so the row lit before is cleared in the same pass.
    for (SidebarRow* row : rows_) row->setHighlighted(row->page() == selected);
}

// The picker writes only a code that differs from the current one.
void Sidebar::chooseLanguage(const QString& code) {
    // Item data of an invalid index reads as an empty string, which must not reach the model as a
    // language code.
    if (code.isEmpty() || code == model_.language().code()) return;
    model_.language().setCode(code);
}

void Sidebar::syncPicker() {
    const QSignalBlocker blocker(picker_);
    const int index = picker_->findData(model_.language().code());
    // A code that is not in the list leaves the picker on its earlier entry rather than blank.
    if (index >= 0) picker_->setCurrentIndex(index);
    // setChecked does not send triggered, so marking an action does not set the language again.
    for (QAction* action : globeChoices_->actions()) action->setChecked(action->data() == model_.language().code());
}

}  // namespace usbmelodrift::ui
