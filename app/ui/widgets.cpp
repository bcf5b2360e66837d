#include "app/ui/widgets.hpp"

#include "app/ui/icons.hpp"

#include <QEvent>
#include <QPainter>
#include <QScrollArea>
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

SelectableLabel::SelectableLabel(QWidget* parent) : SelectableLabel(QString(), parent) {}

SelectableLabel::SelectableLabel(const QString& text, QWidget* parent) : QLabel(parent) {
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
    const QFontMetrics metrics = fontMetrics();
    return {metrics.horizontalAdvance(text_), metrics.height()};
}

QSize ElidedLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, displayedText());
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
    lineHeight = qMax(metrics.lineSpacing(), metrics.height());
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

QSize LineLimitedLabel::minimumSizeHint() const { return {0, fontMetrics().lineSpacing()}; }

void LineLimitedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const QRect area = contentsRect();
    bool cut = false;
    qreal spacing = 0;
    const QStringList lines = layoutLines(area.width(), cut, spacing);
    if (toolTip() != (cut ? text_ : QString())) setToolTip(cut ? text_ : QString());
    qreal y = area.top() + qMax<qreal>(0, (area.height() - lines.size() * spacing) / 2);
    for (const QString& line : lines) {
        painter.drawText(QRectF(area.left(), y, area.width(), spacing),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, line);
        y += spacing;
    }
}

void LineLimitedLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) updateGeometry();
    QWidget::changeEvent(event);
}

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

QScrollArea* makePageScroll(QWidget* page) {
    auto* scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Not a keyboard stop of its own: Tab walks the page's controls and the area
    // scrolls to show the one that takes the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    return scroll;
}

}  // namespace usbmelodrift::ui
