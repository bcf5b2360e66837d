#pragma once

// The parts of the library page that deal with where the music comes from:
// - RenamePanel: renames the open USB folder's audio files into the library's
//   order, undoes or recovers the newest renaming, retries a failed journal read,
//   and names the player rule in use for the source drive;
// - ReadOnlyNotice: shown instead of the panel for a folder that is not on an
//   acceptable USB drive;
// - ScanWarningsView: the collapsible list of the last scan's warnings, in a
//   KeyboardScrollArea.

#include <QScrollArea>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace usbmelodrift {
class AppModel;
}

namespace usbmelodrift::ui {

class Disclosure;
class PlayerProfileLine;
class ProminentButton;

class RenamePanel : public QWidget {
    Q_OBJECT
public:
    explicit RenamePanel(AppModel& model, QWidget* parent = nullptr);

    void refresh();

private:
    AppModel& model_;
    QLabel* title_;
    QLabel* hint_;
    QPushButton* restore_;
    ProminentButton* save_;
    QLabel* count_;
    QLabel* incomplete_;
    QWidget* errorLine_;
    QLabel* error_;
    QPushButton* retry_;
    PlayerProfileLine* player_;
    QLabel* incompatible_;
};

class ReadOnlyNotice : public QWidget {
    Q_OBJECT
public:
    explicit ReadOnlyNotice(AppModel& model, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    AppModel& model_;
    QLabel* text_;
};

// A scroll area that is one Tab stop: arrows, PageUp/PageDown, Home and End scroll
// it, and it draws a focus ring while it has the keyboard focus.
class KeyboardScrollArea : public QScrollArea {
public:
    explicit KeyboardScrollArea(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;
};

class ScanWarningsView : public QWidget {
    Q_OBJECT
public:
    explicit ScanWarningsView(AppModel& model, QWidget* parent = nullptr);

    Disclosure* disclosure() const { return disclosure_; }
    void refresh();

private:
    AppModel& model_;
    Disclosure* disclosure_;
    QWidget* lines_;
    QVBoxLayout* linesLayout_;
};

}  // namespace usbmelodrift::ui
