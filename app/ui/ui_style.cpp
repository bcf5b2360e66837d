#include "app/ui/ui_style.hpp"

#include "app/ui/widgets.hpp"

#include <QApplication>
#include <QFontMetricsF>
#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QProxyStyle>
#include <QStyleOptionButton>
#include <QTextLayout>
#include <QWidget>
#include <QtMath>

namespace usbmelodrift::ui {

namespace {

double scaleOf(TextStyle style) {
    switch (style) {
    case TextStyle::LargeTitle: return 1.6;
    case TextStyle::Title2: return 1.25;
    case TextStyle::Headline: return 1.0;
    case TextStyle::Body: return 1.0;
    case TextStyle::Callout: return 0.95;
    case TextStyle::Caption: return 0.85;
    }
    return 1.0;
}

// The window background of the palette, slightly mixed toward its text colour, so
// that controls stand apart from the window in both light and dark themes.
QColor mix(const QColor& a, const QColor& b, double amountOfB) {
    return QColor::fromRgbF(static_cast<float>(a.redF() * (1 - amountOfB) + b.redF() * amountOfB),
                            static_cast<float>(a.greenF() * (1 - amountOfB) + b.greenF() * amountOfB),
                            static_cast<float>(a.blueF() * (1 - amountOfB) + b.blueF() * amountOfB));
}

// The characters that reach furthest from the baseline among the window's texts:
// marks stacked above Latin capitals, Thai vowel and tone marks above and below a
// consonant, descenders and the low underscore of the program's numbered names.
const QString farReachingText = QStringLiteral(u"\u1EA2\u1EBE\u1ED6\u1ED4\u00C9\u00C5\u00C7_gjpqy|"
                                               u" \u0E1B\u0E31\u0E49\u0E0D\u0E39");

class WindowStyle : public QProxyStyle {
public:
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget) const override {
        QSize size = QProxyStyle::sizeFromContents(type, option, contents, widget);
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (type == CT_PushButton && button && !button->text.isEmpty()) {
            const int frame = 2 * pixelMetric(PM_DefaultFrameWidth, option, widget);
            size.setWidth(qMax(size.width(), contents.width() + frame + 2 * sideRoom(widget ? widget->font() : QFont())));
        }
        return size;
    }
};

}  // namespace

void useWindowStyle() { QApplication::setStyle(new WindowStyle); }

int sideRoom(const QFont& font) { return QFontMetrics(font).height() * 2 / 3; }

// Asked at every paint of a row or a label, so kept per font (GUI thread only).
LineRoom lineRoom(const QFont& font) {
    static QHash<QString, LineRoom> rooms;
    const QString key = font.key();
    const auto found = rooms.constFind(key);
    if (found != rooms.constEnd()) return *found;
    const LineRoom room = lineRoom(font, farReachingText);
    rooms.insert(key, room);
    return room;
}

LineRoom lineRoom(const QFont& font, const QString& text) {
    // Whole pixels as the font's own metrics round them; more only where the text
    // reaches further.
    const QFontMetrics metrics(font);
    LineRoom room{metrics.ascent(), metrics.descent()};
    if (!text.isEmpty()) {
        // Laid out as it is drawn, so that a fallback font's taller line counts too.
        QTextLayout layout(text, font);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (line.isValid()) {
            line.setLineWidth(1e6);
            room.ascent = qMax(room.ascent, qRound(line.ascent()));
            room.descent = qMax(room.descent, qRound(line.descent()));
        }
        layout.endLayout();
        // The ink itself: marks above a capital may rise above every font's ascent.
        const QRectF ink = QFontMetricsF(font).boundingRect(text);
        room.ascent = qMax(room.ascent, qRound(-ink.top()));
        room.descent = qMax(room.descent, qRound(ink.bottom()));
    }
    return room;
}

QFont textFont(TextStyle style) { return textFont(style, QApplication::font()); }

QFont textFont(TextStyle style, const QFont& base) {
    QFont font = base;
    const double scale = scaleOf(style);
    if (scale != 1.0) {
        if (base.pointSizeF() > 0) {
            font.setPointSizeF(base.pointSizeF() * scale);
        } else if (base.pixelSize() > 0) {
            font.setPixelSize(qMax(1, qRound(base.pixelSize() * scale)));
        }
    }
    if (style == TextStyle::Headline) font.setWeight(QFont::Bold);
    return font;
}

QColor roleColor(ColorRole role) { return roleColor(role, QApplication::palette()); }

QColor roleColor(ColorRole role, const QPalette& palette) {
    switch (role) {
    case ColorRole::WindowBackground: return palette.color(QPalette::Window);
    case ColorRole::ControlBackground:
        return mix(palette.color(QPalette::Window), palette.color(QPalette::WindowText), 0.04);
    case ColorRole::TextBackground: return palette.color(QPalette::Base);
    case ColorRole::Accent: return palette.color(QPalette::Highlight);
    case ColorRole::Primary: return palette.color(QPalette::WindowText);
    case ColorRole::Secondary: {
        // PlaceholderText is the desktop's quiet text; some styles leave it equal to
        // the text colour, so fall back to a blend then.
        const QColor quiet = palette.color(QPalette::PlaceholderText);
        if (quiet != palette.color(QPalette::WindowText)) return quiet;
        return mix(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.45);
    }
    case ColorRole::Warning: return QColor(0xF0, 0x8A, 0x00);
    }
    return palette.color(QPalette::WindowText);
}

void applyTextStyle(QWidget* widget, TextStyle style) {
    widget->setFont(textFont(style, QApplication::font(widget)));
}

void applyTextStyle(QWidget* widget, TextStyle style, QFont::Weight weight) {
    QFont font = textFont(style, QApplication::font(widget));
    font.setWeight(weight);
    widget->setFont(font);
}

void applyForeground(QWidget* widget, ColorRole role) {
    QPalette palette = widget->palette();
    const QColor color = roleColor(role, QApplication::palette());
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, color);
        palette.setColor(group, QPalette::Text, color);
        palette.setColor(group, QPalette::ButtonText, color);
    }
    widget->setPalette(palette);
}

void applyBackground(QWidget* widget, ColorRole role) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, roleColor(role, QApplication::palette()));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

QLabel* textLine(const QString& text, QWidget* parent, TextStyle style) {
    auto* label = new WholeLineLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    applyTextStyle(label, style);
    return label;
}

QLabel* secondaryText(QLabel* label) {
    applyForeground(label, ColorRole::Secondary);
    return label;
}

QWidget* makeDivider(Qt::Orientation orientation, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText,
                     mix(QApplication::palette().color(QPalette::Window),
                         QApplication::palette().color(QPalette::WindowText), 0.18));
    line->setPalette(palette);
    return line;
}

}  // namespace usbmelodrift::ui
