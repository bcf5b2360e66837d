/*
 * Guides the user through a play-order test: write four tones to a target, type the order heard,
 * then see which rule fits and save it for the player. build() creates the whole content and
 * connects the inputs to the model. From then on the model's signals drive refresh(), which copies
 * values and enabled states into the widgets and ends in refreshResult(), while refreshDetails()
 * handles the lines of the last tone copy. A language change runs build() again, which replaces
 * the content and points the members at the new widgets. Typed text and the shown result survive
 * this because they live in the model.
 */
#include "app/ui/diagnose_page.hpp"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/model/app_model.hpp"
#include "app/ui/destination_controls.hpp"
#include "app/ui/prominent_button.hpp"
#include "app/ui/result_details.hpp"
#include "app/ui/ui_style.hpp"
#include "app/ui/widgets.hpp"

namespace usbmelodrift::ui {

namespace {

// Returns the layout inside the new box, not the box: callers add their rows to it, while the box
// itself already sits in `into`.
QVBoxLayout* groupBox(const QString& title, QWidget* parent, QVBoxLayout* into) {
    auto* box = new QGroupBox(title, parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(12);
    into->addWidget(box);
    return layout;
}

// Goes through the language's errorMessageFor() in refreshResult(), not through model.text() like
// the page's other texts.
const char* const invalidOrderMessage = "请依次输入听到的 4 个编号，每个编号（1–4）恰好出现一次。";

} // namespace

// Gives the untranslated texts, which refreshResult() passes through model.text(). The rule is
// compared by its identifier, not by its label.
DiagnosePage::RuleTexts DiagnosePage::ruleTexts(const QString& rule) {
    if (rule == "filename") {
        return {"本次结果与测试文件的文件名顺序一致。", "返回整理，排好列表后保留“给复制的文件加序号”，再复制到 U 盘试播。"};
    }
    if (rule == "creation") {
        return {"本次结果与测试文件逐个写入的顺序一致。它不等于已检测到磁盘上的原始 FAT 顺序。",
                "返回整理，排好列表后复制到 U 盘，再放入播放器试播。"};
    }
    if (rule == "title") {
        return {"本次结果与测试文件中标题标签的顺序一致。",
                "播放器可能优先使用歌曲标题标签。仅添加文件名编号未必有效；此版本不会修改音乐标签。"};
    }
    // The fallthrough case: a rule other than the three tested above gets the track-number texts.
    // A new rule needs its own branch before this line, or it will be explained as track order.
    return {"本次结果与测试文件中音轨编号标签的顺序一致。",
            "播放器可能优先使用音轨标签。此版本不会修改音乐标签，可先按音轨编号查看现有顺序。"};
}

DiagnosePage::DiagnosePage(AppModel& model, QWidget* parent) : QWidget(parent), model(model) {
    setObjectName("diagnosePage");
    // Has to come before build(), which looks up the scroll area among the page's direct children
    // and uses it without a null test.
    makePageScroll(this);
    build();

    // Most texts are set once while the widgets are made, so refresh() alone would leave them in
    // the old language.
    connect(&model, &AppModel::languageChanged, this, [this] { build(); });
    connect(&model, &AppModel::busyChanged, this, &DiagnosePage::refresh);
    for (auto signal : {&AppModel::targetPathChanged, &AppModel::targetDeviceChanged,
                        &AppModel::diagnosticInFolderChanged, &AppModel::diagnosticFolderChanged,
                        &AppModel::heardSequenceChanged, &AppModel::showDiagnosisChanged,
                        &AppModel::playerNameChanged}) {
        connect(&model, signal, this, &DiagnosePage::refresh);
    }
    // The result lines have a signal of their own, so typing or a change of the busy state does
    // not rebuild them.
    connect(&model, &AppModel::diagnosticResultChanged, this, &DiagnosePage::refreshDetails);
}

// Makes a complete new content widget, puts it in the scroll area in place of the old one, then
// fills it from the model. It can run repeatedly: connections made here end with the widgets they
// belong to, whereas those to the page itself are made once, in the constructor.
void DiagnosePage::build() {
    auto* scroll = findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
    // Has no parent until setWidget() below hands it to the scroll area.
    content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(22);
    layout->setAlignment(Qt::AlignTop);

    auto* title = textLine(QString(), content);
    title->setText(model.text("测试播放顺序"));
    applyTextStyle(title, TextStyle::LargeTitle, QFont::DemiBold);
    layout->addWidget(title);
    auto* subtitle = secondaryText(textLine(QString(), content));
    subtitle->setText(model.text("歌曲顺序不对时，用 4 段提示音找出可能的原因。"));
    layout->addWidget(subtitle);

    // 1. Write the tones.
    QVBoxLayout* write = groupBox(model.text("1. 放入测试音频"), content, layout);
    write->addWidget(new DestinationControls(model, content));
    inFolder = new QCheckBox(model.text("放在新文件夹"), content);
    inFolder->setObjectName("diagnoseInFolder");
    // toggled also fires when code changes the box, so the value is compared first and a state the
    // model already has is not sent back.
    connect(inFolder, &QCheckBox::toggled, this, [this](bool on) {
        if (on != model.diagnosticInFolder()) model.setDiagnosticInFolder(on);
    });
    write->addWidget(inFolder);
    folderName = new QLineEdit(content);
    folderName->setObjectName("diagnoseFolderName");
    folderName->setPlaceholderText(model.text("测试文件夹名称"));
    folderName->setAccessibleName(model.text("测试文件夹名称"));
    folderName->setMaximumWidth(320);
    // textEdited reports the user's typing but not setText(), so the values refresh() writes into
    // the field do not return to the model.
    connect(folderName, &QLineEdit::textEdited, this, [this](const QString& text) { model.setDiagnosticFolder(text); });
    write->addWidget(folderName);
    hint = secondaryText(textLine(QString(), content, TextStyle::Callout));
    hint->setObjectName("diagnoseHint");
    write->addWidget(hint);
    create = new ProminentButton(model.text("创建 4 个测试音频"), content);
    create->setObjectName("diagnoseCreate");
    connect(create, &QPushButton::clicked, this, [this] { model.reviewDiagnostic(); });
    write->addWidget(create, 0, Qt::AlignLeft);
    auto* caption = secondaryText(textLine(QString(), content, TextStyle::Caption));
    caption->setText(model.text("取消或失败后会保留部分文件。重试前确认并移走旧测试文件及清单，或换一个位置。"));
    write->addWidget(caption);

    // 2. Listen and type the order.
    QVBoxLayout* listen = groupBox(model.text("2. 听完填写顺序"), content, layout);
    auto* eject = textLine(QString(), content);
    eject->setText(model.text("安全弹出 U 盘，插入播放器，关闭随机播放和单曲循环。"));
    listen->addWidget(eject);
    auto* start = textLine(QString(), content);
    start->setText(model.text("从整个播放列表的开头开始，跳过原有歌曲，只记下 4 段测试音的先后。"));
    listen->addWidget(start);
    auto* example = secondaryText(textLine(QString(), content));
    example->setText(model.text("每段响几次就记几。例如听到 3、1、4、2 次，就填 3 1 4 2。"));
    listen->addWidget(example);
    auto* row = new QHBoxLayout;
    heard = new QLineEdit(content);
    heard->setObjectName("diagnoseHeard");
    heard->setPlaceholderText(model.text("例如 3 1 4 2"));
    heard->setAccessibleName(model.text("例如 3 1 4 2"));
    heard->setMaximumWidth(230);
    // A new order hides the result of the previous one until the user asks again, so an
    // explanation never stands beside an order it was not worked out from.
    connect(heard, &QLineEdit::textEdited, this, [this](const QString& text) {
        model.setHeardSequence(text);
        model.setShowDiagnosis(false);
    });
    row->addWidget(heard);
    showResult = new QPushButton(model.text("查看结果"), content);
    showResult->setObjectName("diagnoseShowResult");
    connect(showResult, &QPushButton::clicked, this, [this] { model.setShowDiagnosis(true); });
    // Return in the field shows the result, as the button does (when it may).
    connect(heard, &QLineEdit::returnPressed, showResult, &QPushButton::click);
    row->addWidget(showResult);
    row->addStretch(1);
    listen->addLayout(row);

    // The result block: one of its three forms is shown after "show result".
    result = new QWidget(content);
    auto* block = new QVBoxLayout(result);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(12);
    invalidLine = textLine(QString(), result);
    invalidLine->setObjectName("diagnoseInvalid");
    applyForeground(invalidLine, ColorRole::Warning);
    block->addWidget(invalidLine);
    noRuleLine = textLine(QString(), result);
    noRuleLine->setObjectName("diagnoseNoRule");
    noRuleLine->setText(model.text("暂时不能确定规则。请关闭随机播放后再试，播放器缓存也可能影响结果。"));
    applyForeground(noRuleLine, ColorRole::Warning);
    block->addWidget(noRuleLine);
    // Everything that belongs to a found rule sits in this one widget, so refreshResult() shows or
    // hides the headline, the texts and the player's name row together.
    ruleBlock = new QWidget(result);
    auto* rule = new QVBoxLayout(ruleBlock);
    rule->setContentsMargins(0, 0, 0, 0);
    rule->setSpacing(12);
    rule->addWidget(makeDivider(Qt::Horizontal, ruleBlock));
    headline = textLine(QString(), ruleBlock, TextStyle::Headline);
    headline->setObjectName("diagnoseHeadline");
    rule->addWidget(headline);
    evidence = textLine(QString(), ruleBlock);
    evidence->setObjectName("diagnoseEvidence");
    rule->addWidget(evidence);
    advice = secondaryText(textLine(QString(), ruleBlock));
    advice->setObjectName("diagnoseAdvice");
    rule->addWidget(advice);
    auto* guess = secondaryText(textLine(QString(), ruleBlock, TextStyle::Caption));
    guess->setText(model.text("结果是根据本次播放推测的，换播放器或设置后可能不同。"));
    rule->addWidget(guess);
    auto* remember = new QHBoxLayout;
    playerName = new QLineEdit(ruleBlock);
    playerName->setObjectName("diagnosePlayerName");
    playerName->setPlaceholderText(model.text("播放器名称"));
    playerName->setAccessibleName(model.text("播放器名称"));
    playerName->setMaximumWidth(280);
    connect(playerName, &QLineEdit::textEdited, this, [this](const QString& text) { model.setPlayerName(text); });
    remember->addWidget(playerName);
    save = new QPushButton(model.text("记住这个播放器"), ruleBlock);
    save->setObjectName("diagnoseSave");
    connect(save, &QPushButton::clicked, this, [this] { model.savePlayerRule(); });
    remember->addWidget(save);
    remember->addStretch(1);
    rule->addLayout(remember);
    noTarget = secondaryText(textLine(QString(), ruleBlock, TextStyle::Caption));
    noTarget->setObjectName("diagnoseNoTarget");
    noTarget->setText(model.text("请先连接并选择要记录的 U 盘。"));
    rule->addWidget(noTarget);
    block->addWidget(ruleBlock);
    listen->addWidget(result);

    // The last tone copy's lines, while there is one.
    auto* slot = new QWidget(content);
    detailsSlot = new QVBoxLayout(slot);
    detailsSlot->setContentsMargins(0, 0, 0, 0);
    // The previous lines are children of the old content and are destroyed with it.
    // refreshDetails() deletes whatever this pointer holds, so it is cleared before new lines are
    // made in the new slot.
    details = nullptr;
    layout->addWidget(slot);

    // setWidget() would delete the old content at once. Taking it out first and using
    // deleteLater() keeps its widgets alive until control is back in the event loop, in case one
    // of them is still handling a signal. On the first build there is no old content.
    QWidget* old = scroll->takeWidget();
    scroll->setWidget(content);
    if (old) old->deleteLater();
    // Both need the members to point at the new widgets, so they come after everything has been
    // made.
    refresh();
    refreshDetails();
}

// Reads the model again for whichever signal came, and works on the widgets of the latest build().
void DiagnosePage::refresh() {
    const bool busy = model.busy();
    // Values first, without echoing them back to the model.
    if (inFolder->isChecked() != model.diagnosticInFolder()) {
        // Keeps toggled from running the handler for a change that came from the model.
        const QSignalBlocker quiet(inFolder);
        inFolder->setChecked(model.diagnosticInFolder());
    }
    // Each text is written only when it differs. While the user types, the model's signal arrives
    // here with the same text, and setting it again would throw the cursor to the end of the
    // field.
    if (folderName->text() != model.diagnosticFolder()) folderName->setText(model.diagnosticFolder());
    if (heard->text() != model.heardSequence()) heard->setText(model.heardSequence());
    if (playerName->text() != model.playerName()) playerName->setText(model.playerName());

    inFolder->setEnabled(!busy);
    folderName->setVisible(model.diagnosticInFolder());
    folderName->setEnabled(!busy);
    hint->setText(model.text(model.diagnosticInFolder() ? "只新增测试文件，不改原音乐。同名文件已存在时会停止。"
                                                        : "不新建文件夹；忽略文件夹的播放器请选择 U 盘本身。"));
    // Creating needs an idle model and a target path, plus a folder name when the tones go into a
    // new folder. A name of spaces counts as empty after trimming; with the folder option off, the
    // name is not looked at.
    create->setEnabled(!busy && !model.targetPath().isEmpty() &&
                       !(model.diagnosticInFolder() && model.diagnosticFolder().trimmed().isEmpty()));
    showResult->setEnabled(!busy);
    refreshResult();
}

// Picks one of three forms: the input error, the line for an order that fits no rule, or the rule
// block. An order that fails the model's check is not matched against the rules, so `rule` is
// empty for the first two forms.
void DiagnosePage::refreshResult() {
    result->setVisible(model.showDiagnosis());
    if (!model.showDiagnosis()) return;
    const bool valid = model.heardSequenceValid();
    const auto rule = valid ? PlayerProfile::ruleForTypedOrder(model.heardSequence()) : std::nullopt;
    invalidLine->setVisible(!valid);
    // Set at the moment it is shown, so it follows the current language.
    if (!valid) invalidLine->setText(model.language().errorMessageFor(QString::fromUtf8(invalidOrderMessage)));
    noRuleLine->setVisible(valid && !rule);
    ruleBlock->setVisible(valid && rule.has_value());
    // The labels of the hidden rule block keep their old texts; they are written again before a
    // rule is next shown.
    if (!rule) return;

    // The rule's label is translated by itself first and then put in place of {rule} in the
    // translated sentence.
    headline->setText(model.text("可能按{rule}播放", {{"rule", model.text(PlayerProfile::ruleLabel(*rule))}}));
    const RuleTexts texts = ruleTexts(*rule);
    evidence->setText(model.text(texts.evidence));
    advice->setText(model.text(texts.advice));
    // A rule can be saved only for a target that has an identity. Without one the save button is
    // disabled and the line asking for a drive appears, though the name can still be typed.
    const auto identity = AppModel::identityOf(model.targetDevice());
    playerName->setEnabled(!model.busy());
    // A name made of spaces does not count, since it is trimmed before the test.
    save->setEnabled(!model.busy() && identity.has_value() && !model.playerName().trimmed().isEmpty());
    noTarget->setVisible(!identity.has_value());
}

// Rebuilds the lines on each call without comparing them with the shown ones. Deleting a null
// pointer does nothing, so the first call needs no test, and the pointer stays null when there is
// no result.
void DiagnosePage::refreshDetails() {
    delete details;
    details = nullptr;
    if (const auto& last = model.diagnosticResult()) {
        // The parent is the slot that holds the layout, so the lines go away with the content when
        // build() replaces it.
        details = new ResultDetails(model, *last, detailsSlot->parentWidget());
        details->setObjectName("diagnoseResultDetails");
        detailsSlot->addWidget(details);
    }
}

} // namespace usbmelodrift::ui
