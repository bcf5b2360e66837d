#pragma once

// The remembered USB drives, each as a card with its details and the player rules
// saved for it. A rule can be used again for the drive that is the current target
// or source; a drive's record can be deleted. The target row of the copy page is
// repeated at the top, since a rule only applies to the current target or source.
// A history file that is not used says so above the list, with why and where.

#include <QList>
#include <QPointer>
#include <QWidget>

#include "app/model/app_types.hpp"

class QPushButton;
class QVBoxLayout;

namespace usbmelodrift {
class AppModel;
}

namespace usbmelodrift::ui {

class HistoryPage : public QWidget {
    Q_OBJECT
public:
    explicit HistoryPage(AppModel& model, QWidget* parent = nullptr);

    // Whether the "use rule" buttons of the card of `deviceID` are enabled: not busy,
    // and the identity of the target, or else of the source, equals it.
    static bool canUseRules(const AppModel& model, const QString& deviceID);

private:
    void build();
    void buildCards();
    void updateEnabling();

    AppModel& model;
    QWidget* content = nullptr;
    QVBoxLayout* cardsSlot = nullptr;
    QWidget* cards = nullptr;

    struct CardControls {
        QString deviceID;
        QPointer<QPushButton> manage;
        QList<QPointer<QPushButton>> useButtons;
    };
    QList<CardControls> controls;
};

} // namespace usbmelodrift::ui
