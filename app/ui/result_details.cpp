/*
 * Shows the outcome of a copy as text lines inside a collapsible group. The constructor builds the
 * group once and keeps its own copy of the result, so a change of language can rebuild the lines
 * from it at any time. Paths are shown as they are, while the title, the hint and the warnings go
 * through the model's translation.
 */
#include "app/ui/result_details.hpp"

#include "app/model/app_model.hpp"
#include "app/ui/ui_style.hpp"
#include "app/ui/widgets.hpp"

#include <QToolButton>
#include <QVBoxLayout>

namespace usbmelodrift::ui {

ResultDetails::ResultDetails(AppModel& model, const PrepareResult& result, QWidget* parent)
    : QWidget(parent), model_(model), result_(result), disclosure_(new Disclosure(this)) {
    setObjectName(QStringLiteral("resultDetails"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(disclosure_);
    applyTextStyle(disclosure_->header(), TextStyle::Callout);
    body_ = new QWidget;
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(0, 6, 0, 0);
    bodyLayout_->setSpacing(7);
    disclosure_->setContent(body_);
    connect(&model_, &AppModel::languageChanged, this, &ResultDetails::refresh);
    refresh();
}

// Collects the labels from the layout in display order: output path, manifest path, hint, then the
// warnings, so a result with 2 warnings gives 5 entries. The pointers last until the next refresh,
// which deletes the labels.
QList<QLabel*> ResultDetails::lines() const {
    QList<QLabel*> found;
    for (int i = 0; i < bodyLayout_->count(); ++i)
        if (auto* label = qobject_cast<QLabel*>(bodyLayout_->itemAt(i)->widget())) found << label;
    return found;
}

void ResultDetails::refresh() {
    disclosure_->setTitle(model_.text(QStringLiteral("查看复制详情")));
    while (QLayoutItem* item = bodyLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Word wrap and plain text apply to both kinds of label, so a path containing markup
    // characters is shown literally. Just the two paths are made selectable.
    const auto addLine = [this](const QString& text, TextStyle style, ColorRole color, bool selectable) {
        QLabel* line = selectable ? new SelectableLabel(text, body_) : new QLabel(text, body_);
        line->setTextFormat(Qt::PlainText);
        line->setWordWrap(true);
        applyTextStyle(line, style);
        applyForeground(line, color);
        bodyLayout_->addWidget(line);
    };
    addLine(QString::fromStdString(result_.outputPath), TextStyle::Callout, ColorRole::Primary, true);
    addLine(QString::fromStdString(result_.manifestPath), TextStyle::Caption, ColorRole::Primary, true);
    addLine(model_.text(QStringLiteral("copy.finishedHint")), TextStyle::Caption, ColorRole::Primary, false);
    for (const std::string& warning : result_.warnings)
        addLine(model_.language().errorMessageFor(QString::fromStdString(warning)), TextStyle::Caption,
                ColorRole::Warning, false);
}

}  // namespace usbmelodrift::ui
