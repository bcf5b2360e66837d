/*
 * Builds the copy page and keeps it in step with the model. CopyPage lays out a summary, the
 * source line, the CopyControls block and, while there is a copy result, its detail lines. Edits
 * go from the widgets' signals to the model's setters; the model's change signals come back to
 * refresh(), refreshSummary() or refreshResult(), which read the model again instead of receiving
 * the new values. Both constructors end with a refresh, so the widgets it writes to must exist by
 * then.
 */
#include "app/ui/copy_page.hpp"

#include "app/model/app_model.hpp"
#include "app/ui/destination_controls.hpp"
#include "app/ui/formatting.hpp"
#include "app/ui/player_profile_line.hpp"
#include "app/ui/prominent_button.hpp"
#include "app/ui/result_details.hpp"
#include "app/ui/ui_style.hpp"
#include "app/ui/widgets.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace usbmelodrift::ui {

namespace {

// Plain text format keeps Qt from rendering a string that looks like markup as rich text. The
// parent owns the label, and `name` is read as Latin-1.
QLabel* captionLine(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    applyTextStyle(label, TextStyle::Caption);
    applyForeground(label, ColorRole::Secondary);
    return label;
}

}  // namespace

// Most texts and the enabled states are left to the refresh() at the end, so the first fill and a
// later language change take the same path.
CopyControls::CopyControls(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("copyControls"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    destination_ = new DestinationControls(model_, this);
    column->addWidget(destination_);
    folderName_ = new QLineEdit(this);
    folderName_->setObjectName(QStringLiteral("folderNameField"));
    folderName_->setText(model_.folderName());
    column->addWidget(folderName_);
    numbered_ = new QCheckBox(this);
    numbered_->setObjectName(QStringLiteral("numberedNamesToggle"));
    column->addWidget(numbered_);
    auto* reviewRow = new QHBoxLayout;
    reviewRow->addStretch(1);
    review_ = new ProminentButton(this);
    review_->setObjectName(QStringLiteral("reviewCopyButton"));
    reviewRow->addWidget(review_);
    column->addLayout(reviewRow);
    player_ = new PlayerProfileLine(model_, this);
    column->addWidget(player_);
    help_ = captionLine(this, "copyHelp");
    searchHint_ = captionLine(this, "copySearchHint");
    column->addWidget(help_);
    column->addWidget(searchHint_);

    // The model drops the prepared copy and the last result when an option changes.
    connect(folderName_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setFolderName(text); });
    // clicked comes from the user; toggled would also fire for the setChecked() in refresh() and
    // send the model its own value back.
    connect(numbered_, &QCheckBox::clicked, this, [this](bool on) { model_.setNumberedNames(on); });
    connect(review_, &QPushButton::clicked, this, [this] { model_.reviewCopy(); });
    // A loop over a braced list needs one pointer-to-member type for the whole list, so a signal
    // with other parameters has to be connected on its own.
    for (auto signal : {&AppModel::folderNameChanged, &AppModel::numberedNamesChanged, &AppModel::selectedIDsChanged,
                        &AppModel::tracksChanged, &AppModel::targetDeviceChanged, &AppModel::sourceDeviceChanged,
                        &AppModel::activePlayerChanged, &AppModel::activePlayerDeviceIDChanged,
                        &AppModel::languageChanged})
        connect(&model_, signal, this, &CopyControls::refresh);
    connect(&model_, &AppModel::busyChanged, this, &CopyControls::refresh);
    refresh();
}

// Runs for each connected signal without knowing which one came, so it sets everything from the
// model again.
void CopyControls::refresh() {
    const bool idle = !model_.busy();
    // The user's typing comes back here through folderNameChanged. Setting the same text again
    // would move the cursor to the end and clear the undo history, so only a differing text is
    // written.
    if (folderName_->text() != model_.folderName()) folderName_->setText(model_.folderName());
    folderName_->setPlaceholderText(model_.text(QStringLiteral("copy.optionalFolder")));
    folderName_->setAccessibleName(folderName_->placeholderText());
    folderName_->setEnabled(idle);
    numbered_->setText(model_.text(QStringLiteral("给复制的文件加序号")));
    numbered_->setChecked(model_.numberedNames());
    numbered_->setEnabled(idle);
    review_->setText(model_.text(QStringLiteral("copy.review")));
    // Review needs three things at once: an idle model, a selection count above zero and a target
    // device. A target path without a device is not enough.
    const bool anySelected = model_.selectionSummary().count > 0;
    review_->setEnabled(idle && anySelected && model_.targetDevice().has_value());
    const OptionalPlayer player = model_.targetPlayer();
    // With no player for the target the line is hidden and keeps its earlier content; the optional
    // is read only when it holds a value.
    player_->setVisible(player.has_value());
    if (player) player_->setPlayer(*player);
    help_->setText(model_.text(QStringLiteral("copy.help")));
    searchHint_->setText(model_.text(QStringLiteral("copy.searchHint")));
}

CopyPage::CopyPage(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("copyPage"));
    auto* canvas = new QWidget;
    auto* canvasLayout = new QHBoxLayout(canvas);
    canvasLayout->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget(canvas);
    content->setMaximumWidth(880);
    // The content keeps to the left and never grows wider than 880.
    canvasLayout->addWidget(content, 1);
    // The spacer has stretch 0, so it gets width only once the content has reached its maximum: on
    // a canvas 1200 wide the content stops at 880 and the spacer takes the rest.
    canvasLayout->addStretch(0);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(makeRoomScroll(canvas, this));

    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(24, 24, 24, 24);
    column_->setSpacing(20);
    summary_ = new QLabel(content);
    summary_->setObjectName(QStringLiteral("copySummary"));
    summary_->setWordWrap(true);
    applyTextStyle(summary_, TextStyle::Title2, QFont::DemiBold);
    source_ = new SelectableLabel(content);
    source_->setObjectName(QStringLiteral("copySourceLabel"));
    applyTextStyle(source_, TextStyle::Callout);
    applyForeground(source_, ColorRole::Secondary);
    controls_ = new CopyControls(model_, content);
    column_->addWidget(summary_);
    column_->addWidget(source_);
    column_->addWidget(controls_);
    // This stretch stays the last item of the column: it pushes the content to the top, and
    // refreshResult() counts on it when it places the result lines.
    column_->addStretch(1);

    for (auto signal : {&AppModel::tracksChanged, &AppModel::selectedIDsChanged, &AppModel::sourceRootChanged,
                        &AppModel::languageChanged})
        connect(&model_, signal, this, &CopyPage::refreshSummary);
    connect(&model_, &AppModel::copyResultChanged, this, &CopyPage::refreshResult);
    refreshSummary();
    refreshResult();
}

void CopyPage::refreshSummary() {
    summary_->setText(selectionLine(model_));
    source_->setText(model_.sourceRootLabel());
}

// Returns early when the shown result has the same output path, manifest path and warnings, so a
// repeated signal neither rebuilds the lines nor collapses a disclosure the user has opened.
void CopyPage::refreshResult() {
    const auto& result = model_.copyResult();
    if (result && result_ && result_->result().outputPath == result->outputPath &&
        result_->result().manifestPath == result->manifestPath && result_->result().warnings == result->warnings)
        return;
    // A new result comes into view collapsed; no result, no lines.
    delete result_;
    // showEvent() and resultDetails() use this pointer, so it must not keep the address of the
    // deleted widget when there is no new result.
    result_ = nullptr;
    if (!result) return;
    result_ = new ResultDetails(model_, *result, column_->parentWidget());
    // Inserts before the closing stretch. With summary, source, controls and stretch in the
    // column, count() is 4 and the result goes in at index 3, right below the controls.
    column_->insertWidget(column_->count() - 1, result_);
}

// Coming back to the page collapses the result's disclosure again, as for a new result. There may
// be no result at all, hence the test.
void CopyPage::showEvent(QShowEvent* event) {
    if (result_) result_->disclosure()->setExpanded(false);
    QWidget::showEvent(event);
}

}  // namespace usbmelodrift::ui
