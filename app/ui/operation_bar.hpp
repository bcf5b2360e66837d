#pragma once

// The bar at the foot of the main column while the model runs a busy operation:
// what runs, how far a file operation has come, and Cancel (also the Escape key).

#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace usbmelodrift {
class AppModel;
}

namespace usbmelodrift::ui {

class ElidedLabel;

// completedFiles over totalFiles, dividing by 1 for totals below 2, clamped to
// [0, 1] (not-a-number gives 0).
double progressFraction(long long completedFiles, long long totalFiles);

class OperationBar : public QWidget {
    Q_OBJECT
public:
    explicit OperationBar(AppModel& model, QWidget* parent = nullptr);

    // The Cancel button's action: nothing while idle; otherwise asks the model to
    // cancel (it marks the request and tells the engine the request ID in flight).
    void cancel();

    // Re-reads everything shown from the model.
    void refresh();

    QLabel* statusLabel() const { return status_; }
    QLabel* countLabel() const { return count_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QProgressBar* progressBar() const { return progressBar_; }
    ElidedLabel* currentFileLabel() const { return currentFile_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppModel& model_;
    QLabel* status_;
    QLabel* count_;
    QPushButton* cancelButton_;
    QProgressBar* progressBar_;
    ElidedLabel* currentFile_;
    QPointer<QWidget> watchedWindow_;
};

}  // namespace usbmelodrift::ui
