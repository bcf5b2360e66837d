#include "app/ui/prominent_button.hpp"

namespace usbmelodrift::ui {

ProminentButton::ProminentButton(QWidget* parent) : ProminentButton(QString(), parent) {}

ProminentButton::ProminentButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // With the keyboard, its edge turns the colour of text: a ring that stands out from
    // the accent fill and from the window around it, in a light and a dark theme alike,
    // in place of the style's thin frame inside the fill.
    setStyleSheet(QStringLiteral(
        "QPushButton { background: palette(highlight); color: palette(highlighted-text);"
        " border: 2px solid palette(highlight); border-radius: 6px; padding: 3px 12px; outline: none; }"
        "QPushButton:focus { border-color: palette(text); }"
        "QPushButton:hover { background: palette(highlight); }"
        "QPushButton:pressed { background: palette(dark); border-color: palette(dark); }"
        "QPushButton:pressed:focus { border-color: palette(text); }"
        "QPushButton:disabled { background: palette(midlight); border-color: palette(midlight);"
        " color: palette(mid); }"));
}

}  // namespace usbmelodrift::ui
