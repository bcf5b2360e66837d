#pragma once

// The copy page: what is selected, where it comes from, the target and the copy
// options with the review button, and the lines of the last copy's result.
// Everything that starts work is disabled while the model is busy; the result's
// disclosure stays usable.

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace usbmelodrift {
class AppModel;
}

namespace usbmelodrift::ui {

class DestinationControls;
class PlayerProfileLine;
class ProminentButton;
class ResultDetails;
class SelectableLabel;

// The target, the folder name, the numbered-names option, the review button, the
// player rule in use for the target and two hints.
class CopyControls : public QWidget {
    Q_OBJECT
public:
    explicit CopyControls(AppModel& model, QWidget* parent = nullptr);

    DestinationControls* destination() const { return destination_; }

private:
    void refresh();

    AppModel& model_;
    DestinationControls* destination_;
    QLineEdit* folderName_;
    QCheckBox* numbered_;
    ProminentButton* review_;
    PlayerProfileLine* player_;
    QLabel* help_;
    QLabel* searchHint_;
};

class CopyPage : public QWidget {
    Q_OBJECT
public:
    explicit CopyPage(AppModel& model, QWidget* parent = nullptr);

    CopyControls* controls() const { return controls_; }
    // The result lines, while the model holds a copy result.
    ResultDetails* resultDetails() const { return result_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshSummary();
    void refreshResult();

    AppModel& model_;
    QVBoxLayout* column_;
    QLabel* summary_;
    SelectableLabel* source_;
    CopyControls* controls_;
    ResultDetails* result_ = nullptr;
};

}  // namespace usbmelodrift::ui
