#include "app/ui/prominent_button.hpp"

namespace usbmelodrift::ui {

ProminentButton::ProminentButton(QWidget* parent) : ProminentButton(QString(), parent) {}

ProminentButton::ProminentButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral(
        "QPushButton { background: palette(highlight); color: palette(highlighted-text);"
        " border: 2px solid transparent; border-radius: 6px; padding: 3px 12px; }"
        "QPushButton:focus { border-color: rgba(255, 255, 255, 190); }"
        "QPushButton:hover { background: palette(highlight); }"
        "QPushButton:pressed { background: palette(dark); }"
        "QPushButton:disabled { background: palette(midlight); color: palette(mid); }"));
}

}  // namespace usbmelodrift::ui
