#include "app/ui/main_window.hpp"

#include "app/model/app_model.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/menu_text.hpp"
#include "app/ui/qt_translations.hpp"
#include "app/ui/root_view.hpp"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDataStream>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace usbmelodrift::ui {

namespace {

const QString busySentence = QStringLiteral("文件操作正在进行中。请等待完成，或点击“取消”并等待停止后再关闭应用。");

}  // namespace

void bringToFront(QWidget* window) {
    if (!window) return;
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

QRect screenAvailableArea(const QWidget& window) {
    const QScreen* screen = window.screen();
    return screen ? screen->availableGeometry() : QRect();
}

namespace {

// The format QWidget::saveGeometry writes: its magic number, then version 3 (Qt 5.12 and
// later), whose minor versions keep the fields below in place. A minor version newer
// than 3 is refused: what it holds is not known here.
constexpr quint32 frameMagic = 0x1D9D0CB;
constexpr quint16 frameMajorVersion = 3;
constexpr quint16 frameNewestMinorVersion = 3;

// How many pixels lie from `first` to `last`, both counted.
qint64 span(int first, int last) { return qint64(last) - first + 1; }

// No window reaches beyond Qt's own size limit: a corner or a side past it lies outside
// any screen, and the fit's arithmetic stays far from the ends of int.
bool withinScreenRange(const QRect& frame) {
    const auto inRange = [](int value) { return value >= -QWIDGETSIZE_MAX && value <= QWIDGETSIZE_MAX; };
    return inRange(frame.left()) && inRange(frame.top()) && inRange(frame.right()) && inRange(frame.bottom()) &&
           span(frame.left(), frame.right()) <= QWIDGETSIZE_MAX && span(frame.top(), frame.bottom()) <= QWIDGETSIZE_MAX;
}

}  // namespace

std::optional<QRect> savedFrameGeometry(const QByteArray& saved) {
    // The frame with its decorations, the normal frame (the one a maximised window goes
    // back to), the screen's number, maximised, full screen, the screen's width, and the
    // window's own area.
    QDataStream stream(saved);
    stream.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0;
    quint16 minor = 0;
    stream >> magic >> major >> minor;
    if (stream.status() != QDataStream::Ok || magic != frameMagic || major != frameMajorVersion ||
        minor > frameNewestMinorVersion) {
        return {};
    }
    QRect outer;
    QRect normal;
    qint32 screenNumber = 0;
    quint8 maximized = 0;
    quint8 fullScreen = 0;
    qint32 screenWidth = 0;
    QRect own;
    stream >> outer >> normal >> screenNumber >> maximized >> fullScreen >> screenWidth >> own;
    if (stream.status() != QDataStream::Ok || !normal.isValid()) return {};
    for (const QRect& frame : {outer, normal, own}) {
        if (!withinScreenRange(frame)) return {};
    }
    return normal;
}

QRect fittedFrame(const QRect& frame, const QMargins& decorations, const QRect& available) {
    // Worked out in 64 bits from the corners, so that a frame anywhere in int's range
    // comes inside without an overflow; the result lies within `available`.
    const auto fit = [](int first, int last, int before, int after, int areaFirst, int areaLast) {
        const qint64 room = std::max<qint64>(1, span(areaFirst, areaLast) - before - after);
        const qint64 size = std::min(span(first, last), room);
        const qint64 outerSize = size + before + after;
        qint64 outerFirst = qint64(first) - before;
        if (outerFirst + outerSize - 1 > areaLast) outerFirst = qint64(areaLast) - outerSize + 1;
        if (outerFirst < areaFirst) outerFirst = areaFirst;
        return std::pair{int(outerFirst + before), int(size)};
    };
    const auto [x, width] = fit(frame.left(), frame.right(), decorations.left(), decorations.right(),
                                available.left(), available.right());
    const auto [y, height] = fit(frame.top(), frame.bottom(), decorations.top(), decorations.bottom(),
                                 available.top(), available.bottom());
    return {x, y, width, height};
}

MainWindow::MainWindow(AppModel& model, QWidget* parent, AvailableArea area)
    : QMainWindow(parent), model_(model), area_(std::move(area)), root_(new RootView(model, this)) {
    setObjectName(QStringLiteral("mainWindow"));
    // The product title is the same in every language.
    setWindowTitle(QStringLiteral("USB Melodrift"));
    setWindowIcon(applicationIcon());
    setCentralWidget(root_);
    buildMenus();
    // Qt's own dialogs and context menus speak the interface language too.
    new QtTranslations(model_.language(), this);

    restoreFrame(QSettings().value(QLatin1String(frameSettingKey)).toByteArray());

    connect(&model_, &AppModel::busyChanged, this, &MainWindow::updateActions);
    connect(&model_, &AppModel::languageChanged, this, &MainWindow::retranslate);
    connect(&model_.updater(), &BriskoUpdater::canCheckChanged, this, &MainWindow::updateActions);
    connect(&model_.updater(), &BriskoUpdater::installingChanged, this, &MainWindow::updateActions);
    retranslate();
    updateActions();
}

void MainWindow::buildMenus() {
    fileMenu_ = menuBar()->addMenu(QString());
    chooseFolder_ = fileMenu_->addAction(symbolIcon(QStringLiteral("folder")), QString());
    chooseFolder_->setShortcut(QKeySequence::Open);
    connect(chooseFolder_, &QAction::triggered, this, [this] {
        if (!model_.busy()) model_.chooseSource();
    });
    fileMenu_->addSeparator();
    quit_ = fileMenu_->addAction(QString());
    quit_->setShortcut(QKeySequence::Quit);
    quit_->setMenuRole(QAction::QuitRole);
    connect(quit_, &QAction::triggered, this, &MainWindow::requestQuit);

    helpMenu_ = menuBar()->addMenu(QString());
    help_ = helpMenu_->addAction(symbolIcon(QStringLiteral("questionmark.circle")), QString());
    help_->setShortcut(QKeySequence::HelpContents);
    connect(help_, &QAction::triggered, this, [this] { showPage(AppPage::help); });
    update_ = helpMenu_->addAction(QString());
    connect(update_, &QAction::triggered, this, [this] { model_.updater().checkForUpdates(); });
    helpMenu_->addSeparator();
    about_ = helpMenu_->addAction(symbolIcon(QStringLiteral("info.circle")), QString());
    about_->setMenuRole(QAction::AboutRole);
    connect(about_, &QAction::triggered, this, [this] { showPage(AppPage::about); });

    for (QMenu* menu : {fileMenu_, helpMenu_}) connect(menu, &QMenu::aboutToHide, this, &MainWindow::leaveMenuBar);
}

// Closing a menu with Escape leaves Qt's menu bar in its keyboard mode: it keeps the
// keys, so Tab does nothing until a second Escape. Once a menu has closed without
// another one opening and without a command run, the bar gives the keyboard back to
// the control that had it before.
void MainWindow::leaveMenuBar() {
    QTimer::singleShot(0, this, [this] {
        QMenuBar* bar = menuBar();
        if (!bar->hasFocus() || QApplication::activePopupWidget()) return;
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(bar, &escape);
    });
}

// The menu titles and Quit carry their mnemonics in the catalogue ("&File"; in
// Chinese, Japanese and Thai a Latin letter in parentheses, "文件(&F)"), so Alt and
// the letter open a menu in every language. The items whose texts the pages share
// get theirs here.
void MainWindow::retranslate() {
    fileMenu_->setTitle(model_.text(QStringLiteral("menu.file")));
    helpMenu_->setTitle(model_.text(QStringLiteral("menu.help")));
    quit_->setText(model_.text(QStringLiteral("menu.quit")));
    QString fileTaken(mnemonicLetter(quit_->text()));
    chooseFolder_->setText(menuItemText(model_.text(QStringLiteral("选择音乐文件夹")), u'O', fileTaken));
    QString helpTaken;
    help_->setText(menuItemText(model_.text(QStringLiteral("使用帮助")), u'H', helpTaken));
    update_->setText(menuItemText(model_.text(QStringLiteral("brisko.checkUpdates")), u'U', helpTaken));
    about_->setText(menuItemText(model_.text(QStringLiteral("about.title")), u'A', helpTaken));
    retranslateWarning();
    // The menu bar's height follows the language's script.
    fitToScreen();
}

// The folder choice and the update check start work, so they wait while busy;
// About and Help only switch the page and stay enabled.
void MainWindow::updateActions() {
    const BriskoUpdater& updater = model_.updater();
    chooseFolder_->setEnabled(!model_.busy());
    update_->setEnabled(!model_.busy() && !updater.installing() && updater.canCheck());
}

void MainWindow::showPage(AppPage page) {
    model_.setPage(page);
    bringToFront(this);
}

void MainWindow::refuseWhileBusy() {
    showWarning([this] { return model_.text(busySentence); });
    bringToFront(this);
}

void MainWindow::showWarning(std::function<QString()> render) {
    warningRender_ = std::move(render);
    warningText_ = warningRender_();
    model_.setFailure(warningText_);
}

// A warning of this window that is still shown is written again in the new language.
void MainWindow::retranslateWarning() {
    if (!warningRender_ || model_.failure() != warningText_) return;
    warningText_ = warningRender_();
    model_.setFailure(warningText_);
}

bool MainWindow::requestQuit() {
    if (model_.busy()) {
        refuseWhileBusy();
        return false;
    }
    endProgram();
    return true;
}

void MainWindow::quitForSignal(std::chrono::milliseconds wait) {
    if (ending_ || signalWait_.isActive()) return;
    if (!model_.busy()) {
        endProgram();
        return;
    }
    // The operation stops at its next cancellation point; the end follows when it
    // has, or when the wait is over.
    model_.cancel();
    connect(&model_, &AppModel::busyChanged, this, [this](bool busy) {
        if (!busy) endProgram();
    });
    signalWait_.setSingleShot(true);
    connect(&signalWait_, &QTimer::timeout, this, &MainWindow::endProgram);
    signalWait_.start(wait);
}

void MainWindow::endProgram() {
    if (ending_) return;
    ending_ = true;
    signalWait_.stop();
    saveFrame();
    emit quitAccepted();
    // Leaves the event loop without asking the windows to close again.
    QCoreApplication::exit(0);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A Linux desktop shows no program without a window, so closing it quits while
    // idle. The window itself stays until the program ends.
    event->ignore();
    requestQuit();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (event->spontaneous()) return;
    // Qt's styles mark the control with the keyboard only once Tab has moved it, and
    // showing a window clears that. Here the mark shows from the start, also where the
    // window itself puts the keyboard (a folder read, an operation's end), so the user
    // always sees where the keys go.
    setAttribute(Qt::WA_KeyboardFocusChange);
    if (QWindow* handle = windowHandle()) {
        // Another screen has another area.
        connect(handle, &QWindow::screenChanged, this, &MainWindow::fitToNewScreen, Qt::UniqueConnection);
    }
    // Let the window finish appearing first: then the desktop has put its decorations
    // around it and the fit can count them.
    QTimer::singleShot(0, this, [this] {
        fitToScreen();
        runStartupTask();
    });
}

bool MainWindow::event(QEvent* event) {
    // Sent before Qt gives the keyboard back to the window's control.
    if (event->type() == QEvent::WindowActivate) root_->windowActivated();
    // The menu bar has taken the new font, and the window has not yet grown by it: the
    // fit keeps its least size within its own size first.
    if (event->type() == QEvent::FontChange && isVisible()) fitToScreen();
    const bool handled = QMainWindow::event(event);
    if (event->type() == QEvent::LayoutRequest && isVisible()) scheduleFit();
    return handled;
}

bool MainWindow::focusNextPrevChild(bool next) {
    QWidget* current = focusWidget();
    // Tab comes from a control that is shown and usable; a control that is being
    // hidden or disabled is losing the keyboard.
    if (current && root_->isAncestorOf(current) && (!current->isVisible() || !current->isEnabled())) {
        root_->keyboardLost(current);
        return true;
    }
    if (QWidget* neighbour = current ? root_->tabNeighbour(current, next) : nullptr) {
        neighbour->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    return QMainWindow::focusNextPrevChild(next);
}

QMargins MainWindow::decorations() const {
    const QWindow* handle = windowHandle();
    if (handle && handle->isVisible()) {
        const QMargins margins = handle->frameMargins();
        if (!margins.isNull()) return margins;
    }
    // A platform without a desktop (offscreen) draws no frame.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return {};
    // Until the desktop has framed the window: a title bar and thin borders.
    const int border = 4;
    return {border, style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this) + border, border, border};
}

void MainWindow::fitToScreen() { fit(false); }

// On another screen the least size is that screen's again: 900 x 650 where it has the
// room, even if the window has to grow for it.
void MainWindow::fitToNewScreen() { fit(true); }

void MainWindow::fit(bool newScreen) {
    const QRect available = area_ ? area_(*this) : QRect();
    if (!available.isValid()) return;
    const QMargins frame = decorations();
    const bool placed = !isMaximized() && !isFullScreen();
    const QRect fitted = placed ? fittedFrame(geometry(), frame, available) : geometry();
    QSize room = available.size().shrunkBy(frame);
    if (isVisible() && !newScreen) {
        // A window on screen never grows by a change of its contents (a language whose
        // menu bar is taller, a longer text): its least size stays within its own size.
        // Where the desktop scales by a fraction, the two are rounded to the screen's
        // pixels each on its own, so the least size keeps a pixel short of it.
        const int rounding = qFuzzyCompare(devicePixelRatioF(), qRound(devicePixelRatioF()) * 1.0) ? 0 : 1;
        room = room.boundedTo(fitted.size() - QSize(rounding, rounding));
    }
    // The menu bar is part of the window: the content gets what is left under it.
    const int menuHeight = menuBar()->isNativeMenuBar() ? 0 : menuBar()->sizeHint().height();
    root_->setMinimumSize(qMax(0, qMin(minimumContentWidth, room.width())),
                          qMax(0, qMin(minimumContentHeight, room.height() - menuHeight)));
    if (!placed || fitted == geometry()) return;
    // A window not yet shown and never placed is placed by the desktop.
    if (isVisible() || testAttribute(Qt::WA_Moved)) {
        setGeometry(fitted);
    } else {
        resize(fitted.size());
    }
}

// Once a change of the contents has been laid out (and, where they grew past the
// window, the window made larger), the window is fitted to the screen again.
void MainWindow::scheduleFit() {
    if (fitPending_) return;
    fitPending_ = true;
    QTimer::singleShot(0, this, [this] {
        fitPending_ = false;
        fitToScreen();
    });
}

// A frame of a format the window does not know, or outside any screen, is not used:
// the window starts at its first size. Qt takes back no frame saved on a screen of quite
// another width (it guards against a change of scaling): the window then keeps the size
// and place it had, which the fit brings inside this screen, rather than starting at its
// first size.
void MainWindow::restoreFrame(const QByteArray& saved) {
    const std::optional<QRect> frame = savedFrameGeometry(saved);
    if (!frame) {
        resize(defaultWidth, defaultHeight);
        return;
    }
    if (!restoreGeometry(saved)) setGeometry(*frame);
}

void MainWindow::runStartupTask() {
    if (!model_.initialized()) {
        model_.setInitialized();
        model_.refreshDriveList();
        // Said once, after the listing's start has cleared the message bar; a
        // warning, so with the warning sign.
        if (!model_.historyNotice().isEmpty()) showWarning([this] { return model_.historyNotice(); });
    }
    model_.updater().attach(&model_);
}

void MainWindow::saveFrame() const { QSettings().setValue(QLatin1String(frameSettingKey), saveGeometry()); }

}  // namespace usbmelodrift::ui
