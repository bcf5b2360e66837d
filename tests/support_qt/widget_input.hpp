#pragma once

// Input the way a user gives it, sent straight to a widget.

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPoint>
#include <QString>
#include <QWidget>

namespace usbmelodrift::testsupport {

inline void sendClick(QWidget* widget, QPoint at) {
    const QPointF local(at);
    const QPointF global(widget->mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

inline void sendKey(QWidget* widget, Qt::Key key, const QString& text = {},
                    Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(widget, &release);
}

// A key pressed on the widget that has the keyboard focus.
inline void pressKey(Qt::Key key, const QString& text = {}, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    if (QWidget* focus = QApplication::focusWidget()) sendKey(focus, key, text, modifiers);
}

// Makes a window the active one, so that it takes the keyboard focus.
inline bool activate(QWidget* window) {
    window->show();
    window->activateWindow();
    // The platform's own activation comes as a posted event.
    QCoreApplication::processEvents();
    QApplication::setActiveWindow(window);
    return window->isActiveWindow();
}

} // namespace usbmelodrift::testsupport
