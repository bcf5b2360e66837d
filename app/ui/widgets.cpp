#include "app/ui/widgets.hpp"

#include "app/ui/icons.hpp"
#include "app/ui/ui_style.hpp"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadioButton>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QtMath>
#include <QStyle>
#include <QStyleOption>
#include <QToolButton>
#include <QVBoxLayout>

namespace usbmelodrift::ui {

Disclosure::Disclosure(QWidget* parent) : QWidget(parent), header_(new QToolButton(this)) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(4);
    header_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header_->setAutoRaise(true);
    header_->setCheckable(true);
    header_->setIconSize(QSize(12, 12));
    header_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    layout_->addWidget(header_, 0, Qt::AlignLeft);
    connect(header_, &QToolButton::toggled, this, &Disclosure::setExpanded);
    updateHeader();
}

void Disclosure::setTitle(const QString& title) {
    header_->setText(title);
    header_->setAccessibleName(title);
}

QString Disclosure::title() const { return header_->text(); }

void Disclosure::setContent(QWidget* content) {
    if (content_ == content) return;
    if (content_) {
        layout_->removeWidget(content_);
        delete content_;
    }
    content_ = content;
    if (content_) {
        layout_->addWidget(content_);
        content_->setVisible(expanded_);
    }
}

void Disclosure::setExpanded(bool expanded) {
    if (expanded_ == expanded) return;
    expanded_ = expanded;
    updateHeader();
    if (content_) content_->setVisible(expanded_);
    emit expandedChanged(expanded_);
}

void Disclosure::updateHeader() {
    const QSignalBlocker blocker(header_);
    header_->setChecked(expanded_);
    header_->setIcon(symbolIcon(expanded_ ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right")));
}

WholeLineLabel::WholeLineLabel(QWidget* parent) : WholeLineLabel(QString(), parent) {}

WholeLineLabel::WholeLineLabel(const QString& text, QWidget* parent) : QLabel(text, parent) { keepRoom(); }

void WholeLineLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) keepRoom();
    QLabel::changeEvent(event);
}

// The label lays its lines out from the font's ascent and descent; the margins hold
// what the farthest-reaching glyphs need beyond them.
void WholeLineLabel::keepRoom() {
    const QFontMetrics metrics(font());
    const LineRoom room = lineRoom(font());
    const int above = qMax(0, room.ascent - metrics.ascent());
    const int below = qMax(0, room.descent - metrics.descent());
    const QMargins margins = contentsMargins();
    if (margins.top() != above || margins.bottom() != below)
        setContentsMargins(margins.left(), above, margins.right(), below);
}

SelectableLabel::SelectableLabel(QWidget* parent) : SelectableLabel(QString(), parent) {}

SelectableLabel::SelectableLabel(const QString& text, QWidget* parent) : WholeLineLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setCursor(Qt::IBeamCursor);
    setText(text);
}

ElidedLabel::ElidedLabel(QWidget* parent, Qt::TextElideMode mode) : QWidget(parent), mode_(mode) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
    if (text_ == text) return;
    text_ = text;
    setToolTip(text);
    updateGeometry();
    update();
}

QString ElidedLabel::displayedText() const {
    return fontMetrics().elidedText(text_, mode_, contentsRect().width());
}

QSize ElidedLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(text_) + margins.left() + margins.right(),
            lineRoom(font()).height() + margins.top() + margins.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const { return {0, sizeHint().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect area = contentsRect();
    const LineRoom room = lineRoom(font());
    // On the baseline, with the line's whole room centred in the area.
    const int baseline = area.top() + qMax(0, (area.height() - room.height()) / 2) + room.ascent;
    painter.drawText(QPoint(area.left(), baseline), displayedText());
}

LineLimitedLabel::LineLimitedLabel(QWidget* parent, int maximumLines)
    : QWidget(parent), maximumLines_(qMax(1, maximumLines)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void LineLimitedLabel::setText(const QString& text) {
    if (text_ == text) return;
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void LineLimitedLabel::setMaximumLines(int lines) {
    maximumLines_ = qMax(1, lines);
    updateGeometry();
    update();
}

QStringList LineLimitedLabel::linesAt(int width) const {
    bool cut = false;
    return linesAt(width, cut);
}

QStringList LineLimitedLabel::linesAt(int width, bool& cut) const {
    qreal lineHeight = 0;
    return layoutLines(width, cut, lineHeight);
}

// The lines at a width, and the height each line gets: the font's line spacing, or
// more where a line is taller as laid out (a font with a negative leading, or the
// fallback font of another script), so no line is clipped.
QStringList LineLimitedLabel::layoutLines(int width, bool& cut, qreal& lineHeight) const {
    QStringList lines;
    cut = false;
    const QFontMetricsF metrics(font());
    lineHeight = qMax<qreal>(metrics.lineSpacing(), lineRoom(font(), text_).height());
    if (text_.isEmpty() || width <= 0) return lines;
    QTextLayout layout(text_, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        lineHeight = qMax(lineHeight, line.height());
        if (lines.size() == maximumLines_ - 1) {
            // The last allowed line takes the rest of the text, elided.
            const QString rest = text_.mid(line.textStart());
            const QString elided = fontMetrics().elidedText(rest.simplified(), Qt::ElideRight, width);
            cut = elided != rest.simplified();
            lines << elided;
            break;
        }
        lines << text_.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

int LineLimitedLabel::heightForWidth(int width) const {
    bool cut = false;
    qreal lineHeight = 0;
    const int count = qMax(1, static_cast<int>(layoutLines(width, cut, lineHeight).size()));
    return qCeil(count * lineHeight);
}

QSize LineLimitedLabel::sizeHint() const {
    const int natural = fontMetrics().horizontalAdvance(text_) + 1;
    const int width = qMin(natural, 360);
    return {width, heightForWidth(width)};
}

QSize LineLimitedLabel::minimumSizeHint() const {
    return {0, qMax(fontMetrics().lineSpacing(), lineRoom(font(), text_).height())};
}

void LineLimitedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const QRect area = contentsRect();
    bool cut = false;
    qreal spacing = 0;
    const QStringList lines = layoutLines(area.width(), cut, spacing);
    if (toolTip() != (cut ? text_ : QString())) setToolTip(cut ? text_ : QString());
    const LineRoom room = lineRoom(font(), text_);
    // Each line on its baseline, with the room its farthest-reaching glyphs need.
    qreal y = area.top() + qMax<qreal>(0, (area.height() - lines.size() * spacing) / 2);
    const qreal baseline = room.ascent + qMax<qreal>(0, (spacing - room.height()) / 2);
    for (const QString& line : lines) {
        painter.drawText(QPointF(area.left(), y + baseline), line);
        y += spacing;
    }
}

void LineLimitedLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) updateGeometry();
    QWidget::changeEvent(event);
}

ChoiceBox::ChoiceBox(QWidget* parent) : QComboBox(parent) { setFocusPolicy(Qt::StrongFocus); }

void ChoiceBox::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        showPopup();
        return;
    default: break;
    }
    // A typed letter would pick the first item starting with it.
    const QString text = event->text();
    if (!text.isEmpty() && text.at(0).isPrint() && text != QStringLiteral(" ") &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        showPopup();
        return;
    }
    QComboBox::keyPressEvent(event);
}

void ChoiceBox::wheelEvent(QWheelEvent* event) { event->ignore(); }

LinkButton::LinkButton(QWidget* parent) : LinkButton(QString(), parent) {}

LinkButton::LinkButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // The border is always there, so that the focus ring changes no size.
    setStyleSheet(QStringLiteral(
        "QPushButton { border: 1px solid transparent; border-radius: 3px; padding: 0px 1px;"
        " background: transparent; color: palette(highlight); }"
        "QPushButton:focus { border-color: palette(highlight); }"
        "QPushButton:hover { text-decoration: underline; }"
        "QPushButton:disabled { color: palette(mid); }"));
}

ActivityBar::ActivityBar(QWidget* parent) : QProgressBar(parent), animation_(new QVariantAnimation(this)) {
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    animation_->setDuration(1600);
    animation_->setLoopCount(-1);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

QRect ActivityBar::busyBlock(const QRect& groove, qreal phase) {
    const int width = qMax(1, groove.width() / 4);
    const qreal there = 1 - qAbs(2 * (phase - qFloor(phase)) - 1);
    return {groove.left() + qRound(there * (groove.width() - width)), groove.top(), width, groove.height()};
}

void ActivityBar::paintEvent(QPaintEvent* event) {
    if (!isBusy()) {
        animation_->stop();
        QProgressBar::paintEvent(event);
        return;
    }
    // The animation runs only while the busy bar is on screen.
    if (animation_->state() != QAbstractAnimation::Running) animation_->start();
    QPainter painter(this);
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    style()->drawControl(QStyle::CE_ProgressBarGroove, &option, &painter, this);
    const QRect block = busyBlock(rect().adjusted(1, 1, -1, -1), animation_->currentValue().toReal());
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const qreal radius = qMin<qreal>(block.height() / 2.0, 3);
    path.addRoundedRect(QRectF(block), radius, radius);
    painter.fillPath(path, palette().color(QPalette::Highlight));
}

void ActivityBar::hideEvent(QHideEvent* event) {
    animation_->stop();
    QProgressBar::hideEvent(event);
}

namespace {

// A scroll area that leaves the scrolling to the window when Tab moves the keyboard
// within it: the window scrolls every area around the control that gets the keyboard
// so that the control and its mark are in view, whichever way the keyboard came.
// QScrollArea's own scrolling would follow an item view's current row even where the
// list shows other rows, and jump the page for a list that is in view.
class FollowingScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }
};

class PageScrollArea : public FollowingScrollArea {
public:
    explicit PageScrollArea(QWidget* parent) : FollowingScrollArea(parent) {
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        // The ring's room is always there, so taking the focus moves nothing.
        setProperty("pageScroll", true);
        setStyleSheet(QStringLiteral("*[pageScroll=\"true\"] { border: 2px solid transparent; border-radius: 4px; }"
                                     "*[pageScroll=\"true\"]:focus { border-color: palette(highlight); }"));
        // Content that fits needs no stop: Tab walks the page's controls and the area
        // scrolls to show the one that takes the focus.
        setFocusPolicy(Qt::NoFocus);
        connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
            setFocusPolicy(maximum > 0 ? Qt::StrongFocus : Qt::NoFocus);
        });
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        QScrollBar* bar = verticalScrollBar();
        const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
        const bool plain = modifiers == Qt::NoModifier || modifiers == Qt::ControlModifier;
        switch (event->key()) {
        case Qt::Key_Home:
            if (!plain) break;
            bar->triggerAction(QAbstractSlider::SliderToMinimum);
            return;
        case Qt::Key_End:
            if (!plain) break;
            bar->triggerAction(QAbstractSlider::SliderToMaximum);
            return;
        case Qt::Key_Space:
            if (modifiers == Qt::NoModifier) {
                bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
                return;
            }
            if (modifiers == Qt::ShiftModifier) {
                bar->triggerAction(QAbstractSlider::SliderPageStepSub);
                return;
            }
            break;
        default: break;
        }
        FollowingScrollArea::keyPressEvent(event);
    }
};

}  // namespace

QScrollArea* makePageScroll(QWidget* page) {
    auto* scroll = new PageScrollArea(page);
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    return scroll;
}

QScrollArea* makeRoomScroll(QWidget* content, QWidget* parent) {
    auto* scroll = new FollowingScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    if (content) scroll->setWidget(content);
    return scroll;
}

namespace {

// Qt's buttons take Return only as a dialog's default button; outside dialogs a
// keyboard user pressing Return on a focused button got nothing. The key is handed
// to the button as Space, so it behaves exactly as that key does (pressed on the
// key's press, clicked on its release, a menu button opening its menu).
class ReturnPressesButtons : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!button || qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button)) return false;
        if (qobject_cast<QDialog*>(button->window())) return false;
        QKeyEvent space(event->type(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), key->isAutoRepeat());
        QCoreApplication::sendEvent(button, &space);
        return true;
    }
};

}  // namespace

void activateButtonsWithReturn(QCoreApplication* application) {
    const QString name = QStringLiteral("returnPressesButtons");
    if (!application || application->findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) return;
    auto* filter = new ReturnPressesButtons(application);
    filter->setObjectName(name);
    application->installEventFilter(filter);
}

}  // namespace usbmelodrift::ui
