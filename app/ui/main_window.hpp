#pragma once

// The one window of the program and its rules: closing it quits the program while
// idle, saving its frame; closing and quitting are refused while an operation runs.
// A quit asked for by a signal (logout) cancels a running operation and waits for it,
// a few seconds at most, then ends. A new start of the program shows the running
// window. The window's frame is kept in the settings under "USBMelodriftMainWindow".
// Each time the window comes on screen the start-up task runs: the drive listing on
// the first time only, the update wrapper attached on every time (it acts on the
// first attachment only).

#include "app/model/app_types.hpp"

#include <QMainWindow>
#include <QTimer>

#include <chrono>
#include <functional>

class QAction;
class QMenu;

namespace usbmelodrift {
class AppModel;
}

namespace usbmelodrift::ui {

class RootView;

// Shows a window (also a hidden or minimised one), raises it and gives it the focus.
void bringToFront(QWidget* window);

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr const char* frameSettingKey = "USBMelodriftMainWindow";
    static constexpr int defaultWidth = 1160;
    static constexpr int defaultHeight = 800;
    static constexpr int minimumContentWidth = 900;
    static constexpr int minimumContentHeight = 650;

    explicit MainWindow(AppModel& model, QWidget* parent = nullptr);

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

private:
    void buildMenus();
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
    RootView* root_;
    QMenu* fileMenu_ = nullptr;
    QMenu* helpMenu_ = nullptr;
    QAction* chooseFolder_ = nullptr;
    QAction* quit_ = nullptr;
    QAction* help_ = nullptr;
    QAction* about_ = nullptr;
    QAction* update_ = nullptr;
    bool ending_ = false;
    QTimer signalWait_;
    std::function<QString()> warningRender_;
    QString warningText_;
};

}  // namespace usbmelodrift::ui
