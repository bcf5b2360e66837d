#include "app/ui/message_bar.hpp"

#include "app/model/app_model.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/ui_style.hpp"
#include "app/ui/widgets.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

namespace usbmelodrift::ui {

QString messageBarText(const QString& message, const QString& failure) {
    QStringList parts;
    if (!message.isEmpty()) parts << message;
    if (!failure.isEmpty()) parts << failure;
    return parts.join(QLatin1Char('\n'));
}

MessageBar::MessageBar(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), icon_(new QLabel(this)), scroll_(new QScrollArea(this)),
      text_(new SelectableLabel(this)), close_(new QToolButton(this)) {
    setObjectName(QStringLiteral("messageBar"));
    applyBackground(this, ColorRole::ControlBackground);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(12);

    icon_->setFixedSize(20, 20);
    layout->addWidget(icon_, 0, Qt::AlignTop);

    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text_->setAutoFillBackground(false);
    // The text, not its scroll area, is the bar's keyboard stop: there it can be
    // selected (Shift and the arrows, Ctrl+A) and copied.
    scroll_->setFocusPolicy(Qt::NoFocus);
    text_->setObjectName(QStringLiteral("messageText"));
    text_->setFocusPolicy(Qt::StrongFocus);
    // The ring is drawn by the bar around the text area, in its margins, so that the
    // text area stays exactly as tall as its text.
    text_->installEventFilter(this);
    scroll_->setWidget(text_);
    layout->addWidget(scroll_, 1);

    close_->setAutoRaise(true);
    close_->setIcon(symbolIcon(QStringLiteral("xmark")));
    close_->setIconSize(QSize(14, 14));
    layout->addWidget(close_, 0, Qt::AlignTop);
    connect(close_, &QToolButton::clicked, this, &MessageBar::dismiss);

    connect(&model_, &AppModel::messageChanged, this, &MessageBar::refresh);
    connect(&model_, &AppModel::failureChanged, this, &MessageBar::refresh);
    connect(&model_, &AppModel::languageChanged, this, &MessageBar::refresh);
    refresh();
}

void MessageBar::dismiss() {
    model_.setMessage(QString());
    model_.setFailure(QString());
}

void MessageBar::refresh() {
    warning_ = !model_.failure().isEmpty();
    const QIcon icon = warning_ ? symbolIcon(QStringLiteral("exclamationmark.triangle"), roleColor(ColorRole::Warning))
                                : symbolIcon(QStringLiteral("checkmark.circle"), roleColor(ColorRole::Accent));
    icon_->setPixmap(icon.pixmap(QSize(20, 20), devicePixelRatioF()));
    text_->setText(messageBarText(model_.message(), model_.failure()));
    close_->setAccessibleName(model_.text(QStringLiteral("关闭提示")));
    close_->setToolTip(close_->accessibleName());
    fitHeight();
}

bool MessageBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == text_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
    return QWidget::eventFilter(watched, event);
}

void MessageBar::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!text_->hasFocus()) return;
    QPainter painter(this);
    painter.setPen(QPen(roleColor(ColorRole::Accent), 2));
    painter.drawRect(scroll_->geometry().adjusted(-4, -3, 4, 3));
}

void MessageBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitHeight();
}

// The text area is exactly as tall as its text up to the limit, with no scroll bar;
// a taller text scrolls at the limit, its scroll bar always shown. The width is the
// scroll area's own: while the bar is being shown its viewport may still have the
// size it had before the layout placed it.
void MessageBar::fitHeight() {
    const int width = qMax(1, scroll_->width());
    const int wanted = qMax(text_->heightForWidth(width), text_->fontMetrics().lineSpacing());
    const bool scrolls = wanted > maximumTextHeight;
    scroll_->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    const int height = scrolls ? maximumTextHeight : wanted;
    if (scroll_->minimumHeight() != height || scroll_->maximumHeight() != height) scroll_->setFixedHeight(height);
}

}  // namespace usbmelodrift::ui

