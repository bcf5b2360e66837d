/*
 * Shows the name of a player profile beside a link that asks the model to drop it, with both texts
 * rebuilt on a language change and the link disabled while the model is busy.
 */
#include "app/ui/player_profile_line.hpp"

#include "app/model/app_model.hpp"
#include "app/ui/ui_style.hpp"
#include "app/ui/widgets.hpp"

#include <QHBoxLayout>
#include <QLabel>

namespace usbmelodrift::ui {

PlayerProfileLine::PlayerProfileLine(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), name_(new QLabel(this)), stop_(new LinkButton(this)) {
    setObjectName(QStringLiteral("playerProfileLine"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    name_->setObjectName(QStringLiteral("playerName"));
    name_->setTextFormat(Qt::PlainText);
    stop_->setObjectName(QStringLiteral("stopUsingPlayer"));
    applyTextStyle(name_, TextStyle::Caption);
    applyTextStyle(stop_, TextStyle::Caption);
    layout->addWidget(name_);
    layout->addWidget(stop_);
    layout->addStretch(1);
    connect(stop_, &QPushButton::clicked, this, [this] {
        // Stops using the rule; the model refuses while an operation runs.
        if (!model_.busy()) model_.clearActivePlayer();
    });
    connect(&model_, &AppModel::busyChanged, this, &PlayerProfileLine::refresh);
    connect(&model_, &AppModel::languageChanged, this, &PlayerProfileLine::refresh);
    // Until the first setPlayer() the line shows the name of a default-made profile.
    refresh();
}

// The line keeps its own copy and does not listen for a change of the active player, so its owner
// has to call this whenever another profile is to be shown.
void PlayerProfileLine::setPlayer(const PlayerProfile& player) {
    player_ = player;
    refresh();
}

void PlayerProfileLine::refresh() {
    name_->setText(model_.text(QStringLiteral("maintenance.profile"), {{QStringLiteral("name"), player_.name}}));
    stop_->setText(model_.text(QStringLiteral("maintenance.useUntested")));
    stop_->setEnabled(!model_.busy());
}

}  // namespace usbmelodrift::ui
