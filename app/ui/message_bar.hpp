#pragma once

// The bar at the foot of the main column while the model has something to say: the
// information text and then the warning text, selectable, as tall as the text up to
// 95 pixels and scrolling beyond, with a close button that empties both.

#include <QWidget>

class QLabel;
class QScrollArea;
class QToolButton;

namespace usbmelodrift {
class AppModel;
}

namespace usbmelodrift::ui {

class SelectableLabel;

// The message first, then the failure, each only when non-empty, one per line.
QString messageBarText(const QString& message, const QString& failure);

class MessageBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int maximumTextHeight = 95;

    explicit MessageBar(AppModel& model, QWidget* parent = nullptr);

    // The close button's action: empties the message, then the failure.
    void dismiss();
    void refresh();

    // Whether the icon is the warning triangle (else the check mark circle).
    bool showsWarning() const { return warning_; }
    SelectableLabel* textLabel() const { return text_; }
    QScrollArea* scrollArea() const { return scroll_; }
    QToolButton* closeButton() const { return close_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitHeight();

    AppModel& model_;
    QLabel* icon_;
    QScrollArea* scroll_;
    SelectableLabel* text_;
    QToolButton* close_;
    bool warning_ = false;
};

}  // namespace usbmelodrift::ui
