#pragma once

// The play-order test: write the four tones to the chosen USB target (through the
// test review), then type the order the player played them in, see which rule that
// order reveals, and remember the rule for this drive and player.
//
// The widgets are made once per language; every model change only updates their
// values, visibility and enabling, so a field keeps its focus while the user types.

#include <QWidget>

#include "app/model/app_types.hpp"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace usbmelodrift {
class AppModel;
}

namespace usbmelodrift::ui {

class ResultDetails;

class DiagnosePage : public QWidget {
    Q_OBJECT
public:
    explicit DiagnosePage(AppModel& model, QWidget* parent = nullptr);

    // The evidence and advice message keys of a rule; any rule other than the first
    // three takes the track-number row.
    struct RuleTexts {
        const char* evidence;
        const char* advice;
    };
    static RuleTexts ruleTexts(const QString& rule);

private:
    void build();
    void refresh();
    void refreshResult();
    void refreshDetails();

    AppModel& model;
    QWidget* content = nullptr;

    QCheckBox* inFolder = nullptr;
    QLineEdit* folderName = nullptr;
    QLabel* hint = nullptr;
    QPushButton* create = nullptr;
    QLineEdit* heard = nullptr;
    QPushButton* showResult = nullptr;

    QWidget* result = nullptr;
    QLabel* invalidLine = nullptr;
    QLabel* noRuleLine = nullptr;
    QWidget* ruleBlock = nullptr;
    QLabel* headline = nullptr;
    QLabel* evidence = nullptr;
    QLabel* advice = nullptr;
    QLineEdit* playerName = nullptr;
    QPushButton* save = nullptr;
    QLabel* noTarget = nullptr;

    QVBoxLayout* detailsSlot = nullptr;
    ResultDetails* details = nullptr;
};

} // namespace usbmelodrift::ui
