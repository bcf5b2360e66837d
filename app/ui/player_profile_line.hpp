#pragma once

// The caption line that names the player rule in use, with a link that stops using
// it. The library page shows it for the source drive, the copy page for the target.

#include <QWidget>

#include "app/model/app_types.hpp"

class QLabel;

namespace usbmelodrift {
class AppModel;
}

namespace usbmelodrift::ui {

class LinkButton;

class PlayerProfileLine : public QWidget {
    Q_OBJECT
public:
    explicit PlayerProfileLine(AppModel& model, QWidget* parent = nullptr);

    void setPlayer(const PlayerProfile& player);
    const PlayerProfile& player() const { return player_; }

    QLabel* nameLabel() const { return name_; }
    LinkButton* stopLink() const { return stop_; }

private:
    void refresh();

    AppModel& model_;
    PlayerProfile player_;
    QLabel* name_;
    LinkButton* stop_;
};

}  // namespace usbmelodrift::ui
