/*
 * Shows the running operation as the model reports it and lets the user cancel it. The model
 * signals connected here all lead to refresh(), which reads the whole state anew, so the bar
 * stores no progress of its own. A click on the button and the Escape key both end in cancel(),
 * which only asks the model; the texts change when the model signals back. Escape is caught by an
 * event filter that showEvent() puts on the top-level window, so it works only once the bar has
 * been shown inside one.
 */
#include "app/ui/operation_bar.hpp"

#include "app/model/app_model.hpp"
#include "app/ui/formatting.hpp"
#include "app/ui/ui_style.hpp"
#include "app/ui/widgets.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QKeyEvent>
#include <QShowEvent>
#include <QVBoxLayout>

#include <cmath>

namespace usbmelodrift::ui {

namespace {

constexpr int progressSteps = 1000;

}  // namespace

// Totals of 0 and 1 both divide by 1, so an empty operation gives 0 / 1 = 0 instead of a division
// by zero. A count above its total is held at a full bar: 5 of 0 gives 5, clamped to 1.
double progressFraction(long long completedFiles, long long totalFiles) {
    const double denominator = totalFiles >= 2 ? static_cast<double>(totalFiles) : 1.0;
    const double fraction = static_cast<double>(completedFiles) / denominator;
    if (std::isnan(fraction) || fraction < 0) return 0;
    if (fraction > 1) return 1;
    return fraction;
}

OperationBar::OperationBar(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), status_(new QLabel(this)), count_(new QLabel(this)),
      cancelButton_(new QPushButton(this)), progressBar_(new ActivityBar(this)),
      currentFile_(new ElidedLabel(this, Qt::ElideMiddle)) {
    setObjectName(QStringLiteral("operationBar"));
    applyBackground(this, ColorRole::ControlBackground);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(7);

    auto* row = new QHBoxLayout;
    status_->setTextFormat(Qt::PlainText);
    applyTextStyle(status_, TextStyle::Body, QFont::Medium);
    count_->setTextFormat(Qt::PlainText);
    applyForeground(count_, ColorRole::Secondary);
    row->addWidget(status_);
    row->addStretch(1);
    row->addWidget(count_);
    row->addWidget(cancelButton_);
    layout->addLayout(row);

    progressBar_->setTextVisible(false);
    progressBar_->setMaximumHeight(8);
    layout->addWidget(progressBar_);

    applyTextStyle(currentFile_, TextStyle::Caption);
    applyForeground(currentFile_, ColorRole::Secondary);
    layout->addWidget(currentFile_);

    connect(cancelButton_, &QPushButton::clicked, this, &OperationBar::cancel);

    for (auto signal : {&AppModel::busyLabelChanged, &AppModel::progressChanged,
                        &AppModel::cancelRequestedChanged, &AppModel::languageChanged}) {
        connect(&model_, signal, this, &OperationBar::refresh);
    }
    connect(&model_, &AppModel::busyChanged, this, &OperationBar::refresh);
    refresh();
}

void OperationBar::cancel() {
    // The state is asked again here because the operation may have ended between the key press or
    // click and this call.
    if (!model_.busy()) return;
    model_.cancel();
}

// Escape reaches the window when the widget with the focus does not use it itself
// (a menu, a popup or an editor that closes on Escape keeps it).
void OperationBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QWidget* top = window();
    // A bar without a parent is its own window and gets no filter. The second test keeps repeated
    // showing from installing the filter again; after a move to another window the old one is
    // released first. The guarded pointer turns null when the watched window is destroyed.
    if (top == this || top == watchedWindow_) return;
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = top;
    watchedWindow_->installEventFilter(this);
}

bool OperationBar::eventFilter(QObject* watched, QEvent* event) {
    // Only a plain Escape counts, and only while the bar is visible with its button enabled. In
    // any other case the key passes on to the window, so a hidden bar or a cancellation already
    // under way does not swallow it.
    if (watched == watchedWindow_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier && isVisible() &&
        cancelButton_->isEnabled()) {
        cancel();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void OperationBar::refresh() {
    status_->setText(model_.cancelRequested() ? model_.text(QStringLiteral("native.cancelling"))
                                              : model_.busyLabel());
    cancelButton_->setText(model_.text(QStringLiteral("native.cancel")));
    // Disabling the button also switches off Escape, as eventFilter() tests it, so one request is
    // not sent twice.
    cancelButton_->setEnabled(!model_.cancelRequested());

    const OptionalProgress& progress = model_.progress();
    if (progress && progress->phase == "scanning") {
        // A scan knows no total: a busy bar, the files read so far and the folder.
        const QString count = formatCount(static_cast<std::uint64_t>(progress->completedFiles),
                                          interfaceLocale(model_.language().code()));
        count_->setText(model_.text(QStringLiteral("scan.filesRead"), {{QStringLiteral("count"), count}}));
        count_->show();
        progressBar_->setRange(0, 0);
        currentFile_->setText(QString::fromStdString(progress->currentFile));
        currentFile_->show();
    } else if (progress) {
        count_->setText(QStringLiteral("%1 / %2")
                            .arg(static_cast<long long>(progress->completedFiles))
                            .arg(static_cast<long long>(progress->totalFiles)));
        count_->show();
        progressBar_->setRange(0, progressSteps);
        // The bar counts in thousandths, rounded to the nearest: 3 of 8 files gives 0.375 and the
        // value 375, 2 of 3 gives 667.
        progressBar_->setValue(static_cast<int>(
            std::lround(progressFraction(progress->completedFiles, progress->totalFiles) * progressSteps)));
        currentFile_->setText(QString::fromStdString(progress->currentFile));
        currentFile_->show();
    } else {
        count_->clear();
        count_->hide();
        // A range of 0..0 is the busy bar: a sliding block, never a full bar.
        progressBar_->setRange(0, 0);
        currentFile_->setText(QString());
        currentFile_->hide();
    }
}

}  // namespace usbmelodrift::ui
