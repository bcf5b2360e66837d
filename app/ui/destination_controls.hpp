#pragma once

// The write target row shared by the copy, play-order test and device history
// pages: a picker of the acceptable USB drives (with a placeholder row for "no
// target" and, when the target is a folder on a drive, a row for that folder), a
// refresh button and a button that picks a folder on a drive; below it the target
// path, and a note when no drive is listed and no target is chosen.
//
// The picker follows the model: it is refilled (with its signals blocked) whenever
// the drives or the target change, and only a change of the chosen row reaches the
// model, so choosing the row that is already chosen leaves the target alone.

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace usbmelodrift {
class AppModel;
}

namespace usbmelodrift::ui {

class SelectableLabel;

class DestinationControls : public QWidget {
    Q_OBJECT
public:
    explicit DestinationControls(AppModel& model, QWidget* parent = nullptr);

    QComboBox* picker() const { return picker_; }

private:
    void refill();
    void refresh();
    void choose(int index);

    AppModel& model_;
    QComboBox* picker_;
    QToolButton* refresh_;
    QPushButton* folder_;
    SelectableLabel* path_;
    QLabel* noUSB_;
};

}  // namespace usbmelodrift::ui
