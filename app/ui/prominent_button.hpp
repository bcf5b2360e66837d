#pragma once

// The filled, accent-coloured button of a page's main action (review, copy, save).

#include <QPushButton>

namespace usbmelodrift::ui {

class ProminentButton : public QPushButton {
    Q_OBJECT
public:
    explicit ProminentButton(QWidget* parent = nullptr);
    explicit ProminentButton(const QString& text, QWidget* parent = nullptr);
};

}  // namespace usbmelodrift::ui
