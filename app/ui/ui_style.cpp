#include "app/ui/ui_style.hpp"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QWidget>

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

}  // namespace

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
    auto* label = new QLabel(text, parent);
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
