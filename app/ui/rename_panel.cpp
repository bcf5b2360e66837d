/*
 * Builds the library page's widgets for renaming files, for the read-only notice and for scan
 * warnings. The widgets keep no copy of the model's data: constructors create the children once,
 * connect model signals to refresh(), and call it a first time to fill in texts and visibility.
 * Clicks go to the model, and what they change comes back through those same signals. The warning
 * list differs in that its lines are deleted and created anew on a refresh. Its scroll area adds
 * keyboard handling and paints its own focus ring.
 */
#include "app/ui/rename_panel.hpp"

#include "app/model/app_model.hpp"
#include "app/ui/formatting.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/player_profile_line.hpp"
#include "app/ui/prominent_button.hpp"
#include "app/ui/ui_style.hpp"
#include "app/ui/widgets.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace usbmelodrift::ui {

namespace {

QLabel* captionLabel(QWidget* parent, const char* name, ColorRole color) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // Plain text keeps QLabel from reading markup into error messages or other inserted text: a
    // message with "<b>" in it shows those characters.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    applyTextStyle(label, TextStyle::Caption);
    applyForeground(label, color);
    return label;
}

}  // namespace

// Creates the children and the layout without any visible text; refresh() supplies it. Each member
// widget must therefore exist before the refresh() at the end, which uses them without null
// checks.
RenamePanel::RenamePanel(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("renamePanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(9);

    auto* top = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("renameTitle"));
    applyTextStyle(title_, TextStyle::Headline);
    hint_ = captionLabel(this, "renameHint", ColorRole::Secondary);
    titles->addWidget(title_);
    titles->addWidget(hint_);
    top->addLayout(titles, 1);
    restore_ = new QPushButton(this);
    restore_->setObjectName(QStringLiteral("restoreButton"));
    save_ = new ProminentButton(this);
    save_->setObjectName(QStringLiteral("saveOrderButton"));
    top->addWidget(restore_);
    top->addWidget(save_);
    layout->addLayout(top);

    count_ = captionLabel(this, "renameCount", ColorRole::Secondary);
    layout->addWidget(count_);
    incomplete_ = new QLabel(this);
    incomplete_->setObjectName(QStringLiteral("renameIncomplete"));
    incomplete_->setWordWrap(true);
    applyTextStyle(incomplete_, TextStyle::Callout);
    applyForeground(incomplete_, ColorRole::Warning);
    layout->addWidget(incomplete_);

    // The message and its retry button share one container, so refresh() shows or hides both with
    // a single call and an empty error takes up no space.
    errorLine_ = new QWidget(this);
    auto* errorLayout = new QHBoxLayout(errorLine_);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    error_ = captionLabel(errorLine_, "statusError", ColorRole::Warning);
    retry_ = new QPushButton(errorLine_);
    retry_->setObjectName(QStringLiteral("retryStatusButton"));
    errorLayout->addWidget(error_, 1);
    errorLayout->addWidget(retry_);
    layout->addWidget(errorLine_);

    player_ = new PlayerProfileLine(model_, this);
    layout->addWidget(player_);
    incompatible_ = captionLabel(this, "playerIncompatible", ColorRole::Warning);
    layout->addWidget(incompatible_);

    // The buttons alter nothing in the panel themselves. They call the model, and the panel
    // changes when one of the signals connected below arrives.
    connect(restore_, &QPushButton::clicked, this, [this] { model_.reviewRestore(); });
    connect(save_, &QPushButton::clicked, this, [this] { model_.startMaintenancePreview(); });
    connect(retry_, &QPushButton::clicked, this, [this] { model_.refreshMaintenanceStatus(); });
    connect(&model_, &AppModel::busyChanged, this, &RenamePanel::refresh);
    // Any of these signals redraws the whole panel, so their order does not matter. The braced
    // list needs signals of one and the same pointer type. A new model value read in refresh()
    // needs its signal here, or the panel shows it late.
    for (auto signal : {&AppModel::maintenanceStatusChanged, &AppModel::maintenanceStatusErrorChanged,
                        &AppModel::tracksChanged, &AppModel::sourceUSBChanged, &AppModel::sourceDeviceChanged,
                        &AppModel::activePlayerChanged, &AppModel::activePlayerDeviceIDChanged,
                        &AppModel::languageChanged})
        connect(&model_, signal, this, &RenamePanel::refresh);
    refresh();
}

// Sets text, visibility and enabling from the model's current state without relying on what was
// shown before, so it can be called at any time and repeatedly.
void RenamePanel::refresh() {
    const bool busy = model_.busy();
    title_->setText(model_.text(QStringLiteral("maintenance.organize")));
    hint_->setText(model_.text(QStringLiteral("maintenance.hint")));
    const auto& status = model_.maintenanceStatus();
    const bool incomplete = status && status->state == "incomplete";
    // Visibility depends on canRestore alone, while "incomplete" just picks the wording. An
    // incomplete state with canRestore false therefore shows the warning below but no button; with
    // canRestore true the button offers recovery instead of undo. A missing status hides both.
    restore_->setVisible(status && status->canRestore);
    restore_->setText(model_.text(incomplete ? QStringLiteral("maintenance.recover") : QStringLiteral("maintenance.undo")));
    restore_->setEnabled(!busy);
    save_->setText(model_.text(QStringLiteral("maintenance.save")));
    // The model decides whether saving is possible, and its answer is asked for again on each
    // refresh.
    save_->setEnabled(model_.canStartMaintenance());
    count_->setText(model_.text(
        QStringLiteral("maintenance.search"),
        {{QStringLiteral("count"), formatCount(model_.tracks().size(), interfaceLocale(model_.language().code()))}}));
    incomplete_->setVisible(incomplete);
    incomplete_->setText(model_.text(QStringLiteral("maintenance.incomplete")));
    errorLine_->setVisible(!model_.maintenanceStatusError().isEmpty());
    error_->setText(model_.maintenanceStatusError());
    retry_->setText(model_.text(QStringLiteral("maintenance.retry")));
    retry_->setEnabled(!busy);
    // Without a player both lines are hidden and keep their old text. With the rule "filename"
    // just the player line shows; with another rule the warning appears too and names that rule.
    const OptionalPlayer player = model_.sourcePlayer();
    player_->setVisible(player.has_value());
    incompatible_->setVisible(player && player->rule != QStringLiteral("filename"));
    if (player) {
        player_->setPlayer(*player);
        incompatible_->setText(model_.text(QStringLiteral("maintenance.incompatible"),
                                           {{QStringLiteral("rule"), model_.text(PlayerProfile::ruleLabel(player->rule))}}));
    }
}

ReadOnlyNotice::ReadOnlyNotice(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("readOnlyNotice"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    auto* lock = new QLabel(this);
    lock->setPixmap(symbolIcon(QStringLiteral("lock"), roleColor(ColorRole::Secondary)).pixmap(16, 16));
    lock->setAlignment(Qt::AlignTop);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("readOnlyText"));
    text_->setWordWrap(true);
    applyTextStyle(text_, TextStyle::Callout);
    applyForeground(text_, ColorRole::Secondary);
    layout->addWidget(lock, 0, Qt::AlignTop);
    layout->addWidget(text_, 1);
    connect(&model_, &AppModel::languageChanged, this, &ReadOnlyNotice::refresh);
    refresh();
}

void ReadOnlyNotice::refresh() { text_->setText(model_.text(QStringLiteral("native.localReadOnly"))); }

// Fills the rounded background of the notice. The child labels are painted after their parent, so
// the lock and the text end up on top of it.
void ReadOnlyNotice::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 7, 7);
    painter.fillPath(path, roleColor(ColorRole::ControlBackground, palette()));
}

KeyboardScrollArea::KeyboardScrollArea(QWidget* parent) : QScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // Room for the focus ring around the lines.
    setViewportMargins(2, 2, 2, 2);
}

void KeyboardScrollArea::keyPressEvent(QKeyEvent* event) {
    // Arrows, PageUp and PageDown scroll in the base class; Home and End go to the ends.
    if (event->modifiers() == Qt::NoModifier && (event->key() == Qt::Key_Home || event->key() == Qt::Key_End)) {
        // The scroll bar's own actions go to its minimum or maximum, whatever the length of the
        // content. Accepting the event keeps the key from travelling on to the parent widgets.
        // With a modifier held, the key goes to the base class instead.
        verticalScrollBar()->triggerAction(event->key() == Qt::Key_Home ? QAbstractSlider::SliderToMinimum
                                                                        : QAbstractSlider::SliderToMaximum);
        event->accept();
        return;
    }
    QScrollArea::keyPressEvent(event);
}

// The ring belongs to the scroll area and not to its viewport, so gaining or losing focus asks for
// a repaint of the area itself.
void KeyboardScrollArea::focusInEvent(QFocusEvent* event) {
    QScrollArea::focusInEvent(event);
    update();
}

void KeyboardScrollArea::focusOutEvent(QFocusEvent* event) {
    QScrollArea::focusOutEvent(event);
    update();
}

// Draws the ring from event() because a scroll area's paintEvent() serves the viewport. The base
// class handles the event first, so the frame is painted before the ring and cannot cover it.
bool KeyboardScrollArea::event(QEvent* event) {
    const bool handled = QScrollArea::event(event);
    if (event->type() == QEvent::Paint && hasFocus()) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        // A 2-pixel pen is centred on its path. Moved in by 1 pixel, the stroke covers 0 to 2
        // pixels from the edge, which is the strip the viewport margins leave free; without the
        // inset half of it would be cut off.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
    return handled;
}

ScanWarningsView::ScanWarningsView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), disclosure_(new Disclosure(this)) {
    setObjectName(QStringLiteral("scanWarnings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(disclosure_);
    auto* scroll = new KeyboardScrollArea;
    scroll->setObjectName(QStringLiteral("scanWarningsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A longer list scrolls inside this height instead of pushing the rest of the page down.
    scroll->setMaximumHeight(100);
    // The scroll bar shows only when the lines do not fit; the list is one Tab stop
    // that scrolls by keyboard.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    lines_ = new QWidget;
    linesLayout_ = new QVBoxLayout(lines_);
    linesLayout_->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(lines_);
    disclosure_->setContent(scroll);
    connect(&model_, &AppModel::scanWarningsChanged, this, &ScanWarningsView::refresh);
    connect(&model_, &AppModel::languageChanged, this, &ScanWarningsView::refresh);
    refresh();
}

// Rebuilds the title and the lines. A change of language needs the full rebuild too, because each
// line holds an already translated message. With no warnings the title counts 0 and the list is
// left with just its stretch.
void ScanWarningsView::refresh() {
    const QStringList& warnings = model_.scanWarnings();
    disclosure_->setTitle(model_.text(QStringLiteral("有 {count} 项读取提示"),
                                      {{QStringLiteral("count"),
                                        formatCount(static_cast<std::uint64_t>(warnings.size()),
                                                    interfaceLocale(model_.language().code()))}}));
    // takeAt(0) moves the remaining items up, so the loop ends when the layout is empty. The
    // layout does not own the widgets, hence the two deletes; for the stretch item widget() is
    // null and deleting null does nothing.
    while (QLayoutItem* item = linesLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString& warning : warnings) {
        auto* line = new SelectableLabel(model_.language().errorMessageFor(warning), lines_);
        line->setObjectName(QStringLiteral("scanWarningLine"));
        applyTextStyle(line, TextStyle::Caption);
        linesLayout_->addWidget(line);
    }
    // The stretch takes up spare height, so a few lines stay together at the top. It is removed
    // with the lines on the next refresh.
    linesLayout_->addStretch(1);
}

}  // namespace usbmelodrift::ui
