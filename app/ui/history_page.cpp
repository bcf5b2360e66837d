/*
 * Shows the remembered drives as cards and lets the user apply a saved player rule or delete a
 * drive's record. build() lays out the whole page for the current language, and buildCards() fills
 * one slot in it, so a change of the device list leaves the rest of the page alone. The card
 * buttons act on the model, and the page follows through the model's signals. updateEnabling()
 * works on the buttons listed in `controls`, without building anything, when the target, the
 * source or the busy state changes.
 */
#include "app/ui/history_page.hpp"

#include <limits>

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/model/app_model.hpp"
#include "app/ui/destination_controls.hpp"
#include "app/ui/formatting.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/ui_style.hpp"
#include "app/ui/widgets.hpp"

namespace usbmelodrift::ui {

namespace {

} // namespace

HistoryPage::HistoryPage(AppModel& model, QWidget* parent) : QWidget(parent), model(model) {
    setObjectName("historyPage");
    // build() looks up the scroll area made here, so this call must come first.
    makePageScroll(this);
    build();

    connect(&model, &AppModel::languageChanged, this, [this] { build(); });
    connect(&model, &AppModel::devicesChanged, this, [this] { buildCards(); });
    // The two signals have the same member pointer type, so one loop connects both; they change
    // what the buttons may do, not what the cards show.
    for (auto signal : {&AppModel::targetDeviceChanged, &AppModel::sourceDeviceChanged}) {
        connect(&model, signal, this, &HistoryPage::updateEnabling);
    }
    connect(&model, &AppModel::busyChanged, this, &HistoryPage::updateEnabling);
}

bool HistoryPage::canUseRules(const AppModel& model, const QString& deviceID) {
    if (model.busy()) return false;
    // With the drive as target and another one as source this is true, and the other way round
    // too; a remembered drive that is chosen as neither gives false.
    if (AppModel::identityOf(model.targetDevice()) == deviceID) return true;
    return AppModel::identityOf(model.sourceDevice()) == deviceID;
}

void HistoryPage::build() {
    auto* scroll = findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
    content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(18);
    layout->setAlignment(Qt::AlignTop);

    auto* title = textLine(model.text("常用设备"), content);
    applyTextStyle(title, TextStyle::LargeTitle, QFont::DemiBold);
    layout->addWidget(title);
    layout->addWidget(secondaryText(textLine(model.text("记住 U 盘和播放器的规则，下次少测一次。"), content)));
    layout->addWidget(new DestinationControls(model, content));

    // A slot of its own lets buildCards() replace the cards without touching the title or the
    // destination controls above.
    auto* slot = new QWidget(content);
    cardsSlot = new QVBoxLayout(slot);
    cardsSlot->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(slot);
    // The previous cards are children of the previous content and go with it below, so
    // buildCards() must find nothing to remove.
    cards = nullptr;

    // setWidget() deletes the widget it replaces at once. Taking the old one out first and freeing
    // it from the event loop keeps it alive while one of its own controls may still be handling an
    // event.
    QWidget* old = scroll->takeWidget();
    scroll->setWidget(content);
    if (old) old->deleteLater();
    buildCards();
}

void HistoryPage::buildCards() {
    // Deleting a card may start from its own menu: take it out now, free it later.
    if (cards) {
        cards->hide();
        cards->setParent(nullptr);
        cards->deleteLater();
    }
    // The entries belong to the cards just taken out; left in place, the list would grow with each
    // rebuild.
    controls.clear();
    cards = new QWidget(cardsSlot->parentWidget());
    auto* column = new QVBoxLayout(cards);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    cardsSlot->addWidget(cards);

    const QLocale locale = interfaceLocale(model.language().code());
    // A history file that is not used (or may not be written) is said here for the
    // whole run, in place of the empty list that would suggest there is none.
    const QString notice = model.historyNotice();
    if (!notice.isEmpty()) {
        auto* problem = textLine(notice, cards);
        problem->setObjectName("historyNotice");
        applyForeground(problem, ColorRole::Warning);
        column->addWidget(problem);
        auto* file = secondaryText(new SelectableLabel(model.historyStore().filePath(), cards));
        file->setObjectName("historyFile");
        applyTextStyle(file, TextStyle::Caption);
        column->addWidget(file);
    }
    if (model.devices().isEmpty() && notice.isEmpty()) {
        auto* empty = textLine(model.text("还没有设备记录"), cards, TextStyle::Title2);
        empty->setObjectName("historyEmpty");
        empty->setContentsMargins(0, 25, 0, 0);
        column->addWidget(empty);
        column->addWidget(secondaryText(textLine(model.text("在 macOS 应用中选择 U 盘后，会自动记住它。"), cards)));
    }

    for (const SavedDevice& device : model.devices()) {
        CardControls card;
        card.deviceID = device.id;
        auto* box = new QGroupBox(cards);
        box->setObjectName("historyCard");
        box->setProperty("deviceID", device.id);
        auto* inside = new QVBoxLayout(box);
        inside->setContentsMargins(10, 10, 10, 10);
        inside->setSpacing(10);

        auto* header = new QHBoxLayout;
        auto* icon = new QLabel(box);
        // The icon is sized by the line height of the title font, so it grows with that font.
        const int iconSize = QFontMetrics(textFont(TextStyle::Title2)).height();
        icon->setPixmap(symbolIcon("externaldrive", roleColor(ColorRole::Secondary)).pixmap(iconSize, iconSize));
        header->addWidget(icon);
        auto* names = new QVBoxLayout;
        names->setSpacing(3);
        auto* name = textLine(QString::fromStdString(device.drive.name), box, TextStyle::Headline);
        name->setObjectName("historyDriveName");
        names->addWidget(name);
        auto* mount = secondaryText(new SelectableLabel(QString::fromStdString(device.drive.mountPoint), box));
        applyTextStyle(mount, TextStyle::Caption);
        names->addWidget(mount);
        header->addLayout(names, 1);
        auto* manage = new QPushButton(model.text("管理"), box);
        manage->setObjectName("historyManage");
        auto* menu = new QMenu(manage);
        QAction* forget = menu->addAction(model.text("删除本机记录"));
        forget->setObjectName("historyDelete");
        const QString id = device.id;
        // The slot runs long after the loop has ended, so it holds its own copy of the id rather
        // than the loop's reference.
        connect(forget, &QAction::triggered, this, [this, id] { model.deleteHistoryEntry(id); });
        manage->setMenu(menu);
        header->addWidget(manage, 0, Qt::AlignTop);
        card.manage = manage;
        inside->addLayout(header);

        // Formed from the two values alone; the byte count is clamped to the largest
        // signed 64-bit value by the formatter.
        auto* size = secondaryText(textLine(QString::fromStdString(device.drive.fileSystem) + " · " +
                                        formatByteCount(device.drive.totalBytes, locale),
                                    box, TextStyle::Caption));
        size->setObjectName("historySize");
        inside->addWidget(size);

        for (const PlayerProfile& player : device.players) {
            auto* row = new QHBoxLayout;
            auto* text = new QVBoxLayout;
            text->setSpacing(3);
            auto* playerName = textLine(player.name, box);
            playerName->setObjectName("historyPlayerName");
            text->addWidget(playerName);
            auto* playerRule = secondaryText(
                textLine(model.text(PlayerProfile::ruleLabel(player.rule)) + " · " + player.sequence, box, TextStyle::Caption));
            playerRule->setObjectName("historyPlayerRule");
            text->addWidget(playerRule);
            row->addLayout(text, 1);
            auto* use = new QPushButton(model.text("使用规则"), box);
            use->setObjectName("historyUseRule");
            // Device and player are captured whole, so the click applies the rule as this card
            // shows it, whatever has happened to the model's list since.
            connect(use, &QPushButton::clicked, this,
                    [this, device, player] { model.useSavedPlayer(device, player); });
            row->addWidget(use, 0, Qt::AlignVCenter);
            card.useButtons.append(use);
            inside->addLayout(row);
        }

        auto* info = new Disclosure(box);
        info->setObjectName("historyInfo");
        info->setTitle(model.text("设备信息"));
        auto* facts = new QWidget;
        auto* factsLayout = new QVBoxLayout(facts);
        factsLayout->setContentsMargins(0, 5, 0, 0);
        factsLayout->setSpacing(6);
        auto* identity = secondaryText(new SelectableLabel(device.id, facts));
        identity->setObjectName("historyIdentity");
        applyTextStyle(identity, TextStyle::Caption);
        factsLayout->addWidget(identity);
        auto* seen = secondaryText(textLine(formatDateTime(device.lastSeen.toDateTime(), locale), facts, TextStyle::Caption));
        seen->setObjectName("historyLastSeen");
        factsLayout->addWidget(seen);
        factsLayout->addWidget(secondaryText(textLine(
            model.text("通过卷 UUID 识别，不只看挂载路径；格式化后会作为新设备。删除记录不会删除 U 盘里的音乐。"), facts,
            TextStyle::Caption)));
        info->setContent(facts);
        inside->addWidget(info);

        column->addWidget(box);
        // The QPointers in the entry turn null if a button is destroyed, which updateEnabling()
        // checks before each use.
        controls.append(card);
    }
    // New buttons start enabled, so their state has to be set once here, without waiting for a
    // signal from the model.
    updateEnabling();
}

void HistoryPage::updateEnabling() {
    for (const CardControls& card : controls) {
        const bool usable = canUseRules(model, card.deviceID);
        // Deleting a record needs no chosen drive, only an idle model; using a rule also needs
        // this drive as target or source.
        if (card.manage) card.manage->setEnabled(!model.busy());
        for (const auto& button : card.useButtons) {
            if (button) button->setEnabled(usable);
        }
    }
}

} // namespace usbmelodrift::ui
