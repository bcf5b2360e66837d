#pragma once

// The collapsible lines of a copy's result: the folder that received the files, the
// manifest, a hint, and each warning in the user's language (orange). Starts
// collapsed; the copy page and the play-order test page show it.

#include <QWidget>

#include "engine/engine.hpp"

class QLabel;
class QVBoxLayout;

namespace usbmelodrift {
class AppModel;
}

namespace usbmelodrift::ui {

class Disclosure;

class ResultDetails : public QWidget {
    Q_OBJECT
public:
    ResultDetails(AppModel& model, const PrepareResult& result, QWidget* parent = nullptr);

    Disclosure* disclosure() const { return disclosure_; }
    const PrepareResult& result() const { return result_; }
    // The lines inside the group, in order.
    QList<QLabel*> lines() const;

private:
    void refresh();

    AppModel& model_;
    PrepareResult result_;
    Disclosure* disclosure_;
    QWidget* body_;
    QVBoxLayout* bodyLayout_;
};

}  // namespace usbmelodrift::ui
