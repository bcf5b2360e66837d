#pragma once

// The one window of the program and its rules: closing it quits the program while
// idle, saving its frame; closing and quitting are refused while an operation runs.
// A quit asked for by a signal (logout) cancels a running operation and waits for it,
// a few seconds at most, then ends. A new start of the program shows the running
// window. The window's frame is kept in the settings under "USBMelodriftMainWindow".
// Each time the window comes on screen the start-up task runs: the drive listing on
// the first time only, the update wrapper attached on every time (it acts on the
// first attachment only).
// The window fits the screen it is on: 1160 x 800 at first or the screen's available
// area, whichever is smaller; a saved frame that no longer fits is brought inside, at
// its own size where that fits, and one of a format the window does not know or outside
// any screen is not used; its least size is 900 x 650 or that area, whichever is
// smaller (the pages scroll where they need more room). Once on screen, the window
// does not grow by a change of its contents (a language switch, larger fonts): its
// least size stays within its own size, and a window that grew all the same is
// brought back inside the screen. On another screen the least size is that screen's.

#include "app/model/app_types.hpp"

#include <QMainWindow>
#include <QMargins>
#include <QRect>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

class QAction;
class QMenu;

namespace usbmelodrift {
class AppModel;
}

namespace usbmelodrift::ui {

class RootView;

// Shows a window (also a hidden or minimised one), raises it and gives it the focus.
void bringToFront(QWidget* window);

// The area of the screen a window may take (the screen less its panels).
using AvailableArea = std::function<QRect(const QWidget& window)>;
QRect screenAvailableArea(const QWidget& window);

// The window's own area in a frame that QWidget::saveGeometry wrote, if it holds one in a
// format version the window knows, with every corner and side within any screen's range.
std::optional<QRect> savedFrameGeometry(const QByteArray& saved);

// A window's inside `frame` moved and shrunk so that, with `decorations` around it
// (title bar and borders), it lies within `available`.
QRect fittedFrame(const QRect& frame, const QMargins& decorations, const QRect& available);

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr const char* frameSettingKey = "USBMelodriftMainWindow";
    static constexpr int defaultWidth = 1160;
    static constexpr int defaultHeight = 800;
    static constexpr int minimumContentWidth = 900;
    static constexpr int minimumContentHeight = 650;

    explicit MainWindow(AppModel& model, QWidget* parent = nullptr, AvailableArea area = screenAvailableArea);

    // How long a quit asked for by a signal waits for a cancelled operation to stop.
    static constexpr std::chrono::milliseconds signalQuitWait{5000};

    // Quits the program unless an operation runs; then it says why, shows the
    // window and answers false.
    bool requestQuit();
    // The quit of a signal: refused by nothing. A running operation is cancelled and
    // awaited for at most `wait`; the program then ends even if it still runs (the
    // engine's journal keeps the drive recoverable at any point).
    void quitForSignal(std::chrono::milliseconds wait = signalQuitWait);
    // Sets the page and brings the window to the front (the About and Help items).
    void showPage(AppPage page);
    // The start-up task; runs after each appearance of the window.
    void runStartupTask();
    // Writes the window's frame to the settings.
    void saveFrame() const;
    // Brings the window's least size and its frame inside the available area of its
    // screen (the frame only while the window is neither maximised nor full screen).
    void fitToScreen();
    // The title bar and borders the desktop puts around the window (estimated until
    // the window is shown).
    QMargins decorations() const;

    RootView* rootView() const { return root_; }
    QAction* chooseFolderAction() const { return chooseFolder_; }
    QAction* quitAction() const { return quit_; }
    QAction* helpAction() const { return help_; }
    QAction* aboutAction() const { return about_; }
    QAction* updateAction() const { return update_; }
    QMenu* fileMenu() const { return fileMenu_; }
    QMenu* helpMenu() const { return helpMenu_; }

signals:
    // The program is about to end: the user quit or closed the window, or a signal
    // asked for it. Emitted once.
    void quitAccepted();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    // Qt hands the keyboard on along the Tab chain when the control that has it is
    // hidden or disabled, often to the language picker; the root view places it. Tab
    // and Shift+Tab follow the root view's reading order.
    bool focusNextPrevChild(bool next) override;

private:
    void buildMenus();
    void restoreFrame(const QByteArray& saved);
    void scheduleFit();
    void fitToNewScreen();
    void fit(bool newScreen);
    void leaveMenuBar();
    // Shows a warning of the window's own in the message bar; it follows the
    // interface language while it is shown.
    void showWarning(std::function<QString()> render);
    void retranslateWarning();
    void retranslate();
    void updateActions();
    void refuseWhileBusy();
    void endProgram();

    AppModel& model_;
    AvailableArea area_;
    RootView* root_;
    QMenu* fileMenu_ = nullptr;
    QMenu* helpMenu_ = nullptr;
    QAction* chooseFolder_ = nullptr;
    QAction* quit_ = nullptr;
    QAction* help_ = nullptr;
    QAction* about_ = nullptr;
    QAction* update_ = nullptr;
    bool ending_ = false;
    bool fitPending_ = false;
    QTimer signalWait_;
    std::function<QString()> warningRender_;
    QString warningText_;
};

}  // namespace usbmelodrift::ui
